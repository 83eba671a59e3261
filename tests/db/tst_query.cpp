/*
 * Runs Query against a test database, created once per test case from a directory script, with a
 * fresh Connection built before each test function and deleted after it. The tests cover how
 * server result types map to FieldType and text, checks of declared columns, reads of NULLs and
 * odd floats, the passing of parameters, the cancelling of a failed open, refresh keeping the
 * current row, key columns found from the catalog, and the exact statements that post and
 * deleteRow send. They read those statements back from the server log after a TestDb log mark.
 * Several tests drop and recreate their own tables in the shared database before querying them.
 */
#include "MessageOf.h"
#include "TestDb.h"

#include "db/Connection.h"
#include "db/Query.h"

#include <QScopeGuard>
#include <QtTest>

#include <ctime>

using db::AppError;
using db::Connection;
using db::FieldDef;
using db::FieldType;
using db::Query;

// Registering the two types lets QTest use them as data columns and QFETCH read them back.
Q_DECLARE_METATYPE(db::FieldType)
Q_DECLARE_METATYPE(db::FieldDefs)

namespace {

// The held rows as one text, one line a row, cells joined by '|'.
QString rowsText(const Query &q) {
    // A NULL cell prints as NULL so it stays distinct from empty text, which is what asString
    // gives for it.
    QStringList lines;
    for (qsizetype r = 0; r < q.rows().rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < q.rows().columnCount(); ++c)
            cells.append(q.rows().isNull(r, c) ? QStringLiteral("NULL") : q.rows().asString(r, c));
        lines.append(cells.join(QLatin1Char('|')));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Test functions that take their own tables start with a drop-if-exists, so a row left behind by
// an earlier test or a failed run does not change their result.
class TestQuery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void mapsResultTypes_data();
    void mapsResultTypes();
    void checksDeclaredColumns_data();
    void checksDeclaredColumns();
    void declaredFlagsLandOnTheirColumns();
    void readsNullAsEmptyTextAndZero();
    void rowCountIsZeroWhenClosed();
    void integerReadsOfFloatsStayDefined_data();
    void integerReadsOfFloatsStayDefined();
    void sendsUserTextOnlyAsParameters_data();
    void sendsUserTextOnlyAsParameters();
    void letsTheServerInferParameterTypes();
    void failedOpenCancelsAndLeavesConnectionUsable();
    void holdsBigResults();

    void refreshKeepsCurrentRow_data();
    void refreshKeepsCurrentRow();
    void refreshOrOpenRunsTheStatementOnce();
    void failedRefreshKeepsRows();

    void keyColumnsFollowTheCatalog_data();
    void keyColumnsFollowTheCatalog();
    void insertSendsTheExactStatement_data();
    void insertSendsTheExactStatement();
    void deleteSendsTheExactStatement_data();
    void deleteSendsTheExactStatement();
    void deleteOfSeveralRowsIsUndone();
    void refusedInsertStaysPending();
    void insertOfRequiredNullSendsNothing();

private:
    // Name of the database made in initTestCase; TestDb uses it to run setup statements and to
    // read the log.
    QString m_db;
    // Owned by the test: init creates it and cleanup deletes it, so a connection left in a bad
    // state by one test function does not reach the next.
    Connection *m_con = nullptr;
};

void TestQuery::initTestCase() {
    QEL_REQUIRE_TEST_SERVERS();
    // The database is made once for the whole test case, so the data from directory.sql is shared
    // by every test function.
    m_db = TestDb::createDatabase(QStringLiteral("query"), {QStringLiteral("directory.sql")});
}

void TestQuery::init() { m_con = new Connection(QStringLiteral("conQel"), TestDb::settingsFor(m_db)); }

void TestQuery::cleanup() {
    delete m_con;
    m_con = nullptr;
}

// The text column is what fieldAsString returns for the single value v.
void TestQuery::mapsResultTypes_data() {
    QTest::addColumn<QString>("expr");
    QTest::addColumn<FieldType>("type");
    QTest::addColumn<QString>("text");
    QTest::newRow("varchar") << "'abc'::varchar(10)" << FieldType::WideString << "abc";
    // The text of char(n) keeps its trailing spaces: 'ab' in a char(4) reads as ab followed by two
    // spaces.
    QTest::newRow("char keeps its padding") << "'ab'::char(4)" << FieldType::WideString << "ab  ";
    QTest::newRow("name") << "'abc'::name" << FieldType::WideString << "abc";
    QTest::newRow("text") << "'ăîșț 😀'::text" << FieldType::WideMemo << "ăîșț 😀";
    QTest::newRow("int2") << "(-7)::int2" << FieldType::Integer << "-7";
    QTest::newRow("int4") << "2147483647" << FieldType::Integer << "2147483647";
    // This value is 2^53 + 1, which a double cannot hold exactly, so the exact text shows that
    // int8 is kept as a 64-bit integer.
    QTest::newRow("int8") << "9007199254740993::int8" << FieldType::LargeInt << "9007199254740993";
    QTest::newRow("float4") << "1.5::float4" << FieldType::Float << "1.5";
    QTest::newRow("float8") << "0.1::float8" << FieldType::Float << "0.1";
    QTest::newRow("numeric read as a double") << "12.345::numeric(10,3)" << FieldType::Float << "12.345";
    // numeric values are converted to double: beyond its range they become infinities, and below
    // it they become zero.
    QTest::newRow("numeric above a double's range") << "1e400::numeric" << FieldType::Float << "inf";
    QTest::newRow("negative numeric above a double's range") << "-1e400::numeric" << FieldType::Float << "-inf";
    QTest::newRow("numeric below a double's range") << "1e-400::numeric" << FieldType::Float << "0";
    QTest::newRow("negative numeric below a double's range") << "-1e-400::numeric" << FieldType::Float << "0"; // -0 as text
    // Booleans read as True or False, with a capital first letter.
    QTest::newRow("bool") << "true" << FieldType::Boolean << "True";
    QTest::newRow("date") << "date '2024-02-29'" << FieldType::Date << "2024-02-29";
    // The display text stops at whole seconds, so the .25 is not shown even though it is held.
    QTest::newRow("timestamp") << "timestamp '2024-02-29 13:14:15.25'" << FieldType::DateTime << "2024-02-29 13:14:15";
    QTest::newRow("timestamptz") << "timestamptz '2024-02-29 13:14:15+00'" << FieldType::DateTime << "2024-02-29 13:14:15";
    // The test's local time zone (Europe/Bucharest) skips this hour.
    QTest::newRow("timestamp in a daylight-saving gap") << "timestamp '2025-03-30 03:30:00'" << FieldType::DateTime
                                                        << "2025-03-30 03:30:00";
    // Types with no mapping are kept as the server's text, with the type Unknown.
    QTest::newRow("other types held as text") << "'{\"a\": 1}'::jsonb" << FieldType::Unknown << "{\"a\": 1}";
}

// For dates and times it also sends the read value back as a parameter and asks the server whether
// it equals the original expression.
void TestQuery::mapsResultTypes() {
    QFETCH(QString, expr);
    QFETCH(FieldType, type);
    QFETCH(QString, text);
    TestDb::exec(m_db, QStringLiteral("set timezone = 'UTC'"));
    // A local time zone with daylight saving, whatever the machine's.
    const QByteArray zoneBefore = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    auto restoreZone = qScopeGuard([&] {
        if (hadZone)
            qputenv("TZ", zoneBefore);
        else
            qunsetenv("TZ");
        tzset();
    });
    // The wall-clock time of the gap row does not exist in this zone, so this checks that the
    // value is held as the server sent it.
    qputenv("TZ", "Europe/Bucharest");
    tzset();
    Query q(QStringLiteral("dsTest"), m_con);
    q.setSql({QStringLiteral("select ") + expr + QStringLiteral(" as v")});
    q.open();
    QCOMPARE(q.rows().field(0).type, type);
    QCOMPARE(q.fieldAsString(u"v"), text);
    // A date or time read back goes to the server as the same value.
    if (type == FieldType::Date || type == FieldType::DateTime) {
        Query back(QStringLiteral("dsBack"), m_con);
        // Both sides are cast to timestamp, so a date compares as midnight of its day and a
        // timestamptz as its time in the session zone.
        back.setSql({QStringLiteral("select (:p)::timestamp = (") + expr + QStringLiteral(")::timestamp as same")});
        // The held QVariant is passed, not its text, so the way ParamBuffers formats it is what
        // the server compares.
        back.setParam(QStringLiteral("p"), q.rows().value(0, 0));
        back.open();
        QCOMPARE(back.fieldAsString(u"same"), QStringLiteral("True"));
    }
}

// <no error> is the text expected from messageOf when open throws nothing; the isOpen check below
// relies on the same text.
void TestQuery::checksDeclaredColumns_data() {
    QTest::addColumn<QString>("select");
    QTest::addColumn<db::FieldDefs>("declared");
    QTest::addColumn<QString>("expected");
    QTest::newRow("all present, extra columns ignored")
        << "select 'x'::varchar(5) as a, 1 as b, 'y'::text as extra"
        << db::FieldDefs{FieldDef::text("a", 5), FieldDef::integer("b")} << "<no error>";
    // Only the type is compared for text columns: a declared length of 5 accepts a varchar(500).
    QTest::newRow("text lengths are not compared") << "select 'x'::varchar(500) as a"
                                                   << db::FieldDefs{FieldDef::text("a", 5)} << "<no error>";
    QTest::newRow("names match without letter case") << "select 1 as \"Nume\""
                                                     << db::FieldDefs{FieldDef::integer("nume")} << "<no error>";
    QTest::newRow("missing column") << "select 1 as a" << db::FieldDefs{FieldDef::integer("a"), FieldDef::memo("ip")}
                                    << "dsTest: Field 'ip' not found";
    // A declared text(n) is WideString and does not accept an unbounded text, which maps to
    // WideMemo.
    QTest::newRow("text(n) over a long text") << "select 'x'::text as a" << db::FieldDefs{FieldDef::text("a", 20)}
                                              << "dsTest: Type mismatch for field 'a', expecting: WideString actual: WideMemo";
    QTest::newRow("integer over int8") << "select 1::int8 as port" << db::FieldDefs{FieldDef::integer("port")}
                                       << "dsTest: Type mismatch for field 'port', expecting: Integer actual: LargeInt";
    QTest::newRow("integer over text") << "select '5432'::text as port" << db::FieldDefs{FieldDef::integer("port")}
                                       << "dsTest: Type mismatch for field 'port', expecting: Integer actual: WideMemo";
    QTest::newRow("date over timestamp") << "select now()::timestamp as d" << db::FieldDefs{FieldDef::date("d")}
                                         << "dsTest: Type mismatch for field 'd', expecting: Date actual: DateTime";
    QTest::newRow("Boolean over integer") << "select 1 as activ" << db::FieldDefs{FieldDef::boolean("activ")}
                                          << "dsTest: Type mismatch for field 'activ', expecting: Boolean actual: Integer";
    // Declared float accepts numeric, because numeric is read as Float.
    QTest::newRow("float over numeric is fine") << "select 1.5::numeric as n" << db::FieldDefs{FieldDef::real("n")}
                                                << "<no error>";
    // The check uses the result's column list, so it runs even when no row comes back.
    QTest::newRow("checked on an empty result too")
        << "select 1 as a where false" << db::FieldDefs{FieldDef::integer("b")} << "dsTest: Field 'b' not found";
    QTest::newRow("a statement without result has no columns")
        << "set datestyle = 'ISO'" << db::FieldDefs{FieldDef::integer("a")} << "dsTest: Field 'a' not found";
}

// Runs open under messageOf to capture the error text, then checks that a failed check leaves the
// query closed.
void TestQuery::checksDeclaredColumns() {
    QFETCH(QString, select);
    QFETCH(db::FieldDefs, declared);
    QFETCH(QString, expected);
    Query q(QStringLiteral("dsTest"), m_con);
    q.setSql({select});
    q.declareFields(declared);
    QCOMPARE(messageOf([&] { q.open(); }), expected);
    QCOMPARE(q.isOpen(), expected == QLatin1String("<no error>"));
}

void TestQuery::declaredFlagsLandOnTheirColumns() {
    Query q(QStringLiteral("dsQelMobil"), m_con);
    q.setSql({QStringLiteral("select *"), QStringLiteral("from m_firma"), QStringLiteral(";")});
    // The third argument marks the field required, as the check on n.required below confirms.
    FieldDef nume = FieldDef::text(QStringLiteral("nume_firma"), 200, true);
    nume.readOnly = true;
    q.declareFields({nume, FieldDef::memo(QStringLiteral("ip")), FieldDef::text(QStringLiteral("pw_hash_type"), 0)});
    q.open();
    const auto &rows = q.rows();
    // m_firma has seven columns in the script; columns that are not declared keep the server's
    // definition.
    QCOMPARE(rows.columnCount(), 7); // undeclared columns are kept
    const FieldDef &n = rows.field(rows.indexOf(u"nume_firma"));
    QVERIFY(n.required);
    QVERIFY(n.readOnly);
    // The declared size of 200 replaces whatever the server reports for this column.
    QCOMPARE(n.size, 200);
    // A declared length of 0 does not override: the column ends up with size 20.
    QCOMPARE(rows.field(rows.indexOf(u"pw_hash_type")).size, 20); // declared without a length
    // A column that is not declared is never marked required.
    QVERIFY(!rows.field(rows.indexOf(u"m_site")).required);
}

// fieldAsString gives empty text for any NULL, and fieldAsInteger gives 0.
void TestQuery::readsNullAsEmptyTextAndZero() {
    Query q(QStringLiteral("dsTest"), m_con);
    q.setSql({QStringLiteral("select null::text as t, null::int as i, null::varchar(5) as v, null::date as d")});
    q.open();
    QCOMPARE(q.fieldAsString(u"t"), QString());
    QCOMPARE(q.fieldAsString(u"v"), QString());
    QCOMPARE(q.fieldAsInteger(u"i"), 0);
    QCOMPARE(q.fieldAsString(u"d"), QString());
    // A name missing from the result throws instead of returning empty text.
    QCOMPARE(messageOf([&] { q.fieldAsString(u"nu"); }), QStringLiteral("dsTest: Field 'nu' not found"));
}

// Before open and after close the count is 0, not the last result's count; the script puts 4 rows
// in m_firma.
void TestQuery::rowCountIsZeroWhenClosed() {
    Query q(QStringLiteral("dsTest"), m_con);
    q.setSql({QStringLiteral("select * from m_firma")});
    QCOMPARE(q.rowCount(), 0);
    QVERIFY(!q.isOpen());
    q.open();
    QCOMPARE(q.rowCount(), 4);
    q.close();
    QCOMPARE(q.rowCount(), 0);
}

void TestQuery::integerReadsOfFloatsStayDefined_data() {
    QTest::addColumn<QString>("expr");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("fraction truncated") << "-2.75::float8" << qint64(-2);
    QTest::newRow("beyond int64 clamps high") << "1e300::float8" << std::numeric_limits<qint64>::max();
    QTest::newRow("beyond int64 clamps low") << "'-infinity'::float8" << std::numeric_limits<qint64>::min();
    QTest::newRow("NaN reads as zero") << "'NaN'::float8" << qint64(0);
}

void TestQuery::integerReadsOfFloatsStayDefined() {
    QFETCH(QString, expr);
    QFETCH(qint64, expected);
    Query q(QStringLiteral("dsTest"), m_con);
    q.setSql({QStringLiteral("select ") + expr + QStringLiteral(" as v")});
    q.open();
    QCOMPARE(q.fieldAsInteger(u"v"), expected);
}

// Each row is text that would change the statement if it were pasted into the SQL instead of bound
// to a parameter.
void TestQuery::sendsUserTextOnlyAsParameters_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("quotes") << "O'Brien \"SRL\"";
    QTest::newRow("semicolon and statement") << "x'; drop table m_firma; --";
    QTest::newRow("always-true injection") << "' or '1'='1";
    QTest::newRow("backslashes") << "C:\\date\\n\\'";
    QTest::newRow("parameter-like text") << ":pNumeFirma $1 $$";
    QTest::newRow("outside the BMP") << QString::fromUtf8("firmă 😀𝄞");
    QTest::newRow("10,000 characters") << QString(10000, QLatin1Char('x'));
    QTest::newRow("empty") << "";
}

void TestQuery::sendsUserTextOnlyAsParameters() {
    QFETCH(QString, text);
    Query q(QStringLiteral("dsQelMobil"), m_con);
    // The two uses of :pNumeFirma become one $1, so a single setParam fills both.
    q.setSql({QStringLiteral("select *, :pNumeFirma as echo"), QStringLiteral("from m_firma"),
              QStringLiteral("where nume_firma = :pNumeFirma"), QStringLiteral(";")});
    q.setParam(QStringLiteral("pNumeFirma"), text);
    q.open();
    // No firm has such a name, so the text was compared as a value and not run as SQL.
    QCOMPARE(q.rowCount(), 0);
    Query echo(QStringLiteral("dsEcho"), m_con);
    echo.setSql({QStringLiteral("select :p::text as v")});
    echo.setParam(QStringLiteral("p"), text);
    echo.open();
    // The text comes back unchanged through a text cast, characters outside the BMP and empty text
    // included.
    QCOMPARE(echo.fieldAsString(u"v"), text);
    // The table still has its 4 rows, so no part of the text was run as a statement.
    QCOMPARE(TestDb::scalar(m_db, QStringLiteral("select count(*) from m_firma")), QStringLiteral("4"));
}

void TestQuery::letsTheServerInferParameterTypes() {
    // n counts days from the first inserted day, and the table holds 60 consecutive days.
    TestDb::exec(m_db, QStringLiteral("create table if not exists zile (d date, n int);"
                                      "truncate zile; insert into zile select date '2024-01-01' + g, g from generate_series(0, 59) g"));
    Query q(QStringLiteral("dsZile"), m_con);
    q.setSql({QStringLiteral("select n from zile"), QStringLiteral("where d between :pDataIncep and :pDataSf"),
              QStringLiteral("order by d")});
    // QDate parameters go without an explicit cast; the server works out their type from the
    // comparison.
    q.setParam(QStringLiteral("pDataIncep"), QDate(2024, 2, 1));
    q.setParam(QStringLiteral("pDataSf"), QDate(2024, 2, 29));
    q.open();
    // between includes both ends, so the 29 days of the range give 29 rows, and the first has n =
    // 31.
    QCOMPARE(q.rowCount(), 29);
    QCOMPARE(q.fieldAsInteger(u"n"), 31);
    // an unset parameter is NULL
    Query nullParam(QStringLiteral("dsNull"), m_con);
    nullParam.setSql({QStringLiteral("select :p::text is null as isnull")});
    nullParam.open();
    QCOMPARE(nullParam.fieldAsString(u"isnull"), QStringLiteral("True"));
}

void TestQuery::failedOpenCancelsAndLeavesConnectionUsable() {
    Query big(QStringLiteral("dsBig"), m_con);
    // far more rows than the socket buffers hold, so the server is still sending when the
    // declared-column check fails on the first row
    big.setSql({QStringLiteral("select g::int8 as n from generate_series(1, 3000000) g")});
    big.declareFields({FieldDef::integer(QStringLiteral("n"))});
    // logMark marks the current end of the server log, so only what happens after it is read
    // below.
    const qint64 mark = TestDb::logMark();
    QCOMPARE(messageOf([&] { big.open(); }),
             QStringLiteral("dsBig: Type mismatch for field 'n', expecting: Integer actual: LargeInt"));
    // The log must show the server cancelling the statement, which means the client stopped
    // reading instead of draining three million rows.
    QVERIFY2(TestDb::loggedMessages(m_db, mark).contains(QStringLiteral("ERROR:  canceling statement due to user request")),
             "the rest of the result was read instead of cancelled");
    // After the cancel the connection stays up and runs the next statement normally.
    QVERIFY(m_con->isConnected());
    Query next(QStringLiteral("dsNext"), m_con);
    next.setSql({QStringLiteral("select 42 as v")});
    next.open();
    QCOMPARE(next.fieldAsInteger(u"v"), 42);
}

// Reads back one cell of each type from a 300000-row result and bounds the memory used to hold it.
void TestQuery::holdsBigResults() {
    Query q(QStringLiteral("dsBig"), m_con);
    q.setSql({QStringLiteral("select g as n, 'articol ' || g as nume, g * 0.5 as pret, g % 2 = 0 as par,"
                             " date '2000-01-01' + g % 1000 as d from generate_series(1, 300000) g")});
    q.open();
    QCOMPARE(q.rowCount(), 300000);
    const auto &rows = q.rows();
    QCOMPARE(rows.asString(299999, 1), QStringLiteral("articol 300000"));
    // pret is g * 0.5, so for g = 300000 it is 150000, and par is true because 300000 is even.
    QCOMPARE(rows.real(299999, 2), 150000.0);
    QCOMPARE(rows.boolean(299999, 3), true);
    // Row 0 has g = 1, so its date is one day after the base date.
    QCOMPARE(rows.date(0, 4), QDate(2000, 1, 2));
    // The bound is 120 bytes a row, 36,000,000 bytes in all for the five columns.
    QVERIFY(rows.memoryBytes() < 300000 * 120);
}

void TestQuery::refreshKeepsCurrentRow_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("updating");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("expected"); // text of the current row after refresh
    QTest::addColumn<int>("current");      // the row made current before the change

    // Three rows with ids 10, 20 and 30; every row below makes row 1, id 20, current before the
    // change.
    const QString keyed = QStringLiteral("create table r (id int primary key, v text);"
                                         "insert into r values (10, 'a'), (20, 'b'), (30, 'c');");
    const QString plain = QStringLiteral("create table r (id int, v text);"
                                         "insert into r values (10, 'a'), (20, 'b'), (30, 'c');");
    // With an updating table and a primary key, the row is found again by its key even though v
    // changed.
    QTest::newRow("by key when values change") << keyed << true << "update r set v = 'B' where id = 20" << "20|B" << 1;
    // Rows inserted before it move it down, and the key still finds it at its new position.
    QTest::newRow("by key when rows come before it")
        << keyed << true << "insert into r values (1, 'x'), (2, 'y')" << "20|b" << 1;
    // Without an updating table the row is found by matching all of its values, which works while
    // they are unchanged.
    QTest::newRow("by values without updating table")
        << keyed << false << "insert into r values (1, 'x'), (2, 'y')" << "20|b" << 1;
    QTest::newRow("by values in a table without key") << plain << true << "insert into r values (5, 'z')" << "20|b" << 1;
    // With no key and changed values nothing matches, so the first row becomes current.
    QTest::newRow("first row when the row changed and has no key")
        << plain << true << "update r set v = 'B' where id = 20" << "10|a" << 1;
    QTest::newRow("first row when the row is gone") << keyed << true << "delete from r where id = 20" << "10|a" << 1;
    // Enough rows that "v" is kept as a dictionary and a text key as a plain buffer.
    const QString many = QStringLiteral("create table r (id int primary key, v text);"
                                        "insert into r select i * 10, 'v' || (i % 3) from generate_series(1, 100000) i;");
    // Ids are i padded to 7 digits, so row 1 is 0000002 with v2, and the inserted 0000000 sorts
    // before it.
    const QString textKey = QStringLiteral("create table r (id text primary key, v text);"
                                           "insert into r select lpad(i::text, 7, '0'), 'v' || (i % 3)"
                                           "  from generate_series(1, 100000) i;");
    QTest::newRow("by values among many repeated texts")
        << many << false << "insert into r values (1, 'v2'), (2, 'v1')" << "20|v2" << 1;
    QTest::newRow("by a text key among many rows")
        << textKey << true << "insert into r values ('0000000', 'v2')" << "0000002|v2" << 1;
    // Found near the end of a large result: the search for it runs beside the window.
    QTest::newRow("by values, far down among many rows")
        << many << false << "insert into r values (1, 'v2')" << "999910|v1" << 99990;
}

void TestQuery::refreshKeepsCurrentRow() {
    QFETCH(QString, setup);
    QFETCH(bool, updating);
    QFETCH(QString, change);
    QFETCH(QString, expected);
    QFETCH(int, current);
    // Each row starts from a freshly created table r.
    TestDb::exec(m_db, QStringLiteral("drop table if exists r;") + setup);
    Query q(QStringLiteral("dsR"), m_con);
    q.setSql({QStringLiteral("select id, v from r order by id")});
    // An updating table lets refresh look up the key in the catalog; without one, only matching
    // values can find the row again.
    if (updating)
        q.setUpdatingTable(QStringLiteral("r"));
    q.open();
    q.setCurrentRow(current);
    // The change goes through TestDb, outside q, so q sees it only by running its statement again
    // in refresh.
    TestDb::exec(m_db, change);
    q.refresh();
    QCOMPARE(q.fieldAsString(u"id") + QLatin1Char('|') + q.fieldAsString(u"v"), expected);
}

// refreshOrOpen opens a closed query and refreshes an open one, and each call sends the statement
// once.
void TestQuery::refreshOrOpenRunsTheStatementOnce() {
    Query q(QStringLiteral("dsQelMobil"), m_con);
    q.setSql({QStringLiteral("select nume_firma from m_firma order by 1")});
    qint64 mark = TestDb::logMark();
    q.refreshOrOpen();
    QVERIFY(q.isOpen());
    q.refreshOrOpen();
    // Two calls, two identical statements in the log: the first call does not also refresh after
    // opening.
    QCOMPARE(TestDb::statementTexts(m_db, mark),
             QStringList(2, QStringLiteral("select nume_firma from m_firma order by 1")));
    // This query has no connection, and it still fails with the closed-dataset message.
    QCOMPARE(messageOf([] {
                 Query closed(QStringLiteral("dsClosed"), nullptr);
                 closed.refresh();
             }),
             QStringLiteral("dsClosed: Cannot perform this operation on a closed dataset"));
}

void TestQuery::failedRefreshKeepsRows() {
    TestDb::exec(m_db, QStringLiteral("drop table if exists f; create table f (a int); insert into f values (1), (2)"));
    Query q(QStringLiteral("dsF"), m_con);
    q.setSql({QStringLiteral("select a from f order by a")});
    q.open();
    q.setCurrentRow(1);
    TestDb::exec(m_db, QStringLiteral("drop table f"));
    // The server's error text comes through as it is, without the query's name in front.
    QCOMPARE(messageOf([&] { q.refresh(); }), QStringLiteral("relation \"f\" does not exist"));
    // A failed refresh leaves the rows held before it and the current row untouched.
    QCOMPARE(rowsText(q), QStringLiteral("1\n2"));
    QCOMPARE(q.currentRow(), 1);
}

// The rows set the catalog rules: the primary key comes first, then the columns of a full unique
// index in index order, restricted to the selected columns; when none of them is selected, every
// selected column is used.
void TestQuery::keyColumnsFollowTheCatalog_data() {
    QTest::addColumn<QString>("ddl");
    QTest::addColumn<QString>("select");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("primary key") << "create table k (a int primary key, b text)" << "a, b" << QStringList{"a"};
    QTest::newRow("primary key before an older unique index")
        << "create table k (a int unique, b int not null); alter table k add primary key (b)" << "a, b"
        << QStringList{"b"};
    QTest::newRow("unique index columns in index order")
        << "create table k (a int, b text, c text); create unique index on k (c, b)" << "a, b, c"
        << QStringList{"c", "b"};
    QTest::newRow("key column not selected is left out")
        << "create table k (a int, b text, c text); create unique index on k (c, b)" << "a, b" << QStringList{"b"};
    QTest::newRow("no key column selected: every column")
        << "create table k (id serial primary key, b text unique, c int)" << "b, c" << QStringList{"b", "c"};
    QTest::newRow("no index: every column") << "create table k (a int, b text)" << "a, b" << QStringList{"a", "b"};
    // A partial unique index does not make rows unique across the whole table, so it is skipped
    // and every column is used.
    QTest::newRow("partial unique index does not count")
        << "create table k (a int, b text); create unique index on k (a) where a > 0" << "a, b"
        << QStringList{"a", "b"};
    // Only the key part of a unique index counts; columns added with include are left out.
    QTest::newRow("included columns are not key")
        << "create table k (a int, b text); create unique index on k (a) include (b)" << "a, b" << QStringList{"a"};
    // When a column named oid is selected, it is used as the key ahead of the primary key.
    QTest::newRow("selected oid column wins") << "create table k (oid int, a int primary key)" << "oid, a"
                                              << QStringList{"oid"};
}

void TestQuery::keyColumnsFollowTheCatalog() {
    QFETCH(QString, ddl);
    QFETCH(QString, select);
    QFETCH(QStringList, keys);
    TestDb::exec(m_db, QStringLiteral("drop table if exists k;") + ddl);
    Query q(QStringLiteral("dsK"), m_con);
    q.setSql({QStringLiteral("select ") + select + QStringLiteral(" from k")});
    // The key lookup needs the updating table to know which table's catalog entries to read.
    q.setUpdatingTable(QStringLiteral("k"));
    q.open();
    QCOMPARE(q.keyColumns(), keys);
}

// Statements use CRLF line breaks, and the logged parameters show text values in single quotes
// with inner quotes doubled.
void TestQuery::insertSendsTheExactStatement_data() {
    QTest::addColumn<QString>("ddl");
    QTest::addColumn<QStringList>("columns"); // as selected
    QTest::addColumn<QStringList>("values");  // one per column
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("parameters");
    QTest::newRow("ordinary column")
        << "create table articol_discountabil (articol_discountabil varchar(200) primary key)"
        << QStringList{QStringLiteral("articol_discountabil")} << QStringList{QStringLiteral("Cafea 'boabe' 1kg")}
        << "INSERT INTO articol_discountabil\r\n  (articol_discountabil)\r\nVALUES\r\n  ($1)"
        << "$1 = 'Cafea ''boabe'' 1kg'";
    // Keywords kept for type and function names are refused unquoted, like reserved ones.
    QTest::newRow("type/function-name keywords beside an ordinary column")
        << "create table articol_discountabil (\"left\" text, nota text, \"system_user\" text)"
        << QStringList{QStringLiteral("left"), QStringLiteral("nota"), QStringLiteral("system_user")}
        << QStringList{QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("u")}
        << "INSERT INTO articol_discountabil\r\n  (\"left\", nota, \"system_user\")\r\nVALUES\r\n  ($1, $2, $3)"
        << "$1 = 'A', $2 = 'x', $3 = 'u'";
}

void TestQuery::insertSendsTheExactStatement() {
    QFETCH(QString, ddl);
    QFETCH(QStringList, columns);
    QFETCH(QStringList, values);
    QFETCH(QString, statement);
    QFETCH(QString, parameters);
    TestDb::exec(m_db, QStringLiteral("drop table if exists articol_discountabil;") + ddl);
    // The selected names are double-quoted, so keyword columns select as written; the statement
    // post builds is compared separately.
    QStringList quoted;
    for (const QString &c : columns)
        quoted << QLatin1Char('"') + c + QLatin1Char('"');
    Query q(QStringLiteral("dsArticoleDiscountabile"), m_con);
    q.setSql({QStringLiteral("select ") + quoted.join(QStringLiteral(", ")), QStringLiteral("from articol_discountabil"),
              QStringLiteral("order by 1"), QStringLiteral(";")});
    q.setUpdatingTable(QStringLiteral("articol_discountabil"));
    q.open();
    // The mark is taken after open, so only what append and post send is counted.
    const qint64 mark = TestDb::logMark();
    q.append();
    for (qsizetype i = 0; i < columns.size(); ++i)
        q.setFieldValue(columns[i], values[i]);
    q.post();
    const auto logged = TestDb::loggedStatements(m_db, mark);
    // post sends exactly four statements: a transaction, a lock timeout local to it, the INSERT
    // and the COMMIT.
    QCOMPARE(logged.size(), 4);
    QCOMPARE(logged[0].text, QStringLiteral("BEGIN"));
    QCOMPARE(logged[1].text, QStringLiteral("SET LOCAL lock_timeout = '10s'"));
    QCOMPARE(logged[2].text, statement);
    QCOMPARE(logged[2].parameters, parameters);
    QCOMPARE(logged[3].text, QStringLiteral("COMMIT"));
    // A successful post returns the query to Browse.
    QCOMPARE(q.state(), db::Dataset::State::Browse);
    QCOMPARE(TestDb::query(m_db, QStringLiteral("select %1 from articol_discountabil").arg(quoted.join(QStringLiteral(", ")))),
             QList<QStringList>{values});
}

void TestQuery::deleteSendsTheExactStatement_data() {
    QTest::addColumn<QString>("ddl");
    QTest::addColumn<QString>("select");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<QString>("left");
    QTest::newRow("primary key")
        << "create table articol_discountabil (articol_discountabil varchar(200) primary key);"
           "insert into articol_discountabil values ('A'), ('B')"
        << "articol_discountabil" << "DELETE FROM articol_discountabil\r\nWHERE\r\n  articol_discountabil = $1"
        << "$1 = 'A'" << "B";
    // With no key, every selected column goes into the WHERE; a NULL is written as IS NULL and not
    // bound, so only $1 is sent.
    QTest::newRow("no key: every selected column, NULL as IS NULL")
        << "create table articol_discountabil (articol_discountabil varchar(200), nota text);"
           "insert into articol_discountabil values ('A', null), ('B', 'x')"
        << "articol_discountabil, nota"
        << "DELETE FROM articol_discountabil\r\nWHERE\r\n  articol_discountabil = $1 AND nota IS NULL" << "$1 = 'A'"
        << "B";
    // Column names that need quotes keep them, and only the key column is used.
    QTest::newRow("quoted names")
        << "create table articol_discountabil (\"Cod\" int primary key, \"order\" int);"
           "insert into articol_discountabil values (1, 5), (2, 6)"
        << "\"Cod\", \"order\"" << "DELETE FROM articol_discountabil\r\nWHERE\r\n  \"Cod\" = $1" << "$1 = '1'" << "2";
    // Keywords kept for type and function names are refused unquoted, like reserved ones.
    QTest::newRow("type/function-name keywords beside an ordinary column")
        << "create table articol_discountabil (\"left\" text, \"system_user\" text, nota text);"
           "insert into articol_discountabil values ('A', 'u', 'x'), ('B', 'v', 'y')"
        << "\"left\", \"system_user\", nota"
        << "DELETE FROM articol_discountabil\r\nWHERE\r\n  \"left\" = $1 AND \"system_user\" = $2 AND nota = $3"
        << "$1 = 'A', $2 = 'u', $3 = 'x'" << "B";
}

void TestQuery::deleteSendsTheExactStatement() {
    QFETCH(QString, ddl);
    QFETCH(QString, select);
    QFETCH(QString, statement);
    QFETCH(QString, parameters);
    QFETCH(QString, left);
    TestDb::exec(m_db, QStringLiteral("drop table if exists articol_discountabil;") + ddl);
    Query q(QStringLiteral("dsArticoleDiscountabile"), m_con);
    q.setSql({QStringLiteral("select ") + select + QStringLiteral(" from articol_discountabil order by 1")});
    q.setUpdatingTable(QStringLiteral("articol_discountabil"));
    q.open();
    // The catalog is read here, before the mark, so the four logged statements are only those of
    // the delete.
    q.keyColumns(); // the catalog look-up is not part of the delete
    const qint64 mark = TestDb::logMark();
    // Row 0 is the first by the order by 1, so the row with the smallest first column is the one
    // removed.
    q.deleteRow(0);
    const auto logged = TestDb::loggedStatements(m_db, mark);
    QCOMPARE(logged.size(), 4);
    QCOMPARE(logged[2].text, statement);
    QCOMPARE(logged[2].parameters, parameters);
    QCOMPARE(logged[3].text, QStringLiteral("COMMIT"));
    QCOMPARE(q.rowCount(), 1);
    // section takes the first selected column, whose remaining value must be the row that was not
    // deleted.
    QCOMPARE(TestDb::scalar(m_db, QStringLiteral("select string_agg(%1::text, ',') from articol_discountabil")
                                      .arg(select.section(QLatin1Char(','), 0, 0))),
             left);
}

void TestQuery::deleteOfSeveralRowsIsUndone() {
    TestDb::exec(m_db, QStringLiteral("drop table if exists dup; create table dup (a text);"
                                      "insert into dup values ('x'), ('x'), ('y')"));
    Query q(QStringLiteral("dsDup"), m_con);
    q.setSql({QStringLiteral("select a from dup order by a")});
    q.setUpdatingTable(QStringLiteral("dup"));
    q.open();
    const qint64 mark = TestDb::logMark();
    // Without a key the two equal rows both match, so the delete is refused when it affects more
    // than one record.
    QCOMPARE(messageOf([&] { q.deleteRow(0); }), QStringLiteral("Update failed. Found 2 records"));
    // The transaction ends in ROLLBACK, so neither duplicate is removed.
    QCOMPARE(TestDb::statementTexts(m_db, mark).last(), QStringLiteral("ROLLBACK"));
    QCOMPARE(TestDb::scalar(m_db, QStringLiteral("select count(*) from dup")), QStringLiteral("3"));
    QCOMPARE(rowsText(q), QStringLiteral("x\nx\ny")); // the row stays listed
}

void TestQuery::refusedInsertStaysPending() {
    TestDb::exec(m_db, QStringLiteral("drop table if exists articol_discountabil;"
                                      "create table articol_discountabil (articol_discountabil varchar(200) primary key);"
                                      "insert into articol_discountabil values ('A')"));
    Query q(QStringLiteral("dsArticoleDiscountabile"), m_con);
    q.setSql({QStringLiteral("select articol_discountabil from articol_discountabil")});
    q.setUpdatingTable(QStringLiteral("articol_discountabil"));
    q.open();
    q.append();
    q.setFieldValue(u"articol_discountabil", QStringLiteral("A"));
    QCOMPARE(messageOf([&] { q.post(); }),
             QStringLiteral("duplicate key value violates unique constraint \"articol_discountabil_pkey\""));
    // After a refused post the query stays in Insert and the pending row stays counted, so the
    // user can correct it or cancel.
    QCOMPARE(q.state(), db::Dataset::State::Insert);
    QCOMPARE(q.rowCount(), 2);
    // cancel drops the pending row, leaving only the rows read from the server.
    q.cancel();
    QCOMPARE(rowsText(q), QStringLiteral("A"));
    // nothing left half-done on the session
    q.refresh();
    // Refresh succeeds with the same rows, so the failed insert left no open transaction on the
    // session.
    QCOMPARE(rowsText(q), QStringLiteral("A"));
}

void TestQuery::insertOfRequiredNullSendsNothing() {
    TestDb::exec(m_db, QStringLiteral("drop table if exists articol_discountabil;"
                                      "create table articol_discountabil (articol_discountabil varchar(200))"));
    Query q(QStringLiteral("dsArticoleDiscountabile"), m_con);
    q.setSql({QStringLiteral("select articol_discountabil from articol_discountabil")});
    // The field is declared required, which is what makes post check it before sending anything.
    q.declareFields({FieldDef::text(QStringLiteral("articol_discountabil"), 200, true)});
    q.setUpdatingTable(QStringLiteral("articol_discountabil"));
    q.open();
    const qint64 mark = TestDb::logMark();
    q.append();
    q.setFieldValue(u"articol_discountabil", QVariant());
    QCOMPARE(messageOf([&] { q.post(); }), QStringLiteral("Field 'articol_discountabil' must have a value"));
    // The required-field check fails before BEGIN, so nothing reaches the server log after the
    // mark.
    QCOMPARE(TestDb::statementTexts(m_db, mark), QStringList());
}

QTEST_GUILESS_MAIN(TestQuery)
#include "tst_query.moc"
