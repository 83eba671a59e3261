// Columns that fit their contents: a double-click on a header divider and "Fit all columns"
// make every shown value readable without cutting, however far down the longest one sits in a
// text column, with a cap for very long values. Frozen columns: in view whatever the sideways
// scrolling, with their filter cells and totals, and again after a new start (layout file).
#include "GridTestData.h"

#include "db/AppError.h"
#include "grid/ColumnFitter.h"
#include "grid/FilterHeader.h"
#include "grid/FrozenColumns.h"
#include "grid/GridLayoutFile.h"
#include "grid/GridModel.h"
#include "grid/GridTotals.h"
#include "grid/GridView.h"
#include "grid/TotalsFooter.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using grid::DataGrid;

namespace {

// `count` rows of (articol, cant, data_doc) with short values, and `longText` / `longNumber`
// at row `at`.
db::RowSet rowsWith(qsizetype count, qsizetype at, const QString &longText, double longNumber) {
    using db::FieldDef;
    db::RowSet rs({FieldDef::text(QStringLiteral("articol"), 4000), FieldDef::real(QStringLiteral("cant")),
                   FieldDef::date(QStringLiteral("data_doc"))});
    for (qsizetype r = 0; r < count; ++r) {
        rs.appendValue(0, r == at ? longText : QStringLiteral("A%1").arg(r % 50));
        rs.appendValue(1, r == at ? longNumber : double(r % 10));
        rs.appendValue(2, QDate(2025, 1, 1).addDays(r % 300));
        rs.finishRow();
    }
    rs.squeeze();
    return rs;
}

struct Fixture {
    db::Dataset ds{QStringLiteral("dsColumns")};
    DataGrid grid;
    explicit Fixture(db::RowSet rows) {
        ds.openWith(std::move(rows));
        grid.setDataset(&ds);
        grid.setColumns({{QStringLiteral("articol"), QString(), 40, true, true},
                         {QStringLiteral("cant"), QString(), 30, true, true},
                         {QStringLiteral("data_doc"), QStringLiteral("dataDoc"), 30, true, true}});
        grid.resize(900, 300);
        grid.show();
    }
    QHeaderView *header() { return grid.view()->horizontalHeader(); }
    grid::GridModel *model() { return static_cast<grid::GridModel *>(grid.view()->model()); }
    void doubleClickDivider(int logical) {
        QHeaderView *h = header();
        const QPoint at(h->sectionViewportPosition(logical) + h->sectionSize(logical) - 1,
                        static_cast<grid::FilterHeader *>(h)->sectionHeight() / 2);
        QTest::mouseDClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    // Whether the delegate would draw `text` whole in that column (it has width - 3 px).
    bool readable(int logical, const QString &text) {
        return grid.view()->fontMetrics().horizontalAdvance(text) <= header()->sectionSize(logical) - 3;
    }
};

} // namespace

class TestGridColumns : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Romanian, QLocale::Romania)); }
    void init() { db::clearLastReportedError(); }

    void doubleClickOnADividerFitsTheColumn_data() {
        QTest::addColumn<qsizetype>("rows");
        QTest::addColumn<qsizetype>("at");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("longText");
        QTest::addColumn<double>("longNumber");
        const QString name = QStringLiteral("Ciocolată neagră cu alune de pădure, cutie 24 x 100 g");
        QTest::newRow("a long text on a few rows") << qsizetype(20) << qsizetype(7) << 0 << name << 1.0;
        QTest::newRow("a long text far down a large result")
            << qsizetype(300000) << qsizetype(287123) << 0 << name << 1.0;
        QTest::newRow("a long number as shown (decimal comma)")
            << qsizetype(20) << qsizetype(19) << 1 << QString() << -123456789.125;
        QTest::newRow("dates") << qsizetype(20) << qsizetype(0) << 2 << QString() << 1.0;
    }
    void doubleClickOnADividerFitsTheColumn() {
        QFETCH(qsizetype, rows);
        QFETCH(qsizetype, at);
        QFETCH(int, column);
        QFETCH(QString, longText);
        QFETCH(double, longNumber);
        Fixture f(rowsWith(rows, at, longText, longNumber));
        QVERIFY(QTest::qWaitForWindowExposed(&f.grid));
        f.doubleClickDivider(column);
        const db::RowSet &rs = f.ds.rows();
        const QString field = f.model()->columns()[column].fieldName;
        const qsizetype last = std::min<qsizetype>(rows, 2000);
        for (qsizetype r = 0; r < last; ++r)
            QVERIFY2(f.readable(column, f.grid.displayText(r, field)), qPrintable(f.grid.displayText(r, field)));
        QVERIFY2(f.readable(column, f.grid.displayText(at, field)), qPrintable(f.grid.displayText(at, field)));
        QVERIFY(f.header()->sectionSize(column) <= grid::ColumnFitter::MaxWidth);
        // Not wider than the longest value needs (a few pixels for the header's own hint).
        const int needed = std::max(f.grid.view()->fontMetrics().horizontalAdvance(f.grid.displayText(at, field)) + 5,
                                    f.header()->sectionSizeHint(column));
        QVERIFY2(f.header()->sectionSize(column) <= needed + 12,
                 qPrintable(QStringLiteral("%1 > %2").arg(f.header()->sectionSize(column)).arg(needed)));
        Q_UNUSED(rs);
    }

    void veryLongValuesAreCapped() {
        Fixture f(rowsWith(10, 3, QString(3000, QLatin1Char('W')), 1.0));
        QVERIFY(QTest::qWaitForWindowExposed(&f.grid));
        f.doubleClickDivider(0);
        QCOMPARE(f.header()->sectionSize(0), grid::ColumnFitter::MaxWidth);
    }

    void fitAllColumnsFromTheHeaderMenu() {
        Fixture f(rowsWith(20, 5, QStringLiteral("Apă minerală carbogazoasă 6 x 2 L"), 98765.4321));
        QVERIFY(QTest::qWaitForWindowExposed(&f.grid));
        QAction *fit = f.grid.findChild<QAction *>(QStringLiteral("fitAllAction"));
        QVERIFY(fit);
        fit->trigger();
        for (int c = 0; c < 3; ++c) {
            const QString field = f.model()->columns()[c].fieldName;
            for (qsizetype r = 0; r < 20; ++r)
                QVERIFY2(f.readable(c, f.grid.displayText(r, field)), qPrintable(f.grid.displayText(r, field)));
        }
        // Fitted widths are the grid's widths: what the layout memory keeps.
        QCOMPARE(f.grid.shownColumns()[0].width, f.header()->sectionSize(0));
    }
};


namespace {

// The sample grid, narrow enough to scroll sideways, its columns wide.
struct FrozenFixture {
    db::Dataset ds{QStringLiteral("dsFrozen")};
    DataGrid grid;
    explicit FrozenFixture(const QString &layoutName = QString()) {
        ds.openWith(sampleRows());
        grid.setDataset(&ds);
        grid.setLayoutName(layoutName);
        QList<grid::GridColumn> columns = sampleColumns();
        for (grid::GridColumn &c : columns)
            c.width = 150;
        grid.setColumns(columns);
        grid.resize(500, 300);
        grid.show();
    }
    grid::FrozenColumns *frozen() { return grid.findChild<grid::FrozenColumns *>(); }
    QHeaderView *header() { return grid.view()->horizontalHeader(); }
    QScrollBar *sideways() { return grid.view()->horizontalScrollBar(); }
    int logical(const QString &field) {
        return static_cast<grid::GridModel *>(grid.view()->model())->modelColumnOf(field);
    }
    // Where column `field` of row 0 shows, in grid coordinates, and whether a person sees it:
    // on the frozen view when frozen, else on the rows where no frozen column covers it.
    QRect shownCell(const QString &field) {
        const int c = logical(field);
        QTableView *v = grid.view();
        grid::GridView *f = frozen()->view();
        if (f->isVisible() && !f->horizontalHeader()->isSectionHidden(c)) {
            const QRect r = f->visualRect(f->model()->index(0, c));
            return QRect(f->viewport()->mapTo(&grid, r.topLeft()), r.size());
        }
        QRect r = v->visualRect(v->model()->index(0, c));
        r = QRect(v->viewport()->mapTo(&grid, r.topLeft()), r.size());
        const QRect vp(v->viewport()->mapTo(&grid, QPoint(0, 0)), v->viewport()->size());
        const int left = std::max({r.left(), vp.left(), f->isVisible() ? f->mapTo(&grid, QPoint(f->width(), 0)).x() : 0});
        const int right = std::min(r.right(), vp.right());
        return right < left ? QRect() : QRect(left, r.top(), right - left + 1, r.height());
    }
};

} // namespace

class TestGridFrozenColumns : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Romanian, QLocale::Romania)); }

    void frozenColumnsStayInViewScrolledSideways_data() {
        QTest::addColumn<QString>("through");
        QTest::addColumn<QStringList>("frozen");
        QTest::newRow("the first column") << "articol" << QStringList{QStringLiteral("articol")};
        QTest::newRow("the first two") << "tip_doc" << QStringList{QStringLiteral("articol"), QStringLiteral("tip_doc")};
    }
    void frozenColumnsStayInViewScrolledSideways() {
        QFETCH(QString, through);
        QFETCH(QStringList, frozen);
        FrozenFixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.grid));
        const QMap<QString, QRect> before = [&] {
            QMap<QString, QRect> m;
            for (const QString &field : frozen)
                m.insert(field, f.shownCell(field));
            return m;
        }();
        f.frozen()->freezeThrough(through);
        QCoreApplication::processEvents();
        f.sideways()->setValue(f.sideways()->maximum());
        QCoreApplication::processEvents();
        QVERIFY(f.sideways()->value() > 0);
        for (const QString &field : frozen)
            QCOMPARE(f.shownCell(field), before.value(field));
        // The last column is in view beside them, whole.
        const QRect last = f.shownCell(QStringLiteral("obs"));
        QCOMPARE(last.width(), f.header()->sectionSize(f.logical(QStringLiteral("obs"))));
        // A column scrolled away is not drawn over by nor drawn under the frozen ones in view.
        QVERIFY(f.shownCell(QStringLiteral("cant")).width() < 150);

        // Unfreeze: all columns scroll again.
        f.frozen()->freezeThrough(QString());
        QCoreApplication::processEvents();
        QVERIFY(!f.frozen()->view()->isVisible());
        QVERIFY(f.shownCell(frozen.first()).width() < 150);
    }

    // The frozen view is the same rows: current cell and selection shared, a click there moves
    // the current cell without scrolling the rest back; its filter cell filters.
    void frozenColumnsShareCurrentCellAndFilter() {
        FrozenFixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.grid));
        f.frozen()->freezeThrough(QStringLiteral("articol"));
        QCoreApplication::processEvents();
        QCOMPARE(f.frozen()->view()->selectionModel(), f.grid.view()->selectionModel());
        f.sideways()->setValue(f.sideways()->maximum());
        const int scrolled = f.sideways()->value();
        grid::GridView *fv = f.frozen()->view();
        QTest::mouseClick(fv->viewport(), Qt::LeftButton, Qt::NoModifier, fv->visualRect(fv->model()->index(2, 0)).center());
        QCOMPARE(f.grid.focusedDatasetRow(), qsizetype(2));
        QCOMPARE(f.sideways()->value(), scrolled);

        auto *frozenHeader = f.frozen()->header();
        QLineEdit *cell = frozenHeader->editor(QStringLiteral("articol"));
        QVERIFY(cell && cell->isVisible());
        cell->setFocus();
        QTest::keyClicks(cell, QStringLiteral("mere"));
        QCOMPARE(f.grid.filterText(QStringLiteral("articol")), QStringLiteral("mere"));
        QCOMPARE(static_cast<grid::FilterHeader *>(f.header())->editor(QStringLiteral("articol"))->text(), QStringLiteral("mere"));
        QCOMPARE(shownArticles(f.grid), QStringLiteral("Mere"));
        f.grid.clearFilter();
        QCOMPARE(cell->text(), QString());
    }

    // A group row's expander drawn by the frozen view opens and closes the group.
    void groupRowsOpenFromTheFrozenColumns() {
        FrozenFixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.grid));
        f.grid.setGroupColumns({QStringLiteral("tip_doc")});
        f.frozen()->freezeThrough(QStringLiteral("articol"));
        QCoreApplication::processEvents();
        auto *model = static_cast<grid::GridModel *>(f.grid.view()->model());
        QCOMPARE(model->rowCount(), 3); // AV, BC, FF, closed
        grid::GridView *fv = f.frozen()->view();
        QTest::mouseClick(fv->viewport(), Qt::LeftButton, Qt::NoModifier, fv->expanderRect(0).center());
        QVERIFY(model->isExpanded(model->groupNodeAt(0)));
        QCOMPARE(model->rowCount(), 3 + 3); // AV's three records
    }

    // A frozen column's total stays under it; the others' pass under it.
    void totalsFollowFrozenColumns() {
        FrozenFixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.grid));
        f.grid.findChild<grid::GridTotals *>()->setKinds({{QStringLiteral("cant"), cells::ColumnTotals::Kind::Sum},
                                                          {QStringLiteral("scv"), cells::ColumnTotals::Kind::Sum}});
        f.header()->moveSection(f.header()->visualIndex(f.logical(QStringLiteral("cant"))), 0);
        f.frozen()->freezeThrough(QStringLiteral("cant"));
        QCoreApplication::processEvents();
        auto *footer = f.grid.findChild<grid::TotalsFooter *>();
        QLabel *cant = footer->cell(f.logical(QStringLiteral("cant")));
        QVERIFY(cant && cant->isVisible());
        const QRect before = cant->geometry();
        f.sideways()->setValue(f.sideways()->maximum());
        QCoreApplication::processEvents();
        QCOMPARE(cant->geometry(), before);
        QLabel *scv = footer->cell(f.logical(QStringLiteral("scv")));
        QVERIFY(!scv->isVisible() || scv->geometry().left() >= before.right());
    }

    // Kept with the layout, written only when set, and back after a new start.
    void frozenColumnsAreKeptWithTheLayout() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("grids.json"));
        grid::GridLayoutFile::setPath(path);
        grid::GridLayoutFile::setUser(QStringLiteral("ana"));
        {
            FrozenFixture f(QStringLiteral("w.grid"));
            f.header()->resizeSection(0, 180);
            f.grid.saveLayout();
            {
                // closed again before the next save: Windows does not replace a file held open
                QFile file(path);
                QVERIFY(file.open(QIODevice::ReadOnly));
                QVERIFY(!file.readAll().contains("frozenThrough")); // nothing frozen: as before
            }
            f.frozen()->freezeThrough(QStringLiteral("tip_doc"));
            f.grid.saveLayout();
        }
        {
            FrozenFixture f(QStringLiteral("w.grid"));
            QVERIFY(QTest::qWaitForWindowExposed(&f.grid));
            QCOMPARE(f.frozen()->frozenThrough(), QStringLiteral("tip_doc"));
            QCOMPARE(f.frozen()->frozenCount(), 2);
            QVERIFY(f.frozen()->view()->isVisible());
            f.grid.resetLayout();
            QCOMPARE(f.frozen()->frozenThrough(), QString());
        }
        grid::GridLayoutFile::setPath(QString());
    }
};

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    int status = 0;
    {
        TestGridColumns t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        TestGridFrozenColumns t;
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}

#include "tst_gridcolumns.moc"
