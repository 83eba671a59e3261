// The company fixture's discount distribution view, against the hand-checked sample in
// tests/fixtures/company_sales_sample.sql (its header lists every expected figure).
//
// The report windows only show what the view computes, so a wrong share, a duplicated line or
// a column type the program cannot read would show up here first. The windows' own behaviour
// (periods, order, export) is tested with the windows.

#include "TestDb.h"

#include "db/Query.h"
#include "reports/u_fPretMediu.h"
#include "reports/u_fRepartizareDiscount.h"

#include <QtTest>

#include <cmath>

namespace {

const QStringList kFixtures = {QStringLiteral("directory.sql"), QStringLiteral("company_login.sql"),
                               QStringLiteral("company_sales.sql"), QStringLiteral("company_sales_sample.sql")};

// A report's statement as the program sends it: the window design's lines joined as its query
// joins them, the named parameters turned into $1, $2, ... in order of first appearance.
db::ParsedStatement statementOf(const reports::PeriodReportDesign &design) {
    return db::parseParameters(design.sql.join(QLatin1Char('\n')));
}

QString distributionStatement() { return statementOf(TfRepartizareDiscount::design()).text; }
QString averageStatement() { return statementOf(TfPretMediu::design()).text; }

// ($1, $2): the period's start and end, as both statements number them.
const QList<QVariant> kMarch2024 = {QStringLiteral("2024-03-01"), QStringLiteral("2024-03-31")};

// Cells separated by " | ", NULL as "NULL". Numbers are compared by value (see sameRow), so
// "-15.5" in an expectation matches "-15.50" from the server.
QString rowText(const QStringList &row) {
    QStringList cells;
    for (const QString &c : row)
        cells.append(c.isNull() ? QStringLiteral("NULL") : c);
    return cells.join(QStringLiteral(" | "));
}

bool sameCell(const QString &actual, const QString &expected) {
    bool okA = false, okE = false;
    const double a = actual.toDouble(&okA);
    const double e = expected.toDouble(&okE);
    if (okA && okE)
        return std::fabs(a - e) < 1e-9;
    return actual == expected;
}

bool sameRow(const QString &actual, const QString &expected) {
    const QStringList a = actual.split(QStringLiteral(" | "));
    const QStringList e = expected.split(QStringLiteral(" | "));
    if (a.size() != e.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (!sameCell(a[i], e[i]))
            return false;
    return true;
}

} // namespace

class TestView : public QObject {
    Q_OBJECT

    QString m_db;

private slots:
    void initTestCase() {
        QEL_REQUIRE_TEST_SERVERS();
        const QStringList period = {QStringLiteral("pDataIncep"), QStringLiteral("pDataSf")};
        QCOMPARE(statementOf(TfRepartizareDiscount::design()).names, period);
        QCOMPARE(statementOf(TfPretMediu::design()).names, period);
        m_db = TestDb::createDatabase(QStringLiteral("view"), kFixtures);
    }

    void givesOneRowPerArticleLineOfThePeriod() {
        QStringList keys;
        for (const QStringList &row : TestDb::query(m_db, distributionStatement(), kMarch2024))
            keys.append(QStringList{row[0], row[1], row[2], row[8]}.join(QLatin1Char(' ')));
        // The 667 lines (A-0101 scv 3 and 5, ...) give no rows; 29 Feb and 1 Apr are outside.
        const QStringList expected = {
            QStringLiteral("2024-03-01 FACT A-0101 1"), QStringLiteral("2024-03-01 FACT A-0101 2"),
            QStringLiteral("2024-03-01 FACT A-0101 4"), QStringLiteral("2024-03-15 BF 0042 1"),
            QStringLiteral("2024-03-15 BF 0042 2"),     QStringLiteral("2024-03-15 FACT A-0102 1"),
            QStringLiteral("2024-03-15 FACT A-0102 2"), QStringLiteral("2024-03-15 FACT A-0102 3"),
            QStringLiteral("2024-03-20 FACT A-0104 1"), QStringLiteral("2024-03-31 FACT A-0105 1"),
        };
        QCOMPARE(keys, expected);
    }

    // Columns 4 to 19 of one line: the invoice's discount and discountable totals with their
    // detail, the percentage, the line, and its share, the recomputed total, net value and price.
    void distributesTheInvoiceDiscount_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("number");
        QTest::addColumn<int>("scv");
        QTest::addColumn<QString>("expected");

        const QString a0101 = QStringLiteral("-15.50 | -10.00; -5.50 | 69.97 | 14.97; 55.00 | 22.15 | ");
        QTest::newRow("two discount lines, share of the first article")
            << "2024-03-01" << "A-0101" << 1
            << a0101 + "1 | Apa minerala Borsec 2L | 3 | 4.99 | 707 | 14.97 | t | -3.32 | -15.50 | 11.65 | 3.8833";
        QTest::newRow("two discount lines, share of the second article")
            << "2024-03-01" << "A-0101" << 2
            << a0101 + "2 | Cafea Jacobs Kronung 250g | 2 | 27.50 | 707 | 55.00 | t | -12.18 | -15.50 | 42.82 | 21.41";
        QTest::newRow("line not discountable takes no share")
            << "2024-03-01" << "A-0101" << 4
            << a0101 + "4 | Ciocolata Milka 100g | 4 | 6.50 | 707 | 26.00 | f | NULL | -15.50 | NULL | NULL";
        QTest::newRow("invoice without discount lines")
            << "2024-03-15" << "0042" << 1
            << "0 | NULL | 27.50 | 27.50 | NULL | 1 | Cafea Jacobs Kronung 250g | 1 | 27.50 | 707 | 27.50 | t | NULL | NULL | NULL | NULL";
        QTest::newRow("service line of an invoice without discount")
            << "2024-03-15" << "0042" << 2
            << "0 | NULL | 27.50 | 27.50 | NULL | 2 | Transport marfa | 1 | 15.00 | 704 | 15.00 | f | NULL | NULL | NULL | NULL";
        const QString a0102 = QStringLiteral("-1.00 | -1.00 | 30.00 | 10.00; 10.00; 10.00 | 3.33 | ");
        QTest::newRow("thirds rounded to the cent, a cent lost in the recomputed total")
            << "2024-03-15" << "A-0102" << 3
            << a0102 + "3 | Ulei Floriol 1L | 1 | 10.00 | 707 | 10.00 | t | -0.33 | -0.99 | 9.67 | 9.67";
        QTest::newRow("net price of a line of two")
            << "2024-03-15" << "A-0102" << 2
            << a0102 + "2 | Zahar Margaritar 1kg | 2 | 5.00 | 707 | 10.00 | t | -0.33 | -0.99 | 9.67 | 4.835";
        QTest::newRow("discount on an analytic 667 account with nothing discountable")
            << "2024-03-20" << "A-0104" << 1
            << "-6.50 | -6.50 | 0 | NULL | NULL | 1 | Ciocolata Milka 100g | 10 | 6.50 | 707 | 65.00 | f | NULL | NULL | NULL | NULL";
        QTest::newRow("a return without discount")
            << "2024-03-31" << "A-0105" << 1
            << "0 | NULL | -10.00 | -10.00 | NULL | 1 | Zahar Margaritar 1kg | -2 | 5.00 | 707 | -10.00 | t | NULL | NULL | NULL | NULL";
        QTest::newRow("discountable lines cancelling out under a discount: no division by zero")
            << "2024-04-15" << "A-0107" << 2
            << "-0.50 | -0.50 | 0 | 5.00; -5.00 | NULL | 2 | Zahar Margaritar 1kg | -1 | 5.00 | 707 | -5.00 | t | NULL | NULL | NULL | NULL";
    }

    void distributesTheInvoiceDiscount() {
        QFETCH(QString, date);
        QFETCH(QString, number);
        QFETCH(int, scv);
        QFETCH(QString, expected);
        const QList<QStringList> rows = TestDb::query(
            m_db,
            QStringLiteral("select val_discount_667, poz_val_discount_667, val_articol_discountabil,"
                           " poz_val_articol_discountabil, proc_discount, scv, articol, cant, pret, conts_venit,"
                           " val_poz, este_articol_discountabil, val_discount, val_discount_667_rec, val_net, pret_net"
                           " from view_tarno_rep_disc_doc_poz where data_doc = $1 and nr_doc = $2 and scv = $3"),
            {date, number, scv});
        QCOMPARE(rows.size(), 1);
        const QString actual = rowText(rows.first());
        QVERIFY2(sameRow(actual, expected), qPrintable(QStringLiteral("\n actual:   %1\n expected: %2").arg(actual, expected)));
    }

    void averagesTheDiscountableArticles() {
        QStringList actual;
        for (const QStringList &row : TestDb::query(m_db, averageStatement(), kMarch2024))
            actual.append(rowText(row));
        // Milka and Transport are not discountable; Zahar sums to 0 (sold, then returned); Jacobs'
        // line on the receipt has no net value and counts its line value.
        const QStringList expected = {
            QStringLiteral("Apa minerala Borsec 2L | 5 | 24.97 | 21.32 | 4.994 | 4.264 | 2024-03-01 | 2024-03-31"),
            QStringLiteral("Cafea Jacobs Kronung 250g | 3 | 82.50 | 70.32 | 27.50 | 23.44 | 2024-03-01 | 2024-03-31"),
            QStringLiteral("Ulei Floriol 1L | 1 | 10.00 | 9.67 | 10.00 | 9.67 | 2024-03-01 | 2024-03-31"),
            QStringLiteral("Zahar Margaritar 1kg | 0 | 0.00 | -0.33 | NULL | NULL | 2024-03-01 | 2024-03-31"),
        };
        QCOMPARE(actual.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY2(sameRow(actual[i], expected[i]),
                     qPrintable(QStringLiteral("\n actual:   %1\n expected: %2").arg(actual[i], expected[i])));
    }

    // The program reads text(n) as varchar, long text as text, floating-point as numeric or
    // double precision; a view column of another type fails the report with a type mismatch.
    void declaresTheTypesTheReportsRead() {
        QStringList actual;
        const auto rows = TestDb::query(
            m_db, QStringLiteral("select attname, case when atttypid = 'numeric'::regtype then 'numeric'"
                                 " else format_type(atttypid, atttypmod) end"
                                 " from pg_attribute where attrelid = 'view_tarno_rep_disc_doc_poz'::regclass"
                                 " and attnum > 0 and not attisdropped order by attnum"));
        for (const QStringList &row : rows)
            actual.append(row.join(QLatin1Char(' ')));
        const QStringList expected = {
            QStringLiteral("data_doc date"),
            QStringLiteral("tip_doc character varying(7)"),
            QStringLiteral("nr_doc character varying(15)"),
            QStringLiteral("val_discount_667 numeric"),
            QStringLiteral("poz_val_discount_667 text"),
            QStringLiteral("val_articol_discountabil numeric"),
            QStringLiteral("poz_val_articol_discountabil text"),
            QStringLiteral("proc_discount numeric"),
            QStringLiteral("scv integer"),
            QStringLiteral("articol character varying(200)"),
            QStringLiteral("cant numeric"),
            QStringLiteral("pret numeric"),
            QStringLiteral("conts_venit character varying(7)"),
            QStringLiteral("val_poz numeric"),
            QStringLiteral("este_articol_discountabil boolean"),
            QStringLiteral("val_discount numeric"),
            QStringLiteral("val_discount_667_rec numeric"),
            QStringLiteral("val_net numeric"),
            QStringLiteral("pret_net numeric"),
        };
        QCOMPARE(actual, expected);
    }

    // No parameter types are sent: the server must infer both dates from the statement, and the
    // period columns and sums must come back as types the declared columns accept.
    void reportStatementsInferTheirTypes_data() {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("discount distribution")
            << distributionStatement()
            << QStringList{QStringLiteral("parameters {date,date}"), QStringLiteral("scv integer"),
                           QStringLiteral("articol character varying"), QStringLiteral("val_net numeric"),
                           QStringLiteral("data_incep date"),
                           QStringLiteral("data_sf date")};
        QTest::newRow("weighted average price")
            << averageStatement()
            << QStringList{QStringLiteral("parameters {date,date}"), QStringLiteral("articol character varying"),
                           QStringLiteral("cant_per numeric"), QStringLiteral("val_poz_per numeric"),
                           QStringLiteral("val_poz_net_per numeric"), QStringLiteral("pret_mediu_per numeric"),
                           QStringLiteral("pret_net_mediu_per numeric"), QStringLiteral("data_incep date"),
                           QStringLiteral("data_sf date")};
    }

    void reportStatementsInferTheirTypes() {
        QFETCH(QString, statement);
        QFETCH(QStringList, expected);
        const QString db = TestDb::createDatabase(QStringLiteral("view_types"), kFixtures);
        // One session: the prepared statement and what it tells live only there.
        TestDb::exec(db, QStringLiteral("prepare report as ") + statement +
                             QStringLiteral("create table report_parameters as select parameter_types::text as t"
                                            " from pg_prepared_statements where name = 'report';"
                                            "create table report_result as execute report('2024-03-01', '2024-03-31');"));
        QStringList actual{QStringLiteral("parameters ") +
                           TestDb::scalar(db, QStringLiteral("select t from report_parameters"))};
        const QStringList wanted = {QStringLiteral("scv"), QStringLiteral("val_net"), QStringLiteral("articol"),
                                    QStringLiteral("cant_per"), QStringLiteral("val_poz_per"),
                                    QStringLiteral("val_poz_net_per"), QStringLiteral("pret_mediu_per"),
                                    QStringLiteral("pret_net_mediu_per"), QStringLiteral("data_incep"),
                                    QStringLiteral("data_sf")};
        const auto rows = TestDb::query(db, QStringLiteral("select attname, atttypid::regtype::text from pg_attribute"
                                                           " where attrelid = 'report_result'::regclass and attnum > 0"
                                                           " order by attnum"));
        for (const QStringList &row : rows)
            if (wanted.contains(row[0]))
                actual.append(row.join(QLatin1Char(' ')));
        QCOMPARE(actual, expected);
    }

    // The list of discountable articles may lack its primary key (a unique index only, or no key
    // at all, so a name twice or a NULL name). Neither may duplicate a line nor leave
    // este_articol_discountabil NULL (the average price report filters on it).
    void discountableListWithoutKey_data() {
        QTest::addColumn<QString>("change");
        const QString dropKey = QStringLiteral("alter table articol_discountabil drop constraint articol_discountabil_pkey;");
        QTest::newRow("unique index only")
            << dropKey + "create unique index articol_discountabil_uk on articol_discountabil (articol_discountabil);";
        QTest::newRow("no key, a name listed twice")
            << dropKey + "insert into articol_discountabil values ('Apa minerala Borsec 2L'), ('Ulei Floriol 1L');";
        QTest::newRow("no key, a NULL name")
            << dropKey + "alter table articol_discountabil alter column articol_discountabil drop not null;"
                         "insert into articol_discountabil values (null);";
    }

    void discountableListWithoutKey() {
        QFETCH(QString, change);
        const QString db = TestDb::createDatabase(QStringLiteral("view_list"), kFixtures);
        TestDb::exec(db, change);
        auto rowsOf = [](const QString &database) {
            QStringList rows;
            for (const QStringList &row : TestDb::query(database, distributionStatement(), kMarch2024))
                rows.append(rowText(row));
            return rows;
        };
        const QStringList actual = rowsOf(db);
        QCOMPARE(actual, rowsOf(m_db));
        for (const QString &row : actual)
            QVERIFY2(row.split(QStringLiteral(" | "))[14] != QLatin1String("NULL"), qPrintable(row));
    }
};

QTEST_GUILESS_MAIN(TestView)
#include "tst_view.moc"
