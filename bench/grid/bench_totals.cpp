// The grid's totals beside the window: the longest stand-still of the window's event loop while
// the Sum of three number columns is computed again after a filter change, and while the
// selection line sums a whole selected grid, against the same filter change without totals as
// the baseline. 1,000,000 rows; QEL_BENCH_TOTALS_10M=1 adds 10,000,000 (about 2 GB of memory
// and a minute to fill); --rows N measures N rows only. Prints; never fails.
#include "LoopProbe.h"

#include "db/Activity.h"
#include "db/Dataset.h"
#include "db/RowSet.h"
#include "grid/DataGrid.h"
#include "grid/GridModel.h"
#include "grid/GridTotals.h"
#include "grid/SelectionSummary.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTest>
#include <QThread>

#include <cstdio>

namespace {

// `count` rows of (articol "A<n>", three amounts with two decimals), filled as a fetch fills them.
db::RowSet amountRows(qsizetype count) {
    using db::FieldDef;
    db::RowSet rs({FieldDef::text(QStringLiteral("articol"), 20), FieldDef::real(QStringLiteral("cant")),
                   FieldDef::real(QStringLiteral("val_poz")), FieldDef::real(QStringLiteral("val_net"))});
    char buf[32];
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray a = 'A' + QByteArray::number(i);
        rs.appendPgText(0, a.constData(), a.size());
        for (int c = 1; c <= 3; ++c) {
            const int n = std::snprintf(buf, sizeof buf, "%lld.%02lld", (long long)((i * (c + 6)) % 100000),
                                        (long long)((i * c) % 100));
            rs.appendPgText(c, buf, n);
        }
        rs.finishRow();
    }
    rs.squeeze();
    return rs;
}

// Runs the event loop until `done`, as the window would between a person's actions.
void runUntil(const std::function<bool()> &done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    QCoreApplication::processEvents();
}

void measure(qsizetype count) {
    QElapsedTimer t;
    t.start();
    db::Dataset ds(QStringLiteral("dsBench"));
    ds.openWith(amountRows(count));
    const double fillS = t.nsecsElapsed() / 1e9;
    grid::DataGrid grid;
    grid.setDataset(&ds);
    grid.setColumns({{QStringLiteral("articol"), QString(), 120, true, true},
                     {QStringLiteral("cant"), QString(), 80, true, true},
                     {QStringLiteral("val_poz"), QString(), 80, true, true},
                     {QStringLiteral("val_net"), QString(), 80, true, true}});
    grid.resize(700, 400);
    grid.show();
    auto *model = static_cast<grid::GridModel *>(grid.view()->model());
    auto *totals = grid.findChild<grid::GridTotals *>();
    auto *line = grid.findChild<grid::SelectionSummary *>();
    auto settled = [&] {
        return !db::Activity::instance().isRunning() && !model->hasDeferredLayout() && !totals->isComputing();
    };
    runUntil(settled);
    std::printf("%lld rows (filled in %.1f s)\n", (long long)count, fillS);

    LoopProbe probe;
    auto step = [&](const char *what, const std::function<void()> &action, const std::function<bool()> &done) {
        t.restart();
        const qint64 stall = probe.measure([&] {
            action();
            runUntil(done);
        });
        std::printf("  %-44s %8.0f ms   longest stall %5lld ms\n", what, t.nsecsElapsed() / 1e6, (long long)stall);
        return stall;
    };
    // baseline: the filter change without totals
    const qint64 base = step("filter A1% (no totals)", [&] { grid.setFilterText(QStringLiteral("articol"), QStringLiteral("A1%")); }, settled);
    step("filter cleared (no totals)", [&] { grid.setFilterText(QStringLiteral("articol"), QString()); }, settled);

    step("Sum of three columns chosen", [&] {
        totals->setKind(QStringLiteral("cant"), cells::ColumnTotals::Kind::Sum);
        totals->setKind(QStringLiteral("val_poz"), cells::ColumnTotals::Kind::Sum);
        totals->setKind(QStringLiteral("val_net"), cells::ColumnTotals::Kind::Sum);
    }, settled);
    const qint64 with = step("filter A1% with the three sums", [&] { grid.setFilterText(QStringLiteral("articol"), QStringLiteral("A1%")); }, settled);
    step("filter cleared with the three sums", [&] { grid.setFilterText(QStringLiteral("articol"), QString()); }, settled);
    std::printf("  stall with totals / without: %.2fx\n", base > 0 ? double(with) / double(base) : 0.0);
    std::printf("  footer: %s\n", qPrintable(totals->text(1) + QStringLiteral(" | ") + totals->text(2) + QStringLiteral(" | ") + totals->text(3)));

    step("Ctrl+A: the selection line over every cell", [&] {
        grid.view()->setFocus();
        QTest::keyClick(grid.view(), Qt::Key_A, Qt::ControlModifier);
    }, [&] {
        // the line of every number cell, not the focused row's it may show before
        return settled() && line->isVisible() &&
               line->text().contains(QStringLiteral("Count: ") + model->format().locale().toString(qint64(3 * count)));
    });
    std::printf("  line: %s\n", qPrintable(line->text()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QList<qsizetype> counts{1000000};
    if (qEnvironmentVariableIntValue("QEL_BENCH_TOTALS_10M") == 1)
        counts << 10000000;
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "--rows") == 0)
            counts = {qsizetype(QByteArray(argv[i + 1]).toLongLong())};
    for (qsizetype n : counts)
        measure(n);
    return 0;
}
