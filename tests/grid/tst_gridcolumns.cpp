// Columns that fit their contents: a double-click on a header divider and "Fit all columns"
// make every shown value readable without cutting, however far down the longest one sits in a
// text column, with a cap for very long values.
#include "GridTestData.h"

#include "db/AppError.h"
#include "grid/ColumnFitter.h"
#include "grid/FilterHeader.h"
#include "grid/GridModel.h"

#include <QAction>
#include <QHeaderView>
#include <QTableView>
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

QTEST_MAIN(TestGridColumns)
#include "tst_gridcolumns.moc"
