// One size of the report benchmark, driven as a user would drive the discount distribution
// window: "Cauta" from the click to the rows painted, the memory held for them, a filter set
// into the filter row and cleared, filters typed key by key at a typist's pace, an article found
// with Ctrl+F, Enter and F3, a grouping set and removed, "Cauta" again over the rows held
// (a refresh), "Cauta" stopped half-way with Esc, and optionally "Export grid (Excel)". For each
// step it prints the longest time the event loop went without running a 5 ms timer (the
// window's longest stand-still). The baselines (psql's COPY of the same statement and the size
// of its text) come from run.sh, measured in the same run; this program prints the ratios. It
// never fails a build or a suite.
//
// usage: bench_reports --psql-seconds S --text-bytes N [--export-dir DIR | --no-export]
// connection: QEL_BENCH_HOST, QEL_BENCH_PORT, QEL_BENCH_DB, QEL_BENCH_USER, QEL_BENCH_PASSWORD

#include "LoopProbe.h"

#include "db/Activity.h"
#include "db/AppError.h"
#include "db/Query.h"
#include "grid/DataGrid.h"
#include "reports/DateBox.h"
#include "reports/u_fRepartizareDiscount.h"
#include "ui/OperationUi.h"
#include "ui/u_dmCon.h"
#include "workbook/GridExport.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// Peak and current resident set in bytes, from the kernel's account of this process (Linux).
qint64 statusKb(const char *key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}
qint64 peakRss() { return statusKb("VmHWM") * 1024; }
qint64 currentRss() { return statusKb("VmRSS") * 1024; }

double mib(qint64 bytes) { return double(bytes) / (1024.0 * 1024.0); }

void drainEvents() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The time from the last row read (the end of the fetch) to the end of the grid's next paint.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget *viewport) : m_viewport(viewport) {
        QObject::connect(&db::Activity::instance(), &db::Activity::finished, this, [this] {
            if (m_armed)
                m_rowsRead.start();
        });
        viewport->installEventFilter(this);
    }
    void arm() {
        m_armed = true;
        m_rowsRead.invalidate();
        m_ms = -1;
    }
    double ms() const { return m_ms; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != m_viewport || event->type() != QEvent::Paint || !m_armed || !m_rowsRead.isValid())
            return false;
        // Paint now, so that the time includes the painting itself.
        m_armed = false;
        m_viewport->removeEventFilter(this);
        QCoreApplication::sendEvent(m_viewport, event);
        m_viewport->installEventFilter(this);
        m_ms = m_rowsRead.nsecsElapsed() / 1e6;
        return true;
    }

private:
    QWidget *m_viewport;
    bool m_armed = false;
    QElapsedTimer m_rowsRead;
    double m_ms = -1;
};

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QCommandLineParser args;
    args.addOptions({{QStringLiteral("psql-seconds"), QStringLiteral("psql COPY time"), QStringLiteral("s")},
                     {QStringLiteral("text-bytes"), QStringLiteral("result size as COPY text"), QStringLiteral("n")},
                     {QStringLiteral("export-dir"), QStringLiteral("folder for the workbook"), QStringLiteral("dir")},
                     {QStringLiteral("no-export"), QStringLiteral("skip the export")}});
    args.process(app);
    const double psqlSeconds = args.value(QStringLiteral("psql-seconds")).toDouble();
    const qint64 textBytes = args.value(QStringLiteral("text-bytes")).toLongLong();

    db::ConnectionSettings s;
    s.server = qEnvironmentVariable("QEL_BENCH_HOST", QStringLiteral("127.0.0.1"));
    s.port = qEnvironmentVariableIntValue("QEL_BENCH_PORT");
    s.database = qEnvironmentVariable("QEL_BENCH_DB");
    s.user = qEnvironmentVariable("QEL_BENCH_USER");
    s.password = qEnvironmentVariable("QEL_BENCH_PASSWORD");

    TdmCon dm(s, s);
    dm.conQel->setSslMode(db::SslMode::smPrefer);
    ui::installOperationUi(); // input refused during waits, as in the program
    TfRepartizareDiscount w(&dm);
    w.show();
    drainEvents();

    QStringList errors;
    db::setErrorSink([&](const db::AppError &e) { errors.append(e.message()); });
    auto failed = [&](const char *what) {
        if (errors.isEmpty())
            return false;
        std::fprintf(stderr, "%s failed: %s\n", what, qPrintable(errors.join(QLatin1Char('\n'))));
        return true;
    };

    LoopProbe probe;
    // QEL_BENCH_STILLS_FROM=60: every stand-still of 60 ms or more, when in its step, the
    // processor time the process had meanwhile (far less than the stand-still: it was waiting
    // for a processor, not working), and how many rows the running fetch held then.
    if (const int from = qEnvironmentVariableIntValue("QEL_BENCH_STILLS_FROM"); from > 0)
        probe.reportStillsFrom(from, [](qint64 gap, qint64 at, qint64 cpu) {
            std::printf("    still %lld ms at %lld ms, processor %lld ms, %lld rows read\n", gap, at, cpu,
                        db::Activity::instance().rowsRead());
        });
    FirstPaint firstPaint(w.cxGrid1->view()->viewport());
    QElapsedTimer t;
    auto stepLine = [](const char *step, double ms, qint64 stall) {
        std::printf("  %-34s %9.0f ms   longest stall %5lld ms%s\n", step, ms, stall,
                    stall > 100 ? "   (over the 100 ms target)" : "");
    };

    // 1. The search, to the rows painted in the grid.
    const qint64 rssBefore = currentRss();
    firstPaint.arm();
    t.start();
    const qint64 searchStall = probe.measure([&] {
        w.btnCauta->click();
        drainEvents();
        w.cxGrid1->repaint();
    });
    const double searchSeconds = t.nsecsElapsed() / 1e9;
    if (failed("search"))
        return 1;
    // The peak first: listing the shown rows would itself take memory for every row.
    const qint64 peakAfterSearch = peakRss();
    const qint64 rssAfterSearch = currentRss();
    const qint64 rows = w.dsRepartizDiscount->rowCount();
    const qint64 shown = w.cxGrid1->view()->model()->rowCount();
    const qint64 held = peakAfterSearch - rssBefore;
    const qint64 storage = w.dsRepartizDiscount->rows().memoryBytes();

    std::printf("period                 %s .. %s\n", qPrintable(w.cxDateEditIncep->date().toString(Qt::ISODate)),
                qPrintable(w.cxDateEditSf->date().toString(Qt::ISODate)));
    std::printf("rows fetched / shown   %lld / %lld\n", rows, shown);
    std::printf("Cauta to rows in grid  %.2f s\n", searchSeconds);
    if (psqlSeconds > 0)
        std::printf("psql \\copy             %.2f s   ratio %.2fx (target 1.1x)\n", psqlSeconds, searchSeconds / psqlSeconds);
    std::printf("all rows read to the first screen painted  %.1f ms (aim 50 ms)\n", firstPaint.ms());
    std::printf("rows held in memory    %.0f MiB (row storage %.0f MiB; peak RSS %.0f MiB, %.0f MiB before Cauta)\n",
                mib(held), mib(storage), mib(peakAfterSearch), mib(rssBefore));
    if (textBytes > 0)
        std::printf("result as text         %.0f MiB   row storage %.2fx (target 0.6x); peak growth %.2fx; held after the "
                    "search %.0f MiB, %.2fx\n",
                    mib(textBytes), double(storage) / double(textBytes), double(held) / double(textBytes),
                    mib(rssAfterSearch - rssBefore), double(rssAfterSearch - rssBefore) / double(textBytes));
    std::printf("the window's steps (longest event-loop stall, target 100 ms):\n");
    stepLine("Cauta (search)", searchSeconds * 1000, searchStall);
    std::fflush(stdout);

    // 2. A filter typed into the filter row (one in five rows: one of the five pack sizes), then cleared.
    auto timed = [&](const char *step, const std::function<void()> &action) {
        t.restart();
        const qint64 stall = probe.measure([&] {
            action();
            drainEvents();
            w.cxGrid1->repaint();
        });
        stepLine(step, t.nsecsElapsed() / 1e6, stall);
        std::fflush(stdout);
    };
    timed("filter articol \"%bax%\"", [&] { w.cxGrid1->setFilterText(QStringLiteral("articol"), QStringLiteral("%bax%")); });
    std::printf("  %-34s %lld of %lld\n", "rows shown by the filter", qint64(w.cxGrid1->view()->model()->rowCount()), rows);
    timed("clear the filter", [&] { w.cxGrid1->clearFilter(); });

    // 2b. Filters typed into the articol cell key by key, as a person types: each key handed to
    // the focused cell on its own turn of the event loop, so that it arrives inside whatever
    // layout runs then. From the last key to the rows final, and the longest stall meanwhile;
    // the rows shown against a plain count of the pattern over the rows held.
    auto typed = [&](const QString &keys, int everyMs) {
        w.cxGrid1->clearFilter();
        drainEvents();
        auto *cell = w.cxGrid1->findChild<QLineEdit *>(QStringLiteral("filter_articol"));
        if (!cell) {
            std::printf("  no articol filter cell\n");
            return;
        }
        w.activateWindow();
        cell->setFocus();
        drainEvents();
        QElapsedTimer sinceLastKey;
        int next = 0, sent = 0;
        QTimer typist;
        typist.setInterval(everyMs);
        QObject::connect(&typist, &QTimer::timeout, &typist, [&] {
            if (next >= keys.size()) {
                typist.stop();
                return;
            }
            const QString key(keys[next++]);
            QTimer::singleShot(0, &typist, [&, key] {
                if (++sent == keys.size())
                    sinceLastKey.start();
                QWidget *to = QApplication::focusWidget() ? QApplication::focusWidget() : cell;
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, key);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, key);
                QCoreApplication::sendEvent(to, &press);
                QCoreApplication::sendEvent(to, &release);
            });
        });
        double lastKeyToRows = 0;
        const qint64 stall = probe.measure([&] {
            typist.start();
            while (sent < keys.size() || typist.isActive() || db::Activity::instance().isRunning())
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            drainEvents();
            lastKeyToRows = sinceLastKey.nsecsElapsed() / 1e6;
            w.cxGrid1->repaint();
        });
        QString re;
        for (const QChar c : keys)
            re += c == u'%' ? QStringLiteral(".*") : c == u'_' ? QStringLiteral(".") : QRegularExpression::escape(QString(c));
        const QRegularExpression like(QRegularExpression::anchoredPattern(re), QRegularExpression::CaseInsensitiveOption);
        const db::RowSet &held = w.dsRepartizDiscount->rows();
        const int col = held.indexOf(QStringLiteral("articol"));
        qint64 expected = 0;
        for (qsizetype r = 0; r < held.rowCount(); ++r)
            expected += like.match(held.text(r, col)).hasMatch() ? 1 : 0;
        const qint64 shown = w.cxGrid1->view()->model()->rowCount();
        std::printf("  typed %-21s %2d ms a key: last key to final rows %6.0f ms   longest stall %4lld ms%s\n",
                    qPrintable(QLatin1Char('"') + keys + QLatin1Char('"')), everyMs, lastKeyToRows, stall,
                    stall > 100 ? "   (over the 100 ms target)" : "");
        std::printf("    cell \"%s\", filter bar \"%s\", rows shown %lld, plain count %lld%s\n", qPrintable(cell->text()),
                    qPrintable(w.cxGrid1->filterBarText()), shown, expected,
                    cell->text() == keys && shown == expected ? "" : "   (DISAGREE)");
        std::fflush(stdout);
    };
    // One article of the 2,000 (a row in 2,000), and ten of them with a letter left open.
    typed(QStringLiteral("%0017%"), 40);
    typed(QStringLiteral("%0017%"), 15);
    typed(QStringLiteral("articol test 001_ %"), 40);
    typed(QStringLiteral("articol test 001_ %"), 15);
    w.cxGrid1->clearFilter();
    drainEvents();

    // 2c. Find: Ctrl+F in the rows, an article's name typed key by key and Enter, then F3 and
    // Esc. From Enter to the current cell on the first match, the count shown, and the longest
    // stall while the matches are counted; the filter must stay as it was.
    {
        const QString article = QStringLiteral("Articol test 0017");
        w.activateWindow();
        w.cxGrid1->view()->setCurrentIndex(w.cxGrid1->view()->model()->index(0, 0));
        w.cxGrid1->view()->setFocus();
        drainEvents();
        auto key = [](QWidget *to, int k, Qt::KeyboardModifiers m = Qt::NoModifier, const QString &text = QString()) {
            QKeyEvent press(QEvent::KeyPress, k, m, text);
            QKeyEvent release(QEvent::KeyRelease, k, m, text);
            QCoreApplication::sendEvent(to, &press);
            QCoreApplication::sendEvent(to, &release);
        };
        QAction *findAction = w.cxGrid1->findChild<QAction *>(QStringLiteral("findAction"));
        auto *box = w.cxGrid1->findChild<QLineEdit *>(QStringLiteral("findText"));
        auto *count = w.cxGrid1->findChild<QLabel *>(QStringLiteral("findCount"));
        if (!findAction || !box || !count) {
            std::printf("  no find bar\n");
        } else {
            double enterToCell = -1;
            qsizetype first = -1, second = -1;
            const qint64 stall = probe.measure([&] {
                findAction->trigger(); // Ctrl+F
                for (const QChar c : article) {
                    key(box, Qt::Key_unknown, Qt::NoModifier, QString(c));
                    QCoreApplication::processEvents();
                }
                QElapsedTimer t;
                t.start();
                key(box, Qt::Key_Return);
                while ((w.cxGrid1->focusedDatasetRow() < 0 || !count->text().contains(QLatin1String(" of ")))
                       && t.elapsed() < 60000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                enterToCell = t.nsecsElapsed() / 1e6;
                first = w.cxGrid1->focusedDatasetRow();
            });
            const QString firstCount = count->text();
            key(box, Qt::Key_F3);
            drainEvents();
            second = w.cxGrid1->focusedDatasetRow();
            const QString secondCount = count->text();
            key(box, Qt::Key_Escape);
            drainEvents();
            const db::RowSet &held = w.dsRepartizDiscount->rows();
            const int col = held.indexOf(QStringLiteral("articol"));
            qint64 expected = 0;
            for (qsizetype r = 0; r < held.rowCount(); ++r)
                expected += held.text(r, col).contains(article, Qt::CaseInsensitive) ? 1 : 0;
            std::printf("  find \"%s\": Enter to the first match %6.0f ms, \"%s\" (rows holding it %lld), F3 \"%s\", "
                        "longest stall %lld ms%s\n",
                        qPrintable(article), enterToCell, qPrintable(firstCount), expected, qPrintable(secondCount), stall,
                        stall > 100 ? "   (over the 100 ms target)" : "");
            std::printf("    first match row %lld, second %lld, bar %s after Esc, filter bar \"%s\"\n", (long long)first,
                        (long long)second, box->isVisible() ? "still open" : "closed", qPrintable(w.cxGrid1->filterBarText()));
            std::fflush(stdout);
        }
    }

    // 3. Grouping by article (2,000 values), then by nothing again.
    timed("group by articol", [&] { w.cxGrid1->setGroupColumns({QStringLiteral("articol")}); });
    timed("group by tip_doc, articol", [&] {
        w.cxGrid1->setGroupColumns({QStringLiteral("tip_doc"), QStringLiteral("articol")});
    });
    timed("ungroup", [&] { w.cxGrid1->setGroupColumns({}); });

    // 4. "Cauta" again: the rows held are replaced by the same rows read anew.
    timed("Cauta again (refresh)", [&] { w.btnCauta->click(); });
    if (failed("refresh"))
        return 1;

    // 5. "Cauta" stopped with Esc once half of the rows are read; the rows held stay.
    QElapsedTimer sinceEsc;
    QTimer esc;
    esc.setInterval(10);
    QObject::connect(&esc, &QTimer::timeout, [&] {
        if (db::Activity::instance().rowsRead() < rows / 2)
            return;
        esc.stop();
        sinceEsc.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(w.cxGrid1->view(), &press);
    });
    esc.start();
    timed("Cauta stopped half-way (Esc)", [&] { w.btnCauta->click(); });
    esc.stop();
    if (sinceEsc.isValid())
        std::printf("  %-34s %9.0f ms   rows held %lld\n", "Esc to the window free again", sinceEsc.nsecsElapsed() / 1e6,
                    qint64(w.dsRepartizDiscount->rowCount()));
    else
        std::printf("  Esc was never pressed: the search ended first\n");
    errors.clear();
    std::fflush(stdout);

    if (!args.isSet(QStringLiteral("no-export"))) {
        const QString dir = args.isSet(QStringLiteral("export-dir")) ? args.value(QStringLiteral("export-dir")) : QDir::tempPath();
        const QString file = QDir(dir).filePath(QStringLiteral("RepartizareDiscount.xlsx"));
        workbook::setSaveDialogHook([&](const QString &, const QString &) { return file; });
        t.restart();
        w.ButtonExportGrid->click();
        const double exportSeconds = t.nsecsElapsed() / 1e9;
        if (!errors.isEmpty())
            std::printf("Export grid (Excel)    %.2f s: %s\n", exportSeconds, qPrintable(errors.join(QLatin1Char('\n'))));
        else
            std::printf("Export grid (Excel)    %.2f s, %.0f MiB workbook, peak RSS now %.0f MiB, label \"%s\"\n",
                        exportSeconds, mib(QFileInfo(file).size()), mib(peakRss()), qPrintable(w.LabelCaleFisier->text()));
    }
    return 0;
}
