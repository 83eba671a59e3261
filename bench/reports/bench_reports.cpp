// "Cauta" in the discount distribution window from the click to the rows in the grid, the
// memory the program holds for those rows, then "Export grid (Excel)" of all of them. The
// baseline (psql's COPY of the same statement and the size of its text) comes from run.sh,
// measured in the same run; this program prints the ratios. It never fails a build or a suite.
//
// usage: bench_reports --psql-seconds S --text-bytes N --export-dir DIR
// connection: QEL_BENCH_HOST, QEL_BENCH_PORT, QEL_BENCH_DB, QEL_BENCH_USER, QEL_BENCH_PASSWORD

#include "db/AppError.h"
#include "db/Query.h"
#include "grid/DataGrid.h"
#include "grid/GridExport.h"
#include "reports/DateBox.h"
#include "reports/u_fRepartizareDiscount.h"
#include "ui/u_dmCon.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <cstdio>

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
    TfRepartizareDiscount w(&dm);
    w.show();
    drainEvents();

    QStringList errors;
    db::setErrorSink([&](const db::AppError &e) { errors.append(e.message()); });

    // The event loop's longest stand-still during the search: a 5 ms timer that notes the
    // longest gap between its ticks, up to the rows painted in the grid.
    QElapsedTimer sinceTick;
    qint64 longestStall = 0;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] { longestStall = std::max(longestStall, sinceTick.restart()); });

    const qint64 rssBefore = currentRss();
    QElapsedTimer t;
    t.start();
    sinceTick.start();
    probe.start();
    w.btnCauta->click();
    drainEvents();
    w.cxGrid1->repaint();
    const double searchSeconds = t.nsecsElapsed() / 1e9;
    longestStall = std::max(longestStall, sinceTick.elapsed());
    probe.stop();
    if (!errors.isEmpty()) {
        std::fprintf(stderr, "search failed: %s\n", qPrintable(errors.join(QLatin1Char('\n'))));
        return 1;
    }
    // The peak first: listing the shown rows would itself take memory for every row.
    const qint64 peakAfterSearch = peakRss();
    const qint64 rssAfterSearch = currentRss();
    const qint64 rows = w.dsRepartizDiscount->rowCount();
    const qint64 shown = w.cxGrid1->view()->model()->rowCount();
    const qint64 held = peakAfterSearch - rssBefore;

    std::printf("period                 %s .. %s\n", qPrintable(w.cxDateEditIncep->date().toString(Qt::ISODate)),
                qPrintable(w.cxDateEditSf->date().toString(Qt::ISODate)));
    std::printf("rows fetched / shown   %lld / %lld\n", rows, shown);
    std::printf("Cauta to rows in grid  %.2f s\n", searchSeconds);
    std::printf("longest event-loop stall during Cauta  %lld ms (target 100 ms)\n", longestStall);
    if (psqlSeconds > 0)
        std::printf("psql \\copy             %.2f s   ratio %.2fx (target 1.1x)\n", psqlSeconds, searchSeconds / psqlSeconds);
    std::printf("rows held in memory    %.0f MiB (row storage %.0f MiB; peak RSS %.0f MiB, %.0f MiB before Cauta)\n",
                mib(held), mib(w.dsRepartizDiscount->rows().memoryBytes()), mib(peakAfterSearch), mib(rssBefore));
    if (textBytes > 0)
        std::printf("result as text         %.0f MiB   peak ratio %.2fx (target 1.3x); held after the search %.0f MiB, "
                    "ratio %.2fx (target 1.0x)\n",
                    mib(textBytes), double(held) / double(textBytes), mib(rssAfterSearch - rssBefore),
                    double(rssAfterSearch - rssBefore) / double(textBytes));
    std::fflush(stdout);

    if (!args.isSet(QStringLiteral("no-export"))) {
        const QString dir = args.isSet(QStringLiteral("export-dir")) ? args.value(QStringLiteral("export-dir")) : QDir::tempPath();
        const QString file = QDir(dir).filePath(QStringLiteral("RepartizareDiscount.xlsx"));
        grid::setSaveDialogHook([&](const QString &, const QString &) { return file; });
        t.restart();
        w.ButtonExportGrid->click();
        const double exportSeconds = t.nsecsElapsed() / 1e9;
        if (!errors.isEmpty()) {
            std::fprintf(stderr, "export failed: %s\n", qPrintable(errors.join(QLatin1Char('\n'))));
            return 1;
        }
        std::printf("Export grid (Excel)    %.2f s, %.0f MiB workbook, peak RSS now %.0f MiB, label \"%s\"\n",
                    exportSeconds, mib(QFileInfo(file).size()), mib(peakRss()), qPrintable(w.LabelCaleFisier->text()));
    }
    return 0;
}
