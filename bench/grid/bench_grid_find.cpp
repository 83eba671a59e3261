// Find over a report-shaped result (21 columns, bench/grid/ReportRows.h) of 1, 5 and 10
// million rows: the time from the text to the current cell on its first match and the count
// shown, the longest time the window did not answer meanwhile (a 1 ms timer's longest gap), and
// a baseline measured in the same run: one bare pass over the article column's ids with the
// hits of its distinct values, the least any count can do. Prints; never fails.
// Usage: bench_grid_find [--rows 1000000,5000000,10000000] [--text "Zahar tos 17 buc"]
//        (QT_QPA_PLATFORM=offscreen works)
#include "ReportRows.h"

#include "db/Activity.h"
#include "db/Dataset.h"
#include "grid/DataGrid.h"
#include "grid/FindBar.h"
#include "grid/GridModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>

#include <cstdio>

namespace {

// The longest gap between ticks of a 1 ms timer on the window's thread while it runs.
class StallProbe {
public:
    StallProbe() {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    ~StallProbe() { m_timer.stop(); }
    double longestMs() const { return m_longest / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

double baselineSeconds(const db::RowSet &rows, const QString &text, qsizetype &hits) {
    QElapsedTimer t;
    t.start();
    const int col = rows.indexOf(u"articol");
    hits = 0;
    if (rows.isEncoded(col)) {
        std::vector<std::uint8_t> hit(size_t(rows.distinctCount(col)));
        for (qsizetype id = 0; id < rows.distinctCount(col); ++id)
            hit[size_t(id)] = rows.distinctText(col, id).contains(text, Qt::CaseInsensitive);
        rows.visitIds(col, [&](const auto *ids) {
            for (qsizetype r = 0; r < rows.rowCount(); ++r)
                hits += hit[ids[r]];
        });
    } else {
        for (qsizetype r = 0; r < rows.rowCount(); ++r)
            hits += rows.text(r, col).contains(text, Qt::CaseInsensitive) ? 1 : 0;
    }
    return t.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QList<qsizetype> sizes = {1000000, 5000000, 10000000};
    QString text = QStringLiteral("Zahar tos 17 buc");
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--rows")) {
            sizes.clear();
            for (const QString &n : args[++i].split(QLatin1Char(',')))
                sizes << n.toLongLong();
        } else if (args[i] == QLatin1String("--text")) {
            text = args[++i];
        }
    }
    std::printf("%10s %10s %12s %12s %10s %10s  %s\n", "rows", "matches", "first (s)", "baseline (s)", "ratio",
                "stall (ms)", "count shown");
    for (qsizetype n : sizes) {
        db::RowSet rows;
        fillReportRows(rows, n, 2000); // 2,000 articles, as the million-line fill writes
        rows.squeeze();
        qsizetype baseHits = 0;
        const double base = baselineSeconds(rows, text, baseHits);

        db::Dataset ds(QStringLiteral("dsFind"));
        ds.openWith(std::move(rows));
        grid::DataGrid grid;
        grid.setDataset(&ds);
        grid.setColumns(reportColumns());
        grid.resize(1200, 700);
        grid.show();
        QApplication::processEvents();
        auto *model = static_cast<grid::GridModel *>(grid.view()->model());
        grid.view()->setCurrentIndex(model->index(0, 0));
        auto *bar = grid.findChild<grid::FindBar *>(QStringLiteral("findBar"));
        bar->open();

        QElapsedTimer t;
        double first = -1;
        {
            StallProbe probe;
            // Enter a moment after the text, while the matches are still being counted.
            QTimer::singleShot(5, bar->textBox(), [&] {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(bar->textBox(), &press);
            });
            t.start();
            bar->textBox()->setText(text); // counts, in a wait beside the window when large
            while (grid.focusedDatasetRow() <= 0 && t.elapsed() < 60000)
                QApplication::processEvents(QEventLoop::AllEvents, 5);
            first = t.nsecsElapsed() / 1e9;
            QApplication::processEvents();
            std::printf("%10lld %10lld %12.3f %12.3f %10.2f %10.1f  %s\n", (long long)n, (long long)baseHits, first, base,
                        base > 0 ? first / base : 0.0, probe.longestMs(), qPrintable(bar->countText()));
        }
        std::fflush(stdout);
    }
    return 0;
}
