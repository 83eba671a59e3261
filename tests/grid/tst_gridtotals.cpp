// The totals as a grid's user meets them: the footer (absent until a total is chosen, following
// the filter, read aloud), the selection line, the layout memory, and the work beside the window
// over a large result, stopped by a newer filter.
#include "GridTestData.h"

#include "grid/DataGrid.h"
#include "grid/GridLayoutFile.h"
#include "grid/GridModel.h"
#include "grid/GridTotals.h"
#include "grid/SelectionSummary.h"
#include "grid/TotalsFooter.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using Kind = cells::ColumnTotals::Kind;

namespace {

// Each test builds its own grid so totals, footer and layout state start fresh. The dataset is
// opened before it is attached, and the columns are set after, so the grid sees rows as soon as it
// gets its columns. It is sized and shown so that the footer, the summary line and the view
// heights are real.
struct Fixture {
    db::Dataset ds{QStringLiteral("dsSample")};
    grid::DataGrid grid;
    explicit Fixture(db::RowSet rows = sampleRows(), QList<grid::GridColumn> cols = sampleColumns()) {
        ds.openWith(std::move(rows));
        grid.setDataset(&ds);
        grid.setColumns(cols);
        grid.resize(700, 300);
        grid.show();
    }
    // These three lookups search the grid's children by type, so each returns null if the grid
    // created no such child; the first test asserts the footer exists before relying on it.
    grid::GridTotals *totals() { return grid.findChild<grid::GridTotals *>(); }
    grid::TotalsFooter *footer() { return grid.findChild<grid::TotalsFooter *>(); }
    grid::SelectionSummary *summary() { return grid.findChild<grid::SelectionSummary *>(); }
    // The static_cast assumes the view's model is a GridModel and does no check.
    grid::GridModel *model() { return static_cast<grid::GridModel *>(grid.view()->model()); }
    // The field is mapped to its model column, and the footer label for that column is read. A
    // missing label gives an empty string, so an expected empty value matches either no label or a
    // blank one.
    QString footerText(const QString &field) {
        QLabel *l = footer()->cell(model()->modelColumnOf(field));
        return l ? l->text() : QString();
    }
};

// Every '.' is replaced by the default locale's decimal point, so "1000141.3" becomes "1000141,3"
// under a comma locale and the expected values follow the machine's locale.
QString c(const char *cText) { // a number as the locale writes it
    QString t = QString::fromLatin1(cText);
    t.replace(QLatin1Char('.'), QLocale().decimalPoint());
    return t;
}

} // namespace

class TestGridTotals : public QObject {
    Q_OBJECT
private slots:
    void showsNoFooterUntilATotalIsChosen() {
        Fixture f;
        QVERIFY(f.footer());
        QVERIFY(!f.footer()->isVisible());
        // The view height is taken before any footer exists, so the end of the test can check that
        // the rows get their full space back.
        const int rowsHeight = f.grid.view()->height();
        f.totals()->setKind(QStringLiteral("cant"), Kind::Sum);
        // Totals may finish later, so this polls until the computation reports done before looking
        // at the footer.
        QTRY_VERIFY(!f.totals()->isComputing());
        QVERIFY(f.footer()->isVisible());
        f.totals()->setKind(QStringLiteral("cant"), Kind::None);
        // This is checked without waiting, so clearing the last total must hide the footer at
        // once.
        QVERIFY(!f.footer()->isVisible());
        // This waits because the view only regains the freed height after the layout runs.
        QTRY_COMPARE(f.grid.view()->height(), rowsHeight);
    }

    void followsTheFilter_data() {
        QTest::addColumn<QString>("filterField");
        QTest::addColumn<QString>("filterText");
        QTest::addColumn<QString>("sum");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("min");
        QTest::addColumn<QString>("average");
        QTest::newRow("no filter") << QString() << QString() << c("1000141.3") << "7" << "-7" << c("142877.328571429");
        QTest::newRow("tip_doc AV: 0.1 + 0.2 exactly") << "tip_doc" << "AV" << c("1000120.3") << "3" << c("0.3")
                                                       << c("333373.433333333");
        // When no row matches, only Count has a value ("0"); Sum, Min and Average show empty text.
        QTest::newRow("nothing matches") << "tip_doc" << "ZZ" << QString() << "0" << QString() << QString();
    }
    void followsTheFilter() {
        QFETCH(QString, filterField);
        QFETCH(QString, filterText);
        Fixture f;
        // The total is chosen before the filter, so the filter change must recompute a total that
        // is already showing.
        f.totals()->setKind(QStringLiteral("cant"), Kind::Sum);
        if (!filterField.isEmpty())
            f.grid.setFilterText(filterField, filterText);
        QTRY_VERIFY(!f.totals()->isComputing());
        QFETCH(QString, sum);
        QFETCH(QString, count);
        QFETCH(QString, min);
        QFETCH(QString, average);
        QCOMPARE(f.footerText(QStringLiteral("cant")), sum);
        // The other kinds are compared without waiting, so switching kinds over the same filtered
        // rows must update the footer at once.
        const std::pair<Kind, QString> others[] = {{Kind::Count, count}, {Kind::Min, min}, {Kind::Average, average}};
        for (const auto &[kind, expected] : others) {
            f.totals()->setKind(QStringLiteral("cant"), kind);
            QCOMPARE(f.footerText(QStringLiteral("cant")), expected);
        }
    }

    void readsEachCellAsCaptionKindAndValue() {
        Fixture f;
        f.totals()->setKind(QStringLiteral("data_doc"), Kind::Max);
        f.totals()->setKind(QStringLiteral("articol"), Kind::Count);
        QTRY_VERIFY(!f.totals()->isComputing());
        QLabel *cell = f.footer()->cell(f.model()->modelColumnOf(QStringLiteral("data_doc")));
        // The expected Max is built from the grid's own display text for row 1, so this comparison
        // does not depend on date formatting.
        QCOMPARE(cell->accessibleName(),
                 QStringLiteral("dataDoc, Max, ") + f.grid.displayText(1, QStringLiteral("data_doc")));
        // Cell 0 is read as the articol column, and its spoken name joins caption, kind and value
        // with commas.
        QCOMPARE(f.footer()->cell(0)->accessibleName(), QStringLiteral("articol, Count, 7"));
    }

    void groupRowsCarryTheirTotals() {
        Fixture f;
        f.totals()->setKind(QStringLiteral("cant"), Kind::Sum);
        f.grid.setGroupColumns({QStringLiteral("tip_doc")});
        QTRY_VERIFY(!f.totals()->isComputing());
        // After grouping by tip_doc, model rows 0 and 1 are group rows whose first-column text
        // carries the chosen Sum for that group.
        QCOMPARE(f.model()->data(f.model()->index(0, 0)).toString(), QStringLiteral("tipDoc : AV   Sum cant: ") + c("1000120.3"));
        QCOMPARE(f.model()->data(f.model()->index(1, 0)).toString(), QStringLiteral("tipDoc : BC   Sum cant: ") + c("5.5"));
    }

    void sumsTheSelectionCountingEachCellOnce_data() {
        // Each rectangle gives columns in x and rows in y, so QRect(2, 0, 1, 2) is column 2, rows
        // 0 to 1.
        QTest::addColumn<QList<QRect>>("blocks"); // columns x, rows y
        QTest::addColumn<QString>("line");
        QTest::newRow("one cell: no line") << QList<QRect>{QRect(2, 0, 1, 1)} << QString();
        QTest::newRow("two cells") << QList<QRect>{QRect(2, 0, 1, 2)}
                                   << QStringLiteral("Sum: %1   Average: %2   Count: 2   Min: 3   Max: %3")
                                          .arg(c("15.5"), c("7.75"), c("12.5"));
        QTest::newRow("overlapping blocks count a cell once")
            << QList<QRect>{QRect(2, 0, 1, 3), QRect(2, 1, 1, 3)}
            << QStringLiteral("Sum: %1   Average: %2   Count: 4   Min: %3   Max: 120").arg(c("135.8"), c("33.95"), c("0.3"));
        // A text column yields the line "Count: 0" rather than no line, unlike the single-cell
        // row.
        QTest::newRow("a text column only counts nothing") << QList<QRect>{QRect(0, 0, 1, 3)} << QStringLiteral("Count: 0");
        // Two cells are taken from each of two columns, yet Count is 2: only the integer column's
        // cells are counted.
        QTest::newRow("text and integer columns") << QList<QRect>{QRect(0, 0, 1, 2), QRect(3, 0, 1, 2)}
                                                  << QStringLiteral("Sum: 3   Average: %1   Count: 2   Min: 1   Max: 2").arg(c("1.5"));
    }
    void sumsTheSelectionCountingEachCellOnce() {
        QFETCH(QList<QRect>, blocks);
        QFETCH(QString, line);
        Fixture f;
        QItemSelection sel;
        for (const QRect &b : blocks)
            sel.append(QItemSelectionRange(f.model()->index(b.top(), b.left()), f.model()->index(b.bottom(), b.right())));
        // The geometry is taken before selecting, to show the summary line overlays the view
        // instead of resizing it.
        const QRect before = f.grid.view()->geometry();
        f.grid.view()->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
        // The line is filled after the selection settles, hence polling rather than an immediate
        // compare.
        QTRY_COMPARE(f.summary()->text(), line);
        QCOMPARE(f.summary()->isVisible(), !line.isEmpty());
        QCOMPARE(f.grid.view()->geometry(), before); // lies over the rows: nothing moves
        if (!line.isEmpty())
            QCOMPARE(f.summary()->accessibleName(), QStringLiteral("Selection: ") + line);
    }

    // The focus moving selects its row whole, as the grid shows where it is: no line for it;
    // that row chosen with another one is summed.
    void theCurrentRowAloneIsNoSelection() {
        Fixture f;
        QItemSelectionModel *sm = f.grid.view()->selectionModel();
        // With the Rows flag, making a cell current selects all of row 1, which is the state a
        // focus move leaves behind.
        sm->setCurrentIndex(f.model()->index(1, 2), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // A fixed wait is used here because the test asserts that nothing appears, which polling
        // cannot prove.
        QTest::qWait(100); // the line is counted once the selection rests
        QVERIFY(!f.summary()->isVisible());
        // Selecting all of row 2 as well makes two rows, which must now be summed.
        sm->select(QItemSelection(f.model()->index(2, 0), f.model()->index(2, f.model()->columnCount() - 1)),
                   QItemSelectionModel::Select);
        QTRY_VERIFY(f.summary()->isVisible());
        QVERIFY(f.summary()->text().startsWith(u"Sum: "));
    }

    void keptWithTheLayoutAndForgottenOnReset() {
        QTemporaryDir dir;
        // The layout file is redirected into a temporary directory, under a fixed user, so the
        // test writes nothing outside it.
        grid::GridLayoutFile::setPath(dir.filePath(QStringLiteral("grids.json")));
        grid::GridLayoutFile::setUser(QStringLiteral("ana"));
        // The guard clears the path on every exit, including a failed check, so later tests do not
        // use this file.
        auto restore = qScopeGuard([] { grid::GridLayoutFile::setPath(QString()); });
        {
            // This grid is destroyed at the end of its block, after saving, before the next grid
            // reads the file.
            Fixture f;
            f.grid.setLayoutName(QStringLiteral("w.grid"));
            f.totals()->setKind(QStringLiteral("cant"), Kind::Average);
            f.grid.saveLayout();
        }
        {
            Fixture f;
            f.grid.setLayoutName(QStringLiteral("w.grid"));
            // Giving the same layout name loads the saved Average for cant.
            QCOMPARE(f.totals()->kind(QStringLiteral("cant")), Kind::Average);
            f.grid.resetLayout();
            QVERIFY(f.totals()->isEmpty());
            QVERIFY(!f.footer()->isVisible());
        }
        Fixture f;
        f.grid.setLayoutName(QStringLiteral("w.grid"));
        // A third grid finds no totals, so the reset also cleared what had been stored for this
        // layout.
        QVERIFY(f.totals()->isEmpty());
    }

    void largeResultsAreTotalledBesideTheWindowAndSuperseded() {
        // over 300,000 rows: computed on a worker while the window waits, the footer saying so;
        // a filter typed meanwhile stops that work and the totals end up as the newest filter's
        Fixture f(numberedRows(300000), {{QStringLiteral("articol"), QString(), 120, true, true},
                                         {QStringLiteral("scv"), QString(), 60, true, true}});
        // The counter is atomic because the seam runs on the computing thread while the test reads
        // it on this one.
        std::atomic<int> started{0};
        // The seam runs inside each totals computation. Its 200 checks of the stop token, 1 ms
        // apart, keep a run going for at least about 200 ms, so the filter below arrives mid-run
        // and can end it at a check.
        grid::GridTotals::setSeam([&](const cells::LayoutStop &stop) {
            ++started;
            for (int i = 0; i < 200; ++i) {
                stop.check();
                QThread::msleep(1);
            }
        });
        auto restore = qScopeGuard([] { grid::GridTotals::setSeam({}); });
        // what the footer shows while the window waits (the timer runs inside the wait)
        QStringList seen;
        // The timer fires while the QTRY macros process events, so it samples the footer during
        // the wait.
        QTimer look;
        look.setInterval(20);
        connect(&look, &QTimer::timeout, &look, [&] { seen << f.footerText(QStringLiteral("scv")); });
        look.start();
        f.totals()->setKind(QStringLiteral("scv"), Kind::Sum);
        QTRY_VERIFY(!f.totals()->isComputing());
        look.stop();
        QVERIFY(started >= 1);
        QVERIFY(seen.contains(QString(grid::GridTotals::Computing)));
        // 0 + 1 + … + 299999 = 299999 × 300000 / 2 = 44999850000.
        QCOMPARE(f.footerText(QStringLiteral("scv")), QStringLiteral("44999850000"));
        f.grid.setFilterText(QStringLiteral("articol"), QStringLiteral("A1%"));
        // The longer timeout covers a stopped run followed by a full run over the filtered rows.
        QTRY_VERIFY_WITH_TIMEOUT(!f.totals()->isComputing(), 20000);
        // 1, 10..19, 100..199, ... 100000..199999
        qint64 expected = 0;
        // Only numbers whose decimal text begins with '1' are added, matching what "A1%" keeps in
        // this data.
        for (qint64 i = 0; i < 300000; ++i)
            if (QByteArray::number(i).startsWith('1'))
                expected += i;
        QCOMPARE(f.footerText(QStringLiteral("scv")), QString::number(expected));
    }

    // A whole column of 300,000 number cells (Ctrl+A selects every cell): read on a worker while
    // the window keeps running its loop, the line hidden until the figures are in; a smaller
    // selection made afterwards is summed on the spot.
    void largeSelectionsAreSummedBesideTheWindow() {
        Fixture f(numberedRows(300000), {{QStringLiteral("articol"), QString(), 120, true, true},
                                         {QStringLiteral("scv"), QString(), 60, true, true}});
        std::atomic<int> started{0};
        // Set inside the seam by comparing its thread with the window's, to prove the summing left
        // the window thread.
        std::atomic<bool> onWorker{false};
        QThread *windowThread = QThread::currentThread();
        grid::SelectionSummary::setSeam([&] {
            ++started;
            onWorker = QThread::currentThread() != windowThread;
            // The 300 ms sleep keeps the worker busy long enough for the probe to tick several
            // times if the window loop stays free.
            QThread::msleep(300);
        });
        auto restore = qScopeGuard([] { grid::SelectionSummary::setSeam({}); });
        // what the line showed each time the window's loop ran a timer
        QElapsedTimer clock;
        qint64 last = 0, longest = 0;
        QStringList seen;
        QTimer probe;
        probe.setInterval(10);
        connect(&probe, &QTimer::timeout, &probe, [&] {
            // The probe records the longest gap between its ticks, which is reported if the
            // loop-liveness check fails.
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
            // A hidden line is recorded as an empty string, so empty entries count the ticks that
            // ran before the figures came in.
            seen << (f.summary()->isVisible() ? f.summary()->text() : QString());
        });
        clock.start();
        probe.start();
        QTest::keyClick(f.grid.view(), Qt::Key_A, Qt::ControlModifier);
        const QLocale l = f.model()->format().locale(); // the grid's: no group separators
        const QString line = QStringLiteral("Sum: 44999850000   Average: %1   Count: %2   Min: 0   Max: %3")
                                 .arg(c("149999.5"), l.toString(300000), l.toString(299999.0, 'g', 15));
        QTRY_COMPARE_WITH_TIMEOUT(f.summary()->text(), line, 20000);
        probe.stop();
        // Exactly one worker run proves Ctrl+A's selection was summed once, not once per selection
        // change.
        QCOMPARE(started.load(), 1);
        QVERIFY(onWorker);
        QVERIFY(f.summary()->isVisible());
        // the loop ran while the worker slept (on the window's thread it could not have)
        QVERIFY2(seen.count(QString()) >= 3, qPrintable(QStringLiteral("longest stand-still %1 ms").arg(longest)));
        QVERIFY(!seen.contains(QStringLiteral("Count: 0"))); // nothing half-made was shown

        // under the threshold: no worker
        QItemSelection few(f.model()->index(0, 1), f.model()->index(9, 1));
        f.grid.view()->selectionModel()->select(few, QItemSelectionModel::ClearAndSelect);
        QTRY_COMPARE(f.summary()->text(), QStringLiteral("Sum: 45   Average: %1   Count: 10   Min: 0   Max: 9").arg(c("4.5")));
        // The seam count stays at 1, so this small selection was summed without the worker.
        QCOMPARE(started.load(), 1);
    }
};

// QTEST_MAIN supplies main, creating the application object the widgets need and running every
// private slot as a test.
QTEST_MAIN(TestGridTotals)
#include "tst_gridtotals.moc"
