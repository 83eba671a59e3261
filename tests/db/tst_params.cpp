/*
 * Checks the named-parameter layer. parseParameters turns each :name found outside literals,
 * quoted identifiers, comments and dollar-quoted bodies into a $n, numbered by first appearance
 * and matched without letter case. Query builds on that translation, so its parameter list, its
 * prepared text and its setParam and param lookups follow the same numbering, and it refuses a
 * name that appears only inside a literal. The timestamp cases set TZ and call tzset before
 * building a RowSet from server text, and a scope guard restores the earlier zone so later tests
 * see the machine's own.
 */
#include "db/Connection.h"
#include "db/ParamBuffers.h"
#include "db/Query.h"
#include "db/RowSet.h"

#include <QScopeGuard>
#include <QtTest>

#include <ctime>

using db::parseParameters;

// Each slot with a _data suffix feeds rows to the slot of the same name; QtTest runs that slot
// once per row, and the slot reads the row's columns with QFETCH.
class TestParams : public QObject {
    Q_OBJECT
private slots:
    void translatesNamedParameters_data();
    void translatesNamedParameters();
    void queryParamsShareOneValuePerName();
    void unknownParameterIsRefused();
    void timestampTextIsTheServersWallClock_data();
    void timestampTextIsTheServersWallClock();
};

// Each row gives the source text, the expected translation and the distinct names in numbering
// order; a :name inside any quoted, commented or dollar-quoted span stays as written and is left
// out of the list.
void TestParams::translatesNamedParameters_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("one parameter") << "select * from m_firma where nume_firma = :pNumeFirma"
                                   << "select * from m_firma where nume_firma = $1" << QStringList{"pNumeFirma"};
    QTest::newRow("numbered by first appearance")
        << "where emitent = :pEmitent\n  and operator_parola = :pP" << "where emitent = $1\n  and operator_parola = $2"
        << QStringList{"pEmitent", "pP"};
    // The first spelling seen is the one listed: :pX and :PX both become $1 and only pX is kept,
    // and :py and :pY both become $2 under the spelling py.
    QTest::newRow("same name shares a number, case ignored")
        << "a = :pX and b = :py and c = :PX and d = :pY" << "a = $1 and b = $2 and c = $1 and d = $2"
        << QStringList{"pX", "py"};
    QTest::newRow("inside a string literal") << "select ':pA', :pB" << "select ':pA', $1" << QStringList{"pB"};
    QTest::newRow("doubled quote inside a literal")
        << "select 'it''s :pA', :pB" << "select 'it''s :pA', $1" << QStringList{"pB"};
    // In an E'...' literal a backslash escapes the next quote, so the literal closes only at the
    // later quote and :pA stays inside it.
    QTest::newRow("backslash escape in E literal")
        << "select E'\\' :pA', :pB" << "select E'\\' :pA', $1" << QStringList{"pB"};
    // In a standard literal the backslash is an ordinary character, so the quote right after it
    // ends the literal and :pA is translated.
    QTest::newRow("backslash is plain in a standard literal")
        << "select '\\', :pA" << "select '\\', $1" << QStringList{"pA"};
    QTest::newRow("quoted identifier") << "select \":pA\" from t where x = :pB"
                                       << "select \":pA\" from t where x = $1" << QStringList{"pB"};
    // A double colon is a cast: :pD becomes $1 and the ::date after it is kept, while x::text
    // names no parameter.
    QTest::newRow("cast") << "select :pD::date, x::text" << "select $1::date, x::text" << QStringList{"pD"};
    QTest::newRow("cast right after a literal") << "select '1'::int" << "select '1'::int" << QStringList{};
    QTest::newRow("line comment") << "select 1 -- :pA\n, :pB" << "select 1 -- :pA\n, $1" << QStringList{"pB"};
    QTest::newRow("nested block comment")
        << "select /* a /* :pA */ :pB */ :pC" << "select /* a /* :pA */ :pB */ $1" << QStringList{"pC"};
    QTest::newRow("dollar-quoted body")
        << "do $$ begin perform :pA; end $$; select :pB" << "do $$ begin perform :pA; end $$; select $1"
        << QStringList{"pB"};
    QTest::newRow("tagged dollar quote")
        << "select $fn$ :pA $$ :pB $fn$, :pC" << "select $fn$ :pA $$ :pB $fn$, $1" << QStringList{"pC"};
    // An existing $1 is copied as it stands, and the numbering of named parameters still starts at
    // 1.
    QTest::newRow("positional parameter left alone") << "select $1, :pA" << "select $1, $1" << QStringList{"pA"};
    QTest::newRow("colon before a digit is not a parameter")
        << "select arr[1:2] from t" << "select arr[1:2] from t" << QStringList{};
    QTest::newRow("assignment colon") << "x := :pA" << "x := $1" << QStringList{"pA"};
    // An unclosed quote hides everything after it, so no name is found and the text comes back
    // unchanged; the next row shows the same for a comment.
    QTest::newRow("unterminated literal swallows the rest")
        << "select 'abc :pA" << "select 'abc :pA" << QStringList{};
    QTest::newRow("unterminated comment swallows the rest") << "select /* :pA" << "select /* :pA" << QStringList{};
    QTest::newRow("parameter at the very end") << "x = :p" << "x = $1" << QStringList{"p"};
    // A colon with no name after it is copied as is and adds nothing to the list.
    QTest::newRow("lone colon at the end") << "x = :" << "x = :" << QStringList{};
    // Letters outside ASCII count as part of a name, so the whole word becomes one parameter.
    QTest::newRow("non-ASCII letters in a name") << "x = :pDată" << "x = $1" << QStringList{"pDată"};
    QTest::newRow("lower() around a parameter")
        << "where lower(aplicatie_mob) = lower(:pAplicatieMob)" << "where lower(aplicatie_mob) = lower($1)"
        << QStringList{"pAplicatieMob"};
}

// Compares both outputs of parseParameters: the rewritten text and the ordered list of distinct
// names.
void TestParams::translatesNamedParameters() {
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    QFETCH(QStringList, names);
    const auto parsed = parseParameters(sql);
    QCOMPARE(parsed.text, expected);
    QCOMPARE(parsed.names, names);
}

// setSql joins its lines with a newline before translating, as the expected prepared text shows.
void TestParams::queryParamsShareOneValuePerName() {
    db::Query q(QStringLiteral("dsTest"), nullptr);
    q.setSql({QStringLiteral("select * from t"), QStringLiteral("where a = :pEmitent and b = :PEMITENT")});
    QCOMPARE(q.paramNames(), QStringList{QStringLiteral("pEmitent")});
    QCOMPARE(q.preparedText(), QStringLiteral("select * from t\nwhere a = $1 and b = $1"));
    // setParam and param find the value with any letter case, so one stored value serves every
    // spelling of the name.
    q.setParam(QStringLiteral("pemitent"), QStringLiteral("ion"));
    QCOMPARE(q.param(QStringLiteral("PEmitent")).toString(), QStringLiteral("ion"));
}

// The name pNu appears only inside a literal, so it is not a parameter and setSql registers only
// pDa.
void TestParams::unknownParameterIsRefused() {
    db::Query q(QStringLiteral("dsTest"), nullptr);
    q.setSql({QStringLiteral("select ':pNu' from t where a = :pDa")});
    try {
        q.setParam(QStringLiteral("pNu"), 1);
        QFAIL("a parameter inside a literal was accepted");
    } catch (const db::AppError &e) {
        // The message is the query's name, a colon, then the refused name in quotes.
        QCOMPARE(e.message(), QStringLiteral("dsTest: Parameter 'pNu' not found"));
    }
}

// A timestamp read from the server and sent back as a parameter (or shown as text) keeps the
// server's wall-clock time, whatever the local time zone does at that moment: in a daylight-
// saving gap a local QDateTime is invalid and its own text empty.
void TestParams::timestampTextIsTheServersWallClock_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QByteArray>("server");    // the server's text of the value
    QTest::addColumn<QByteArray>("parameter"); // the text it goes back as
    QTest::newRow("an ordinary moment") << QByteArray("Europe/Bucharest") << QByteArray("2025-04-17 13:45:30.25")
                                        << QByteArray("2025-04-17 13:45:30.250");
    QTest::newRow("in the spring gap") << QByteArray("Europe/Bucharest") << QByteArray("2025-03-30 03:30:00")
                                       << QByteArray("2025-03-30 03:30:00.000");
    QTest::newRow("the gap's first minute") << QByteArray("Europe/Bucharest") << QByteArray("2025-03-30 03:00:00")
                                            << QByteArray("2025-03-30 03:00:00.000");
    QTest::newRow("the autumn hour that comes twice") << QByteArray("Europe/Bucharest") << QByteArray("2025-10-26 03:30:00")
                                                      << QByteArray("2025-10-26 03:30:00.000");
    QTest::newRow("a gap at midnight") << QByteArray("America/Sao_Paulo") << QByteArray("2018-11-04 00:30:00")
                                       << QByteArray("2018-11-04 00:30:00.000");
}

// Runs each row under its own TZ and checks the value's parameter text, its display text and the
// text of a QDateTime built by the caller.
void TestParams::timestampTextIsTheServersWallClock() {
    QFETCH(QByteArray, zone);
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, parameter);
    const QByteArray before = qgetenv("TZ");
    // Both whether TZ was set and its value are kept, so the guard can unset it again instead of
    // leaving an empty TZ behind.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    auto restore = qScopeGuard([&] {
        if (hadZone)
            qputenv("TZ", before);
        else
            qunsetenv("TZ");
        // tzset makes the C library read TZ again; without it the restored zone would not take
        // effect in this process.
        tzset();
    });
    qputenv("TZ", zone);
    tzset();
    // A RowSet with a single dateTime column, filled the way a fetch fills it: text for column 0,
    // then finishRow to close the row.
    db::RowSet rs({db::FieldDef::dateTime(QStringLiteral("moment"))});
    rs.appendPgText(0, server.constData(), server.size());
    rs.finishRow();
    // The cells of the gap rows must not read as NULL, even though that wall-clock time does not
    // exist locally.
    QVERIFY(!rs.isNull(0, 0));
    const QVariant value = rs.value(0, 0);
    // The parameter text always has three fractional digits: a server value ending in .25 goes
    // back as .250.
    QCOMPARE(db::ParamBuffers::text(value), parameter);
    // The first 19 characters are the date and the time down to whole seconds, which is all
    // asString shows.
    QCOMPARE(rs.asString(0, 0), QString::fromLatin1(parameter.left(19)));
    // A QDateTime made by the caller for that wall-clock time goes the same way.
    const QDateTime made = QDateTime::fromString(QString::fromLatin1(parameter), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // For the gap rows this QDateTime is built in a local time the zone skips, and text must still
    // give the same wall-clock digits.
    QCOMPARE(db::ParamBuffers::text(made), parameter);
}

QTEST_GUILESS_MAIN(TestParams)
#include "tst_params.moc"
