// The grid as a screen reader reads it: through QAccessible, the interface the readers use.
#include "GridTestData.h"

#include "grid/FilterHeader.h"
#include "grid/FindBar.h"
#include "grid/GridModel.h"
#include "grid/GridTotals.h"
#include "grid/SelectionSummary.h"
#include "grid/TotalsFooter.h"
#include "grid/GridStyleSheet.h"
#include "grid/GridView.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <set>

using grid::DataGrid;

namespace {

enum class Setup { Empty, FilteredToNothing, Grouped, Reordered, MillionRows };

QList<grid::GridColumn> numberedColumns() {
    return {{QStringLiteral("articol"), QStringLiteral("Articol"), 120, true, true},
            {QStringLiteral("scv"), QStringLiteral("Nr"), 60, true, true}};
}

QAccessibleTableInterface *tableOf(QTableView *view) {
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(view);
    return iface ? iface->tableInterface() : nullptr;
}

// A row's cells as the reader gets them, in the columns' own order, joined by "|".
QString readRow(QAccessibleTableInterface *table, int row) {
    QStringList cells;
    for (int c = 0; c < table->columnCount(); ++c) {
        QAccessibleInterface *cell = table->cellAt(row, c);
        cells << (cell ? cell->text(QAccessible::Name) : QStringLiteral("<none>"));
    }
    return cells.join(QLatin1Char('|'));
}

QString readCaptions(QAccessibleTableInterface *table) {
    // (a cell's columnHeaderCells() would hand out header cells nobody owns)
    QStringList captions;
    for (int c = 0; c < table->columnCount(); ++c)
        captions << table->columnDescription(c);
    return captions.join(QLatin1Char('|'));
}

// A model that remembers which rows were asked for.
class CountingModel : public grid::GridModel {
public:
    mutable std::set<int> rowsRead;
    QVariant data(const QModelIndex &index, int role) const override {
        rowsRead.insert(index.row());
        return GridModel::data(index, role);
    }
};

} // namespace

class TestGridAccessibility : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Romanian, QLocale::Romania)); }

    void readsCellsCaptionsAndTheFocusedCell_data() {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("captions");
        QTest::addColumn<QString>("firstRow");
        QTest::addColumn<QString>("lastRow");
        const QString sampleCaptions = QStringLiteral("articol|tipDoc|cant|scv|dataDoc|discountabil|obs");
        QTest::newRow("empty grid") << Setup::Empty << 0 << QString() << QString() << QString();
        QTest::newRow("filtered to nothing") << Setup::FilteredToNothing << 0 << QString() << QString() << QString();
        // a group row is painted as one caption: every one of its cells reads as that caption
        QTest::newRow("grouped") << Setup::Grouped << 3 << sampleCaptions
                                 << QStringLiteral("tipDoc : AV|tipDoc : AV|tipDoc : AV|tipDoc : AV|tipDoc : AV|tipDoc : AV|tipDoc : AV")
                                 << QStringLiteral("tipDoc : FF|tipDoc : FF|tipDoc : FF|tipDoc : FF|tipDoc : FF|tipDoc : FF|tipDoc : FF");
        // shown text: the date and numbers as the user's locale writes them, a memo's first line
        QTest::newRow("columns moved") << Setup::Reordered << 8 << sampleCaptions
                                       << QStringLiteral("Mere|FF|12,5|1|17.04.2025|True|prima\u2026")
                                       << QStringLiteral("Caise|AV|1000000|7|02.01.2025|True|");
        QTest::newRow("a million rows") << Setup::MillionRows << 1000000 << QStringLiteral("Articol|Nr")
                                        << QStringLiteral("A0|0") << QStringLiteral("A999999|999999");
    }

    void readsCellsCaptionsAndTheFocusedCell() {
        QFETCH(Setup, setup);
        QFETCH(int, rows);
        QFETCH(QString, captions);
        QFETCH(QString, firstRow);
        QFETCH(QString, lastRow);

        db::Dataset ds(QStringLiteral("dsTest"));
        const grid::GridStyleSheet sheet = grid::devExpressStyleSheet();
        DataGrid grid;
        grid.setStyleSheetDef(&sheet);
        const bool numbered = setup == Setup::Empty || setup == Setup::MillionRows;
        ds.openWith(numbered ? numberedRows(setup == Setup::Empty ? 0 : 1000000) : sampleRows());
        grid.setDataset(&ds);
        grid.setColumns(numbered ? numberedColumns() : sampleColumns());
        if (setup == Setup::FilteredToNothing)
            grid.setFilterText(QStringLiteral("articol"), QStringLiteral("no such article"));
        if (setup == Setup::Grouped)
            grid.setGroupColumns({QStringLiteral("tip_doc")});
        if (setup == Setup::Reordered) // the reader keeps to the columns' own order
            grid.view()->horizontalHeader()->moveSection(4, 0);
        grid.resize(500, 300);
        grid.show();
        QVERIFY(QTest::qWaitForWindowActive(&grid));
        grid.view()->setFocus();
        QTRY_VERIFY(grid.view()->hasFocus());

        QAccessibleTableInterface *table = tableOf(grid.view());
        QVERIFY(table);
        QCOMPARE(table->rowCount(), rows);
        QCOMPARE(grid.view()->currentIndex().isValid(), rows > 0);
        QAccessibleInterface *focused = QAccessible::queryAccessibleInterface(grid.view())->focusChild();
        if (rows == 0) {
            QVERIFY(!focused);
            return;
        }
        QCOMPARE(readCaptions(table), captions);
        QCOMPARE(readRow(table, 0), firstRow);
        QCOMPARE(readRow(table, rows - 1), lastRow);
        QVERIFY(focused);
        const QModelIndex current = grid.view()->currentIndex();
        QCOMPARE(focused->text(QAccessible::Name), table->cellAt(current.row(), current.column())->text(QAccessible::Name));
        QVERIFY(!focused->text(QAccessible::Name).isEmpty());
    }

    // However it lost its current cell, a grid that gets the focus has one again; and rows that
    // arrive while it has the focus bring one.
    void focusedGridAlwaysHasACurrentCell() {
        db::Dataset ds(QStringLiteral("dsTest"));
        DataGrid grid;
        grid.setDataset(&ds);
        grid.setColumns(sampleColumns());
        grid.view()->horizontalHeader()->hideSection(0);
        grid.show();
        QVERIFY(QTest::qWaitForWindowActive(&grid));
        grid.view()->setFocus();
        QTRY_VERIFY(grid.view()->hasFocus());
        QVERIFY(!grid.view()->currentIndex().isValid()); // nothing to be current in

        ds.openWith(sampleRows());
        QVERIFY(grid.view()->currentIndex().isValid());

        grid.view()->clearFocus();
        grid.view()->selectionModel()->clearCurrentIndex();
        grid.setFilterText(QStringLiteral("articol"), QStringLiteral("no such article"));
        grid.setFilterText(QStringLiteral("articol"), QString());
        grid.view()->selectionModel()->clearCurrentIndex();
        grid.view()->setFocus(Qt::MouseFocusReason); // a click gets no current cell from the table view
        QTRY_VERIFY(grid.view()->hasFocus());
        const QModelIndex current = grid.view()->currentIndex();
        QVERIFY(current.isValid());
        QCOMPARE(current.column(), 1); // the first column shown
        QVERIFY(QAccessible::queryAccessibleInterface(grid.view())->focusChild());
    }

    // The footer's cells and the selection line as a reader finds them: under the grid, each
    // footer cell named by caption, kind and value (saying when it is still being computed), the
    // line named by what it shows, both read as static text and gone from the tree when hidden.
    void readsTotalsAndTheSelectionLine() {
        db::Dataset ds(QStringLiteral("dsTest"));
        ds.openWith(sampleRows());
        DataGrid grid;
        grid.setDataset(&ds);
        grid.setColumns(sampleColumns());
        grid.resize(700, 300);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        auto *totals = grid.findChild<grid::GridTotals *>();
        totals->setKind(QStringLiteral("cant"), cells::ColumnTotals::Kind::Sum);
        totals->setKind(QStringLiteral("articol"), cells::ColumnTotals::Kind::Count);
        QTRY_VERIFY(!totals->isComputing());

        // every named static text under the grid's accessible tree
        std::function<void(QAccessibleInterface *, QStringList &)> walk = [&](QAccessibleInterface *i, QStringList &out) {
            if (!i || i->state().invisible)
                return;
            if (i->role() == QAccessible::StaticText && !i->text(QAccessible::Name).isEmpty())
                out << i->text(QAccessible::Name);
            for (int c = 0; c < i->childCount(); ++c)
                walk(i->child(c), out);
        };
        QStringList read;
        walk(QAccessible::queryAccessibleInterface(&grid), read);
        QVERIFY2(read.contains(QStringLiteral("articol, Count, 7")), qPrintable(read.join(u'|')));
        QVERIFY2(read.contains(QStringLiteral("cant, Sum, ") + grid.findChild<grid::TotalsFooter *>()->cell(2)->text()),
                 qPrintable(read.join(u'|')));
        QVERIFY(!std::any_of(read.begin(), read.end(), [](const QString &t) { return t.startsWith(u"Selection"); }));

        grid.view()->selectionModel()->select(QItemSelection(grid.view()->model()->index(0, 2), grid.view()->model()->index(1, 2)),
                                              QItemSelectionModel::ClearAndSelect);
        auto *line = grid.findChild<grid::SelectionSummary *>();
        QTRY_VERIFY(line->isVisible());
        QAccessibleInterface *said = QAccessible::queryAccessibleInterface(line);
        QCOMPARE(said->role(), QAccessible::StaticText);
        QCOMPARE(said->text(QAccessible::Name), QStringLiteral("Selection: ") + line->text());
        QVERIFY(line->text().startsWith(u"Sum: "));
        read.clear();
        walk(QAccessible::queryAccessibleInterface(&grid), read);
        QVERIFY(read.contains(said->text(QAccessible::Name)));
    }

    // A reader reading the first and last of a million rows costs two rows, not a million.
    void readingFarRowsDoesNotWalkTheOthers() {
        db::Dataset ds(QStringLiteral("dsTest"));
        ds.openWith(numberedRows(1000000));
        CountingModel model;
        model.setDataset(&ds);
        model.setColumns(numberedColumns());
        grid::GridView view;
        view.setGridModel(&model);
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setFocus();
        QCoreApplication::processEvents();

        QAccessibleTableInterface *table = tableOf(&view);
        QVERIFY(table);
        model.rowsRead.clear();
        QCOMPARE(readRow(table, 0), QStringLiteral("A0|0"));
        QCOMPARE(readRow(table, 999999), QStringLiteral("A999999|999999"));
        QCOMPARE(table->rowCount(), 1000000);
        QCOMPARE(model.rowsRead, (std::set<int>{0, 999999}));
    }

    // What is typed into a filter cell or the find box is read out by the box itself, under a
    // name saying which; the find bar's count is read as it changes.
    void typedFiltersAndFindAreReadable_data() {
        QTest::addColumn<QString>("box"); // a filter cell's field, or "find"
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed");
        QTest::newRow("a filter cell") << "tip_doc" << "Filter tipDoc" << "FF";
        QTest::newRow("a filter cell after a column move") << "cant" << "Filter cant" << "12,5";
        QTest::newRow("the find box") << "find" << "Find" << "mere";
    }
    void typedFiltersAndFindAreReadable() {
        QFETCH(QString, box);
        QFETCH(QString, name);
        QFETCH(QString, typed);
        db::Dataset ds(QStringLiteral("dsTest"));
        ds.openWith(sampleRows());
        DataGrid grid;
        grid.setDataset(&ds);
        grid.setColumns(sampleColumns());
        grid.view()->horizontalHeader()->moveSection(2, 0);
        grid.show();
        QVERIFY(QTest::qWaitForWindowActive(&grid));
        auto *bar = grid.findChild<grid::FindBar *>(QStringLiteral("findBar"));
        QLineEdit *edit = nullptr;
        if (box == QLatin1String("find")) {
            grid.view()->setFocus();
            QTest::keyClick(grid.view(), Qt::Key_F, Qt::ControlModifier);
            edit = bar->textBox();
        } else {
            edit = static_cast<grid::FilterHeader *>(grid.view()->horizontalHeader())->editor(box);
            edit->setFocus();
        }
        QTRY_COMPARE(QApplication::focusWidget(), edit);
        QTest::keyClicks(edit, typed);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(edit);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::EditableText);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QCOMPARE(iface->text(QAccessible::Value), typed);
        if (box == QLatin1String("find")) {
            QTest::keyClick(edit, Qt::Key_Return);
            QAccessibleInterface *count = QAccessible::queryAccessibleInterface(bar->findChild<QLabel *>(QStringLiteral("findCount")));
            QVERIFY(count);
            QCOMPARE(count->text(QAccessible::Name), QStringLiteral("1 of 2"));
        }
    }
};

QTEST_MAIN(TestGridAccessibility)
#include "tst_gridaccessibility.moc"
