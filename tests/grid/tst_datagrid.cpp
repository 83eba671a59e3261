// The grid widget as a user drives it: filter row, navigator, bookmarks, deleting, keys.
#include "GridTestData.h"
#include "MessageBoxAnswer.h"

#include "db/Activity.h"
#include "db/AppError.h"
#include "grid/FilterHeader.h"
#include "grid/GridModel.h"
#include "grid/GridStyleSheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

using grid::DataGrid;

namespace {

struct Fixture {
    db::Dataset ds{QStringLiteral("dsTest")};
    grid::GridStyleSheet sheet = grid::devExpressStyleSheet();
    DataGrid grid;
    explicit Fixture(const grid::GridDataOptions &options = {}) {
        ds.openWith(sampleRows());
        grid.setStyleSheetDef(&sheet);
        grid.setDataset(&ds);
        grid.setColumns(sampleColumns());
        grid.setDataOptions(options);
        grid.resize(420, 300);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
    }
    grid::FilterHeader *header() { return static_cast<grid::FilterHeader *>(grid.view()->horizontalHeader()); }
    QToolButton *nav(const char *name) { return grid.findChild<QToolButton *>(QStringLiteral("nav_") + QLatin1String(name)); }
    QLineEdit *filter(const QString &field) { return header()->editor(field); }
};

QString enabledButtons(Fixture &f) {
    static const char *names[] = {"First", "Priorpage", "Prior", "Next", "Nextpage", "Last", "Insert", "Delete", "Edit",
                                  "Post", "Cancel", "Refresh", "Savebookmark", "Gotobookmark", "Filter"};
    QStringList on;
    for (const char *n : names) {
        QToolButton *b = f.nav(n);
        if (!b)
            return QStringLiteral("missing ") + QLatin1String(n);
        if (b->isEnabled())
            on << QLatin1String(n);
    }
    return on.join(QLatin1Char(' '));
}

} // namespace

class TestDataGrid : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Romanian, QLocale::Romania)); }
    void init() { db::clearLastReportedError(); }

    void filterEditorsStayOnTheirColumns_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("as laid out") << "none";
        QTest::newRow("column resized") << "resize";
        QTest::newRow("column moved") << "move";
        QTest::newRow("scrolled sideways") << "scroll";
        QTest::newRow("column hidden") << "hide";
        QTest::newRow("grid resized") << "grid";
    }
    void filterEditorsStayOnTheirColumns() {
        QFETCH(QString, change);
        Fixture f;
        QHeaderView *h = f.header();
        if (change == QLatin1String("resize"))
            h->resizeSection(0, 200);
        else if (change == QLatin1String("move"))
            h->moveSection(h->visualIndex(2), 0);
        else if (change == QLatin1String("scroll"))
            f.grid.view()->horizontalScrollBar()->setValue(150);
        else if (change == QLatin1String("hide"))
            h->setSectionHidden(1, true);
        else if (change == QLatin1String("grid"))
            f.grid.resize(700, 200);
        QCoreApplication::processEvents();
        for (int logical = 0; logical < h->count(); ++logical) {
            QLineEdit *e = f.filter(sampleColumns()[logical].fieldName);
            QVERIFY(e);
            if (h->isSectionHidden(logical)) {
                QVERIFY(!e->isVisible());
                continue;
            }
            QCOMPARE(e->x(), h->viewport()->x() + h->sectionViewportPosition(logical));
            QCOMPARE(e->width(), h->sectionSize(logical) - 1);
            QCOMPARE(e->y(), f.header()->sectionHeight());
        }
    }

    void rebuildsKeepColumnWidthsAndOrder() {
        Fixture f;
        QHeaderView *h = f.header();
        h->resizeSection(0, 211);
        h->moveSection(h->visualIndex(2), 0);
        f.grid.setFilterText(QStringLiteral("tip_doc"), QStringLiteral("FF"));
        f.grid.setGroupColumns({QStringLiteral("scv")});
        f.ds.openWith(sampleRows());
        QCOMPARE(h->sectionSize(0), 211);
        QCOMPARE(h->logicalIndex(0), 2);
        QCOMPARE(f.grid.shownColumns().first().fieldName, QStringLiteral("cant"));
        QCOMPARE(f.filter(QStringLiteral("tip_doc"))->text(), QStringLiteral("FF"));
    }

    void filterTypedAfterAColumnMoveFiltersThatColumn() {
        Fixture f;
        QHeaderView *h = f.header();
        h->moveSection(h->visualIndex(2), 0); // cant first
        f.filter(QStringLiteral("cant"))->setFocus();
        QTest::keyClicks(f.filter(QStringLiteral("cant")), QStringLiteral("12.5"));
        QCOMPARE(shownArticles(f.grid), QStringLiteral("Mere|Piersici_50%"));
        QCOMPARE(f.grid.filterText(QStringLiteral("cant")), QStringLiteral("12.5"));
    }

    void filterAppliesOnEveryChangeAndEscClears() {
        Fixture f;
        QLineEdit *e = f.filter(QStringLiteral("articol"));
        e->setFocus();
        QTest::keyClick(e, Qt::Key_M);
        QCOMPARE(shownArticles(f.grid), QString()); // "m" equals nothing
        QTest::keyClicks(e, QStringLiteral("ere"));
        QCOMPARE(shownArticles(f.grid), QStringLiteral("Mere"));
        QCOMPARE(f.grid.filterBarText(), QStringLiteral("(articol = 'mere')"));
        QCOMPARE(f.grid.navigatorInfo(), QStringLiteral("1 of 1"));
        QTest::keyClick(e, Qt::Key_Escape);
        QCOMPARE(e->text(), QString());
        QCOMPARE(shownArticles(f.grid), QStringLiteral("Mere|Pere|MERE verzi|Prune|-|Piersici_50%|00123|Caise"));
        QCOMPARE(f.grid.filterBarText(), QString());
    }

    void filterBarClearsTheFilter() {
        Fixture f;
        f.grid.setFilterText(QStringLiteral("tip_doc"), QStringLiteral("FF"));
        QCOMPARE(f.grid.filterBarText(), QStringLiteral("(tipDoc = 'FF')"));
        f.grid.findChild<QToolButton *>(QStringLiteral("filterBarClear"))->click();
        QCOMPARE(f.grid.filterBarText(), QString());
        QCOMPARE(f.filter(QStringLiteral("tip_doc"))->text(), QString());
        QCOMPARE(f.grid.shownRows().size(), 8);
    }

    void hintShowsWhileFilterRowIsEmptyAndUnfocused() {
        Fixture f;
        QWidget *hint = f.header()->findChild<QWidget *>(QStringLiteral("filterHint"));
        QVERIFY(hint && hint->isVisible());
        QTest::mouseClick(hint, Qt::LeftButton, {}, QPoint(5, hint->height() / 2));
        QVERIFY(!hint->isVisible());
        QVERIFY(f.filter(QStringLiteral("articol"))->hasFocus());
        f.grid.view()->setFocus();
        QVERIFY(hint->isVisible());
        f.grid.setFilterText(QStringLiteral("scv"), QStringLiteral("1"));
        QVERIFY(!hint->isVisible()); // a typed filter stays visible
    }

    void navigatorEnablesWhatCanAct_data() {
        QTest::addColumn<bool>("editing");
        QTest::addColumn<bool>("inserting");
        QTest::addColumn<bool>("deleting");
        QTest::addColumn<bool>("readOnlyDataset");
        QTest::addColumn<QString>("enabled");
        QTest::newRow("read-only grid") << false << false << false << false << "Next Nextpage Last Savebookmark Filter";
        QTest::newRow("grid defaults of an editable window")
            << true << true << true << false << "Next Nextpage Last Insert Delete Savebookmark Filter";
        QTest::newRow("read-only dataset") << true << true << true << true << "Next Nextpage Last Savebookmark Filter";
        QTest::newRow("deleting only") << false << false << true << false << "Next Nextpage Last Delete Savebookmark Filter";
    }
    void navigatorEnablesWhatCanAct() {
        QFETCH(bool, editing);
        QFETCH(bool, inserting);
        QFETCH(bool, deleting);
        QFETCH(bool, readOnlyDataset);
        QFETCH(QString, enabled);
        Fixture f(grid::GridDataOptions{editing, inserting, deleting, true});
        f.ds.setReadOnly(readOnlyDataset);
        f.grid.setDataOptions(grid::GridDataOptions{editing, inserting, deleting, true}); // re-evaluate
        QCOMPARE(enabledButtons(f), enabled);
    }

    void navigatorMovesAndShowsPosition() {
        Fixture f;
        QCOMPARE(f.grid.navigatorInfo(), QStringLiteral("1 of 8"));
        f.nav("Next")->click();
        QCOMPARE(f.ds.currentRow(), 1);
        QCOMPARE(f.grid.navigatorInfo(), QStringLiteral("2 of 8"));
        f.nav("Last")->click();
        QCOMPARE(f.ds.currentRow(), 7);
        QCOMPARE(f.grid.navigatorInfo(), QStringLiteral("8 of 8"));
        QCOMPARE(enabledButtons(f), QStringLiteral("First Priorpage Prior Savebookmark Filter"));
        f.nav("Prior")->click();
        QCOMPARE(f.ds.currentRow(), 6);
        f.nav("Priorpage")->click();
        QVERIFY(f.ds.currentRow() < 6);
        f.nav("First")->click();
        QCOMPARE(f.ds.currentRow(), 0);
        f.nav("Nextpage")->click();
        QVERIFY(f.ds.currentRow() > 0);
        f.nav("First")->click();
        f.grid.setFilterText(QStringLiteral("tip_doc"), QStringLiteral("AV"));
        QCOMPARE(f.grid.navigatorInfo(), QStringLiteral("1 of 3"));
        QCOMPARE(f.ds.currentRow(), 2); // the focused row was filtered out: the first shown one
        f.nav("Filter")->click();
        QVERIFY(f.header()->editors().contains(static_cast<grid::FilterEdit *>(QApplication::focusWidget())));
    }

    void datasetAndGridFollowEachOther() {
        Fixture f;
        f.ds.setCurrentRow(5);
        QCOMPARE(f.grid.view()->currentIndex().row(), 5);
        QCOMPARE(f.grid.focusedDatasetRow(), 5);
        f.grid.view()->setCurrentIndex(f.grid.view()->model()->index(3, 2));
        QCOMPARE(f.ds.currentRow(), 3);
        QCOMPARE(f.grid.navigatorInfo(), QStringLiteral("4 of 8"));
        f.grid.setGroupColumns({QStringLiteral("tip_doc")});
        f.ds.setCurrentRow(0); // inside a collapsed group: the group row is focused
        QCOMPARE(f.grid.focusedDatasetRow(), -1);
        f.grid.expandAllGroups();
        QCOMPARE(f.grid.focusedDatasetRow(), 0);
    }

    void bookmarkReturnsToItsRow() {
        Fixture f;
        QVERIFY(!f.nav("Gotobookmark")->isEnabled());
        f.ds.setCurrentRow(4);
        f.nav("Savebookmark")->click();
        QVERIFY(f.nav("Gotobookmark")->isEnabled());
        f.nav("Last")->click();
        f.ds.deleteRow(0); // rows before it move up; the bookmark moves with its row
        f.nav("Gotobookmark")->click();
        QCOMPARE(f.ds.currentRow(), 3);
        QCOMPARE(f.ds.rows().string(3, 1), QStringLiteral("FF"));
        QVERIFY(f.ds.rows().isNull(3, 0));
        f.ds.deleteRow(3);
        QVERIFY(!f.nav("Gotobookmark")->isEnabled()); // its row is gone
    }

    void deleteAsksFirst_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("left");
        QTest::newRow("Delete key, cancelled") << "key" << 1 << false << "Delete record?"
                                               << "Mere|Pere|MERE verzi|Prune|-|Piersici_50%|00123|Caise";
        QTest::newRow("Delete key, OK") << "key" << 1 << true << "Delete record?" << "Mere|MERE verzi|Prune|-|Piersici_50%|00123|Caise";
        QTest::newRow("Ctrl+Delete, OK") << "ctrl" << 1 << true << "Delete record?" << "Mere|MERE verzi|Prune|-|Piersici_50%|00123|Caise";
        QTest::newRow("navigator, two rows, OK") << "nav" << 2 << true << "Delete all selected records?"
                                                 << "Mere|Prune|-|Piersici_50%|00123|Caise";
        QTest::newRow("navigator, two rows, cancelled") << "nav" << 2 << false << "Delete all selected records?"
                                                        << "Mere|Pere|MERE verzi|Prune|-|Piersici_50%|00123|Caise";
    }
    void deleteAsksFirst() {
        QFETCH(QString, how);
        QFETCH(int, selected);
        QFETCH(bool, ok);
        QFETCH(QString, question);
        QFETCH(QString, left);
        Fixture f(grid::GridDataOptions{true, true, true, true});
        QTableView *v = f.grid.view();
        v->setFocus();
        v->selectionModel()->setCurrentIndex(v->model()->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        if (selected == 2)
            v->selectionModel()->select(v->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        MessageBoxAnswer answer(ok ? QMessageBox::Ok : QMessageBox::Cancel);
        if (how == QLatin1String("key"))
            QTest::keyClick(v, Qt::Key_Delete);
        else if (how == QLatin1String("ctrl"))
            QTest::keyClick(v, Qt::Key_Delete, Qt::ControlModifier);
        else
            f.nav("Delete")->click();
        QCOMPARE(answer.text(), question);
        QCOMPARE(shownArticles(f.grid), left);
        QCOMPARE(db::lastReportedError(), QString());
    }

    void deleteWithoutConfirmationAndNotWhereForbidden() {
        Fixture f(grid::GridDataOptions{false, false, true, false});
        QTest::keyClick(f.grid.view(), Qt::Key_Delete);
        QCOMPARE(f.ds.rowCount(), 7);
        f.grid.setDataOptions(grid::GridDataOptions{});
        QTest::keyClick(f.grid.view(), Qt::Key_Delete);
        QCOMPARE(f.ds.rowCount(), 7);
    }

    void insertPostAndCancel() {
        Fixture f(grid::GridDataOptions{true, true, true, true});
        QList<grid::GridColumn> cols = sampleColumns();
        cols[0].readOnly = false;
        f.grid.setColumns(cols);
        f.nav("Insert")->click();
        QCOMPARE(f.ds.state(), db::Dataset::State::Insert);
        QCOMPARE(f.grid.navigatorInfo(), QStringLiteral("9 of 9"));
        QVERIFY(f.nav("Post")->isEnabled() && f.nav("Cancel")->isEnabled());
        f.nav("Cancel")->click();
        QCOMPARE(f.ds.state(), db::Dataset::State::Browse);
        QCOMPARE(f.ds.rowCount(), 8);
        f.nav("Insert")->click();
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Gutui"));
        f.nav("Post")->click();
        QCOMPARE(f.ds.state(), db::Dataset::State::Browse);
        QCOMPARE(f.ds.rows().string(8, 0), QStringLiteral("Gutui"));
        QCOMPARE(db::lastReportedError(), QString());
    }

    void escDiscardsTheRowBeingInserted() {
        Fixture f(grid::GridDataOptions{true, true, true, true});
        f.grid.view()->setFocus();
        QTest::keyClick(f.grid.view(), Qt::Key_Insert);
        QCOMPARE(f.ds.state(), db::Dataset::State::Insert);
        f.grid.view()->setFocus();
        QTest::keyClick(f.grid.view(), Qt::Key_Escape);
        QCOMPARE(f.ds.state(), db::Dataset::State::Browse);
        QCOMPARE(f.ds.rowCount(), 8);
    }

    void enterMovesToTheNextCell() {
        Fixture f;
        QTableView *v = f.grid.view();
        v->setFocus();
        v->setCurrentIndex(v->model()->index(0, 5));
        QTest::keyClick(v, Qt::Key_Return);
        QCOMPARE(v->currentIndex(), v->model()->index(0, 5)); // off by default
        f.grid.setEnterMovesToNextCell(true);
        QTest::keyClick(v, Qt::Key_Return);
        QCOMPARE(v->currentIndex(), v->model()->index(0, 6));
        QTest::keyClick(v, Qt::Key_Enter);
        QCOMPARE(v->currentIndex(), v->model()->index(1, 0)); // past the last column: next row
        QCOMPARE(f.ds.currentRow(), 1);
    }

    void headerDroppedOnGroupBarGroups() {
        Fixture f;
        QWidget *bar = f.grid.findChild<QWidget *>(QStringLiteral("groupByBar"));
        QVERIFY(bar);
        auto drop = [&](const QString &field, QPoint at) {
            QMimeData mime;
            mime.setData(QString::fromLatin1(grid::FilterHeader::fieldMimeType), field.toUtf8());
            QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(bar, &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent ev(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(bar, &ev);
        };
        drop(QStringLiteral("tip_doc"), QPoint(10, 10));
        QCOMPARE(f.grid.groupColumns(), QStringList{QStringLiteral("tip_doc")});
        drop(QStringLiteral("discountabil"), QPoint(bar->width() - 5, 10));
        QCOMPARE(f.grid.groupColumns(), (QStringList{QStringLiteral("tip_doc"), QStringLiteral("discountabil")}));
        drop(QStringLiteral("discountabil"), QPoint(1, 10)); // dragged along the bar: now outermost
        QCOMPARE(f.grid.groupColumns(), (QStringList{QStringLiteral("discountabil"), QStringLiteral("tip_doc")}));
        QCOMPARE(shownArticles(f.grid), QStringLiteral("[discountabil : ]|[discountabil : False]|[discountabil : True]"));
    }

    void groupRowsExpandWithKeysAndClicks() {
        Fixture f;
        f.grid.setGroupColumns({QStringLiteral("tip_doc")});
        auto *v = f.grid.view();
        v->setFocus();
        v->setCurrentIndex(v->model()->index(1, 0)); // BC
        QTest::keyClick(v, Qt::Key_Right);
        QCOMPARE(shownArticles(f.grid), QStringLiteral("[tipDoc : AV]|[tipDoc : BC]|Piersici_50%|00123|[tipDoc : FF]"));
        QTest::keyClick(v, Qt::Key_Left);
        QCOMPARE(shownArticles(f.grid), QStringLiteral("[tipDoc : AV]|[tipDoc : BC]|[tipDoc : FF]"));
        const QRect row0 = v->visualRect(v->model()->index(0, 1));
        QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, row0.center());
        QCOMPARE(shownArticles(f.grid), QStringLiteral("[tipDoc : AV]|MERE verzi|Prune|Caise|[tipDoc : BC]|[tipDoc : FF]"));
    }

    void rowsPastTheMostShownReachTheViewInSteps() {
        // A refresh that brings more rows than the view ever held, landing on a row past the
        // first step: the grid must end on that row with every row in, input refused meanwhile.
        struct Refreshed : db::Dataset {
            using Dataset::Dataset;
            void replace(db::RowSet rows, qsizetype current) { replaceRows(std::move(rows), current); }
        };
        Refreshed ds(QStringLiteral("dsSteps"));
        ds.openWith(numberedRows(5));
        grid::GridStyleSheet sheet = grid::devExpressStyleSheet();
        DataGrid grid;
        grid.setStyleSheetDef(&sheet);
        grid.setDataset(&ds);
        grid.setColumns({{QStringLiteral("articol"), QString(), 120, true, true}, {QStringLiteral("scv"), QString(), 37, true, true}});
        grid.resize(300, 200);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        auto *model = grid.findChild<grid::GridModel *>();
        QVERIFY(model);
        model->setAnnounceStep(4);
        int steps = 0;
        bool refused = true;
        connect(model, &QAbstractItemModel::rowsInserted, this, [&] {
            ++steps;
            refused = refused && db::Activity::instance().isWaiting();
        });
        QTableView *v = grid.view();

        ds.replace(numberedRows(20), 17); // 5 at once, as many as the view held, then 4+4+4+3
        QCOMPARE(steps, 4);
        QVERIFY(refused);
        QVERIFY(!db::Activity::instance().isRunning());
        QCOMPARE(v->verticalHeader()->count(), 20);
        QCOMPARE(v->currentIndex().row(), 17);
        QCOMPARE(ds.currentRow(), qsizetype(17));
        QCOMPARE(v->model()->data(v->model()->index(19, 0)).toString(), QStringLiteral("A19"));

        steps = 0; // the view has held as many: in one go
        ds.replace(numberedRows(20), 3);
        QCOMPARE(steps, 0);
        QCOMPARE(v->currentIndex().row(), 3);
    }
};

QTEST_MAIN(TestDataGrid)
#include "tst_datagrid.moc"
