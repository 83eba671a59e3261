// Find in a grid: the text as cells show it (numbers and dates in a Romanian locale), whole or
// part of a cell, one column or all, wrapping round, groups opened on the way, the filter left
// alone, Esc; and over a large result, keys typed into the find box one by one while the
// matches are counted beside the window.
#include "GridTestData.h"
#include "SlowTypist.h"

#include "db/Activity.h"
#include "db/AppError.h"
#include "grid/FindBar.h"
#include "grid/GridFinder.h"
#include "grid/GridModel.h"
#include "ui/OperationUi.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QThread>
#include <QtTest>

using grid::DataGrid;
using grid::FindBar;

namespace {

// Each test gets its own grid over the sample rows, or over the rows and columns passed in. The
// grid is shown and activated so that the key clicks in `openFind` and in the tests reach it.
struct Fixture {
    db::Dataset ds{QStringLiteral("dsSample")};
    DataGrid grid;
    explicit Fixture(db::RowSet rows = sampleRows(), QList<grid::GridColumn> columns = sampleColumns()) {
        ds.openWith(std::move(rows));
        grid.setDataset(&ds);
        grid.setColumns(columns);
        grid.resize(700, 300);
        grid.show();
        grid.activateWindow();
    }
    // The cast takes it as given that the view's model is a `GridModel`, which is how the other
    // tests use it.
    grid::GridModel *model() { return static_cast<grid::GridModel *>(grid.view()->model()); }
    FindBar *bar() { return grid.findChild<FindBar *>(QStringLiteral("findBar")); }
    void setCurrent(qsizetype datasetRow, const QString &field) {
        // The dataset row and field name become view coordinates through the model, so tests can
        // name cells by their dataset row even when grouping or filtering has moved rows in the
        // view.
        const QModelIndex idx = model()->index(model()->viewRowOfDatasetRow(datasetRow), model()->modelColumnOf(field));
        grid.view()->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect);
    }
    // "row:field" of the current cell.
    QString current() {
        const QModelIndex idx = grid.view()->currentIndex();
        // The row part is the dataset row from `focusedDatasetRow`, not the view row, so expected
        // strings such as "7:articol" hold even while groups shift view rows. The field is looked
        // up from the model column.
        return QStringLiteral("%1:%2").arg(grid.focusedDatasetRow()).arg(sampleColumnsField(idx.column()));
    }
    // `QList::value` gives a default column for an index out of range, so an invalid current index
    // yields an empty field name instead of a crash.
    QString sampleColumnsField(int column) { return model()->columns().value(column).fieldName; }
    // Counting tests use this as their end condition: nothing is running and nothing is waiting in
    // the shared activity.
    bool settled() const {
        const db::Activity &a = db::Activity::instance();
        return !a.isRunning() && !a.isWaiting();
    }
    // Ctrl+F in the rows, as a person opens the bar.
    bool openFind() {
        // It returns false instead of failing inside, so each caller wraps it in `QVERIFY` and the
        // failure is reported at the test.
        if (!QTest::qWaitForWindowActive(&grid))
            return false;
        grid.view()->setFocus();
        QTest::keyClick(grid.view(), Qt::Key_F, Qt::ControlModifier);
        // It succeeds only if the bar is visible and its text box holds the focus; later
        // `keyClicks` go to that box.
        return bar()->isVisible() && QApplication::focusWidget() == bar()->textBox();
    }
    void enter(Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(bar()->textBox(), Qt::Key_Return, m); }
};

} // namespace

class TestGridFind : public QObject {
    Q_OBJECT
private slots:
    // The expected texts rely on this locale: "12,5" with a decimal comma and dates such as
    // "31.12.2024".
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::Romanian, QLocale::Romania));
        ui::installOperationUi();
    }
    void init() { db::clearLastReportedError(); }
    // The count seam is a static hook, so it is cleared after every test, failed or not. Otherwise
    // a slowed count would carry over into the next test.
    void cleanup() { grid::GridFinder::setCountSeam({}); }

    // Enter from the first cell, once per match and once more: the cells visited, then back to
    // the first (wrapping round).
    void findsTheTextAsShown_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("wholeCell");
        QTest::addColumn<QString>("column"); // "this column": the current cell's; "" all columns
        QTest::addColumn<QString>("visited");
        QTest::addColumn<QString>("count"); // after the last move
        QTest::newRow("part of a text, letter case ignored") << "mere" << false << "" << "0:articol|2:articol" << "2 of 2";
        QTest::newRow("whole cell") << "mere" << true << "" << "0:articol" << "1 of 1";
        QTest::newRow("a number with its decimal comma") << "12,5" << false << "" << "0:cant|5:cant" << "2 of 2";
        // The cell shows "12,5" under the Romanian locale, so the same number typed with a point
        // finds nothing.
        QTest::newRow("a decimal point is not what the cell shows") << "12.5" << false << "" << "" << "No matches";
        QTest::newRow("a negative number") << "-7" << true << "" << "6:cant" << "1 of 1";
        QTest::newRow("a number's digits inside a text") << "123" << false << "" << "6:articol" << "1 of 1";
        QTest::newRow("part of a date") << "17.04" << false << "" << "0:data_doc|2:data_doc" << "2 of 2";
        QTest::newRow("a whole date") << "31.12.2024" << true << "" << "6:data_doc" << "1 of 1";
        QTest::newRow("a Boolean in this column") << "true" << true << "discountabil"
                                                  << "0:discountabil|2:discountabil|5:discountabil|7:discountabil"
                                                  << "4 of 4";
        QTest::newRow("this column only") << "1" << false << "scv" << "0:scv" << "1 of 1";
        // Visits go row by row and left to right inside a row: row 6 has "00123" in articol and
        // then "31.12.2024" in data_doc.
        QTest::newRow("all columns, row by row, left to right")
            << "12" << false << "" << "0:cant|2:cant|5:cant|6:articol|6:data_doc" << "5 of 5";
        QTest::newRow("a multi-line text by its first line") << "prima" << false << "" << "0:obs" << "1 of 1";
        // Only the first line of a multi-line cell is shown; "linie" lies in a later line of that
        // cell, so it is not found.
        QTest::newRow("what the first line hides") << "linie" << false << "" << "" << "No matches";
        // "_" and "%" are matched literally here, not as filter wildcards, so only "Piersici_50%"
        // matches.
        QTest::newRow("filter pattern characters are plain text") << "_50%" << false << "" << "5:articol" << "1 of 1";
    }
    void findsTheTextAsShown() {
        QFETCH(QString, text);
        QFETCH(bool, wholeCell);
        QFETCH(QString, column);
        QFETCH(QString, visited);
        QFETCH(QString, count);
        Fixture f;
        // Every case starts at row 0. In "this column" cases the start is in the searched column,
        // so the first Enter can land on the start cell itself, as in "0:discountabil".
        f.setCurrent(0, column.isEmpty() ? QStringLiteral("articol") : column);
        QVERIFY(f.openFind());
        // Index 1 of findMatch means whole cell and index 0 means part of a cell. For findScope, 1
        // means this column and 0 means all columns.
        f.bar()->findChild<QComboBox *>(QStringLiteral("findMatch"))->setCurrentIndex(wholeCell ? 1 : 0);
        f.bar()->findChild<QComboBox *>(QStringLiteral("findScope"))->setCurrentIndex(column.isEmpty() ? 0 : 1);
        QTest::keyClicks(f.bar()->textBox(), text);
        const QStringList expected = visited.isEmpty() ? QStringList() : visited.split(QLatin1Char('|'));
        QStringList seen;
        // Enter is pressed exactly once per expected visit. The extra Enter below checks the wrap
        // back to the first match; with no match the current cell stays where it started.
        for (int i = 0; i < expected.size(); ++i) {
            f.enter();
            seen << f.current();
        }
        QCOMPARE(seen.join(QLatin1Char('|')), visited);
        QCOMPARE(f.bar()->countText(), count);
        f.enter();
        QCOMPARE(f.current(), expected.isEmpty() ? QStringLiteral("0:%1").arg(column.isEmpty() ? QStringLiteral("articol") : column)
                                                 : expected.first());
        QCOMPARE(f.grid.filterText(QStringLiteral("articol")), QString());
        QCOMPARE(db::lastReportedError(), QString());
    }

    void previousGoesBackAndWraps_data() {
        QTest::addColumn<bool>("f3");
        QTest::newRow("Shift+Enter in the box") << false;
        QTest::newRow("Shift+F3") << true;
    }
    // Going back from 0:articol, no match comes earlier, so the first step wraps to the last
    // match, 5:cant ("2 of 2"). The next step reaches 0:cant ("1 of 2") and the third wraps again.
    void previousGoesBackAndWraps() {
        QFETCH(bool, f3);
        Fixture f;
        f.setCurrent(0, QStringLiteral("articol"));
        QVERIFY(f.openFind());
        QTest::keyClicks(f.bar()->textBox(), QStringLiteral("12,5"));
        QStringList seen;
        for (int i = 0; i < 3; ++i) {
            if (f3)
                QTest::keyClick(f.bar()->textBox(), Qt::Key_F3, Qt::ShiftModifier);
            else
                f.enter(Qt::ShiftModifier);
            seen << f.current() + QLatin1Char('=') + f.bar()->countText();
        }
        QCOMPARE(seen.join(QLatin1Char('|')), QStringLiteral("5:cant=2 of 2|0:cant=1 of 2|5:cant=2 of 2"));
    }

    // F3 in the rows (the bar open or not) moves on with the text last searched.
    void f3FromTheRows() {
        Fixture f;
        f.setCurrent(0, QStringLiteral("articol"));
        QVERIFY(f.openFind());
        // "av" matches only the tip_doc value AV, in rows 2, 3 and 7. Rows 0 and 1 hold FF, so the
        // first Enter lands on 2:tip_doc and F3 in the rows goes on to row 3, "2 of 3".
        QTest::keyClicks(f.bar()->textBox(), QStringLiteral("av"));
        f.enter();
        QCOMPARE(f.current(), QStringLiteral("2:tip_doc"));
        f.grid.view()->setFocus();
        QTest::keyClick(f.grid.view(), Qt::Key_F3);
        QCOMPARE(f.current(), QStringLiteral("3:tip_doc"));
        QCOMPARE(f.bar()->countText(), QStringLiteral("2 of 3"));
    }

    void matchInACollapsedGroupOpensIt() {
        Fixture f;
        f.grid.setGroupColumns({QStringLiteral("tip_doc")});
        QVERIFY(f.openFind());
        QTest::keyClicks(f.bar()->textBox(), QStringLiteral("caise"));
        // After grouping, every group starts collapsed, so row 7 ("Caise", type AV) has no view
        // row until the match opens its group.
        QCOMPARE(f.model()->viewRowOfDatasetRow(7), -1); // inside a collapsed group
        f.enter();
        QCOMPARE(f.grid.focusedDatasetRow(), qsizetype(7));
        QVERIFY(f.model()->viewRowOfDatasetRow(7) >= 0);
        QCOMPARE(f.grid.view()->currentIndex().row(), f.model()->viewRowOfDatasetRow(7));
        QCOMPARE(f.bar()->countText(), QStringLiteral("1 of 1"));
    }

    void escClosesAndLeavesTheCurrentCell() {
        Fixture f;
        f.setCurrent(0, QStringLiteral("articol"));
        QVERIFY(f.openFind());
        QTest::keyClicks(f.bar()->textBox(), QStringLiteral("pere"));
        f.enter();
        QCOMPARE(f.current(), QStringLiteral("1:articol"));
        QTest::keyClick(f.bar()->textBox(), Qt::Key_Escape);
        QVERIFY(!f.bar()->isVisible());
        QCOMPARE(f.current(), QStringLiteral("1:articol"));
        QCOMPARE(QApplication::focusWidget(), f.grid.view());
        QVERIFY(f.grid.filterBarText().isEmpty());
    }

    // The matches are among the rows the filter shows; a new filter counts them again and find
    // leaves the filter as it is.
    void countsFollowTheFilter() {
        Fixture f;
        f.grid.setFilterText(QStringLiteral("tip_doc"), QStringLiteral("FF"));
        f.setCurrent(0, QStringLiteral("articol"));
        QVERIFY(f.openFind());
        QTest::keyClicks(f.bar()->textBox(), QStringLiteral("mere"));
        f.enter();
        QCOMPARE(f.bar()->countText(), QStringLiteral("1 of 1"));
        f.grid.setFilterText(QStringLiteral("tip_doc"), QString());
        QTRY_COMPARE(f.bar()->countText(), QStringLiteral("1 of 2"));
        f.enter();
        QCOMPARE(f.current(), QStringLiteral("2:articol"));
        QCOMPARE(f.grid.filterText(QStringLiteral("tip_doc")), QString());
        // A record count of 8 confirms the filter really is empty, not just its text.
        QCOMPARE(f.model()->recordCount(), qsizetype(8));
    }

    // Over a large result: keys typed into the find box one by one, 10 ms apart, while each
    // count is slowed on purpose so that keys certainly arrive during one. Every key reaches
    // the box, a count superseded by newer text is dropped, and the count that stays is the
    // last text's; then Enter, F3 and Shift+F3 answer from it.
    void typingIntoTheFindBoxWhileCounting() {
        Fixture f(largeRows(), {{QStringLiteral("articol"), QString(), 120, true, true},
                                {QStringLiteral("tip_doc"), QString(), 40, true, true},
                                {QStringLiteral("scv"), QString(), 60, true, true}});
        f.setCurrent(0, QStringLiteral("articol"));
        QVERIFY(f.openFind());
        std::atomic<int> started{0};
        // The seam runs once per count and takes about 60 ms, so keys typed 10 ms apart arrive
        // during it. `stop.check()` between sleeps is where a count made stale by newer text can
        // be cut short.
        grid::GridFinder::setCountSeam([&](const cells::LayoutStop &stop) {
            // The counter is atomic because the seam may run on a thread other than the one that
            // reads `started`.
            ++started;
            for (int i = 0; i < 60; ++i) {
                stop.check();
                QThread::msleep(1);
            }
        });
        const QString typed = QStringLiteral("articol 00017");
        // `typeSlowly` returns how many keys arrived while work ran; the check below makes sure it
        // is not zero, so the test cannot pass without a key landing during a count.
        const int duringWork = qeltest::typeSlowly(typed, 10);
        // "Articol 00017" is in every row r with r % 1000 == 17, which is 300 of the 300000 rows:
        // 17, 1017, …, 299017.
        QTRY_VERIFY_WITH_TIMEOUT(f.settled() && f.bar()->countText() == QLatin1String("300 matches"), 30000);
        QVERIFY2(duringWork > 0, "no key arrived while a count ran: the test proves nothing");
        QVERIFY(started > 1);
        QCOMPARE(f.bar()->textBox()->text(), typed);

        f.enter();
        // The first Enter from 0:articol lands on row 17. F3 goes to 1017, and two Shift+F3 go
        // back to 17 and then wrap to 299017, "300 of 300".
        QCOMPARE(f.current(), QStringLiteral("17:articol"));
        QCOMPARE(f.bar()->countText(), QStringLiteral("1 of 300"));
        QTest::keyClick(f.bar()->textBox(), Qt::Key_F3);
        QCOMPARE(f.current(), QStringLiteral("1017:articol"));
        QCOMPARE(f.bar()->countText(), QStringLiteral("2 of 300"));
        QTest::keyClick(f.bar()->textBox(), Qt::Key_F3, Qt::ShiftModifier);
        QTest::keyClick(f.bar()->textBox(), Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(f.current(), QStringLiteral("299017:articol"));
        QCOMPARE(f.bar()->countText(), QStringLiteral("300 of 300"));
        QCOMPARE(db::lastReportedError(), QString());
    }

    // Enter typed before the count is in moves as soon as it is.
    void enterDuringTheCountMovesWhenItIsIn() {
        Fixture f(largeRows(), {{QStringLiteral("articol"), QString(), 120, true, true}});
        f.setCurrent(0, QStringLiteral("articol"));
        QVERIFY(f.openFind());
        grid::GridFinder::setCountSeam([](const cells::LayoutStop &stop) {
            for (int i = 0; i < 100; ++i) {
                stop.check();
                QThread::msleep(1);
            }
        });
        // "\r" is Enter typed straight after the text, while the 100 ms count is still running.
        // "00999" matches rows 999, 1999, …, so once the count is in, the move goes to the first
        // of the 300, row 999.
        qeltest::typeSlowly(QStringLiteral("00999\r"), 10);
        QTRY_VERIFY_WITH_TIMEOUT(f.settled(), 30000);
        QCOMPARE(f.current(), QStringLiteral("999:articol"));
        QCOMPARE(f.bar()->countText(), QStringLiteral("1 of 300"));
    }

private:
    // "Articol 00000" .. "Articol 00999" over and over.
    static db::RowSet largeRows() {
        db::RowSet rs({db::FieldDef::text(QStringLiteral("articol"), 40), db::FieldDef::text(QStringLiteral("tip_doc"), 7),
                       db::FieldDef::integer(QStringLiteral("scv"))});
        for (int r = 0; r < 300000; ++r) {
            rs.appendValue(0, QStringLiteral("Articol %1").arg(r % 1000, 5, 10, QLatin1Char('0')));
            rs.appendValue(1, r % 3 == 0 ? QStringLiteral("FF") : QStringLiteral("AV"));
            rs.appendValue(2, r);
            rs.finishRow();
        }
        return rs;
    }
};

QTEST_MAIN(TestGridFind)
#include "tst_gridfind.moc"
