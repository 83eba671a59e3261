/*
 * Tests how the database layer behaves when the network fails, when an operation is cancelled or
 * its event loop is ended from outside, when a result outgrows its memory budget, and when a
 * database call starts inside another call's wait. Every connection built by viaRelay goes through
 * a FaultRelay that each test arms with one action, direction, byte marker and byte offset, or
 * with an empty spec for no fault. Each operation runs through run(), which records the AppError
 * message, whether it was silent, and the elapsed time. initTestCase creates the database and the
 * relay once, init restores the table to A,B,C and disarms the relay before each test, and cleanup
 * resets the result budget.
 */
#include "DatasetColumn.h"
#include "FaultRelay.h"
#include "LoopProbe.h"
#include "TestDb.h"

#include "db/Activity.h"
#include "db/Connection.h"
#include "db/Memory.h"
#include "db/ResultBudget.h"
#include "db/Query.h"
#include "db/RowSet.h"

#include <libpq-fe.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <memory>

using db::AppError;
using db::Connection;
using db::ConnectionSettings;
using db::Query;

namespace {

// What one operation ended in: the defaults stand when the action throws no AppError, so "<no
// error>" is what a successful run compares to.
struct Outcome {
    QString message = QStringLiteral("<no error>");
    bool silent = false;
    qint64 ms = 0;
};

// Only AppError is caught, so any other exception still reaches QtTest. The elapsed time is taken
// after the catch, so a throwing action is timed up to the throw.
Outcome run(const std::function<void()> &action) {
    Outcome o;
    QElapsedTimer t;
    t.start();
    try {
        action();
    } catch (const AppError &e) {
        o.message = e.message();
        o.silent = e.isSilent();
    }
    o.ms = t.elapsed();
    return o;
}

// Asks for a cancel once `when` holds, checked every 10 ms, for as long as the returned timer
// lives: the caller owns it, so that it never outlives the variables `when` reads (a test that
// fails before the cancel would otherwise leave it firing into the next one).
std::unique_ptr<QTimer> cancelWhen(std::function<bool()> when, QElapsedTimer *cancelledAt) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(10);
    QTimer *t = timer.get();
    // The raw pointer `t` is captured only because the timer is owned by the returned unique_ptr,
    // so the slot dies with it. `cancelledAt` is started at the moment of the cancel, and the
    // tests use it to measure how soon the operation ends after that.
    QObject::connect(t, &QTimer::timeout, t, [t, when, cancelledAt] {
        if (!when())
            return;
        cancelledAt->start();
        db::Activity::instance().requestCancel();
        // Stopping the timer after the first cancel means exactly one cancel is requested, even if
        // `when` keeps holding.
        t->stop();
    });
    timer->start();
    return timer;
}

// Runs `action` inside the application's own event loop, the way a handler runs, and ends that
// loop (QCoreApplication::exit()) as soon as `when` holds, checked every 10 ms: as a session
// ending or a quit would, with the action's wait still running.
Outcome runAndQuitWhen(const std::function<void()> &action, const std::function<bool()> &when, bool *quitEarly) {
    // `done` keeps the watcher from ending the loop after the action has already returned on its
    // own, so `*quitEarly` is true only when the exit came while the action was still waiting.
    Outcome o;
    *quitEarly = false;
    bool done = false;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!done && when()) {
            watch.stop();
            *quitEarly = true;
            QCoreApplication::exit();
        }
    });
    // A zero-delay single shot makes the action start from inside the exec() below rather than
    // before it. References to locals stay valid because exec() does not return until this lambda
    // has run.
    QTimer::singleShot(0, [&] {
        watch.start();
        o = run(action);
        done = true;
        watch.stop();
        // Ends the exec() below once the action has returned, whichever way it ended.
        QCoreApplication::exit();
    });
    QCoreApplication::exec();
    return o;
}

// Expected message prefixes. kUnknown is the one expected when the COMMIT reached the relay but
// its reply did not come back.
const QString kLost = QStringLiteral("The server forcibly closed the connection");
const QString kNested = QStringLiteral("Another operation is still waiting for its end; try again when it has finished");
const QString kUnknown = QStringLiteral("The connection to the server was lost after the change was sent");

} // namespace

// Each `_data` slot feeds rows to the test slot of the same name. init and cleanup run around
// every row, so no relay arming or budget carries over from one row to the next.
class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void faultEndsInItsMessageAndLosesNothing_data();
    void faultEndsInItsMessageAndLosesNothing();

    void cancelledSearchKeepsRowsAndStopsTheServer_data();
    void cancelledSearchKeepsRowsAndStopsTheServer();
    void cancelledConnectEndsAtOnce();

    void eventLoopKeepsRunning_data();
    void eventLoopKeepsRunning();

    void resultOverBudgetStopsAndKeepsRows();

    void budgetCoversEveryWindowsRows();

    void loopEndedFromOutsideIsNeverSuccess_data();
    void loopEndedFromOutsideIsNeverSuccess();
    void waitInsideAWaitIsRefused_data();
    void waitInsideAWaitIsRefused();

private:
    // Settings for the test database routed through the relay's port, with a 2-second connect
    // timeout; `disconnected` goes into disconnectedMode.
    ConnectionSettings viaRelay(bool disconnected) const;

    // Name of the database made in initTestCase, shared by every test.
    QString m_db;
    // Empty until the first TLS row of eventLoopKeepsRunning creates that database; later rows
    // reuse it.
    QString m_tlsDb;
    // One relay for the whole run, re-armed by each test.
    std::unique_ptr<FaultRelay> m_relay;
};

void TestFaults::initTestCase() {
    QEL_REQUIRE_TEST_SERVERS();
    m_db = TestDb::createDatabase(QStringLiteral("faults"));
    // The relay forwards to the real test server, so a connection's port decides whether its
    // traffic passes through the relay.
    m_relay = std::make_unique<FaultRelay>(TestDb::host(), TestDb::port());
}

// Recreating the table gives each test exactly A,B,C, whatever the previous row deleted or
// inserted. Arming with an empty spec clears any fault left armed.
void TestFaults::init() {
    TestDb::exec(m_db, QStringLiteral("drop table if exists art;"
                                      "create table art (art varchar(200) primary key);"
                                      "insert into art values ('A'), ('B'), ('C')"));
    m_relay->arm({});
}

// The tests that set a budget switch back to 0 before their last refresh and expect it to pass, so
// 0 is what lets later tests run unbounded.
void TestFaults::cleanup() { db::setResultMemoryBudget(0); }

ConnectionSettings TestFaults::viaRelay(bool disconnected) const {
    ConnectionSettings s = TestDb::settingsFor(m_db);
    s.port = m_relay->port();
    s.connectTimeoutSeconds = 2;
    s.disconnectedMode = disconnected;
    return s;
}

// Each fault point against each kind of operation: it ends within its bound with its message,
// nothing the user had is lost or half-done, and the next operation works.
void TestFaults::faultEndsInItsMessageAndLosesNothing_data() {
    using A = FaultRelay::Action;
    using D = FaultRelay::Direction;
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QByteArray>("marker");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("table");  // the table's rows afterwards
    QTest::addColumn<QString>("listed"); // the query's rows afterwards
    // The enums are stored as int columns and cast back in the test slot.
    auto row = [](const char *name, const char *op, A a, D d, const char *marker, qint64 bytes, const QString &message,
                  const char *table, const char *listed) {
        QTest::newRow(name) << QString::fromLatin1(op) << int(a) << int(d) << QByteArray(marker) << bytes << message
                            << QString::fromLatin1(table) << QString::fromLatin1(listed);
    };
    const QString timedOut =
        QStringLiteral("Cannot connect to server on host '%1': Connection timed out").arg(TestDb::host());
    // Both stalls end only through the 2-second connect timeout from viaRelay, so they expect the
    // timed-out message rather than kLost.
    row("connect: server silent", "connect", A::Stall, D::ToClient, "", 0, timedOut, "A,B,C", "A,B,C");
    row("connect: start-up never arrives", "connect", A::Stall, D::ToServer, "", 0, timedOut, "A,B,C", "A,B,C");
    row("connect: cut at start-up", "connect", A::Cut, D::ToServer, "", 0, kLost, "A,B,C", "A,B,C");
    // Cuts the server's reply after its first 3 bytes, partway through the greeting.
    row("connect: cut in the server's greeting", "connect", A::Cut, D::ToClient, "", 3, kLost, "A,B,C", "A,B,C");
    row("login query: reply cut", "login query", A::Cut, D::ToClient, "'login'", 0, kLost, "A,B,C", "A,B,C");
    row("login query: cut while sending", "login query", A::Cut, D::ToServer, "user", 0, kLost, "A,B,C", "A,B,C");
    // The cut comes 200000 bytes into the reply, well before the 300000 rows of the search have
    // all arrived.
    row("search: cut in the middle of the rows", "search", A::Cut, D::ToClient, "generate_series", 200000, kLost,
        "A,B,C", "A,B,C");
    // The server never got the insert, so it still holds A,B,C, while the list still shows its
    // pending D.
    row("insert: statement's reply cut", "insert", A::Cut, D::ToClient, "INSERT", 0, kLost, "A,B,C", "A,B,C,D");
    // With the COMMIT's reply cut, D was committed on the server, and the list shows what the
    // server holds.
    row("insert: COMMIT's reply cut", "insert", A::Cut, D::ToClient, "COMMIT", 0, kUnknown, "A,B,C,D", "A,B,C,D");
    row("delete: statement's reply cut", "delete", A::Cut, D::ToClient, "DELETE", 0, kLost, "A,B,C", "A,B,C");
    row("delete: COMMIT's reply cut", "delete", A::Cut, D::ToClient, "COMMIT", 0, kUnknown, "B,C", "B,C");
}

void TestFaults::faultEndsInItsMessageAndLosesNothing() {
    QFETCH(QString, operation);
    QFETCH(int, action);
    QFETCH(int, direction);
    QFETCH(QByteArray, marker);
    QFETCH(qint64, bytes);
    QFETCH(QString, message);
    QFETCH(QString, table);
    QFETCH(QString, listed);

    // Disconnected mode is on for every row.
    Connection con(QStringLiteral("conQel"), viaRelay(true));
    Query list(QStringLiteral("dsArt"), &con);
    list.setSql({QStringLiteral("select art from art order by art")});
    list.setUpdatingTable(QStringLiteral("art"));
    // The list is opened, with its key columns read, before the relay is armed, so A,B,C are
    // already held when the fault strikes.
    list.open();
    list.keyColumns();
    Query search(QStringLiteral("dsSearch"), &con);
    search.setSql({QStringLiteral("select g, repeat('x', 40) as t from generate_series(1, 300000) g")});

    m_relay->arm({FaultRelay::Action(action), FaultRelay::Direction(direction), marker, bytes,
                  operation == QLatin1String("connect")});
    const Outcome o = run([&] {
        if (operation == QLatin1String("connect")) {
            con.connect();
        } else if (operation == QLatin1String("login query")) {
            db::RowSet rows;
            con.fetch(QStringLiteral("select 'login' as probe, $1::text as user"), {QStringLiteral("user")}, rows);
        } else if (operation == QLatin1String("search")) {
            search.open();
        } else if (operation == QLatin1String("insert")) {
            list.append();
            list.setFieldValue(u"art", QStringLiteral("D"));
            list.post();
        } else if (operation == QLatin1String("delete")) {
            list.deleteRow(0);
        }
    });
    // Guards against a pass in which the marker was never seen and the operation simply succeeded.
    QVERIFY2(m_relay->struck(), "the fault never happened");
    QVERIFY2(o.message.startsWith(message), qPrintable(o.message));
    // 5000 ms is the bound each fault must end within, which includes the 2-second connect timeout
    // of the stall rows.
    QVERIFY2(o.ms < 5000, qPrintable(QString::number(o.ms)));

    // Nothing pending after an unknown outcome: the list shows what the server holds.
    if (message == kUnknown)
        QCOMPARE(list.state(), db::Dataset::State::Browse);
    // The list is compared with `listed` and the server with `table`. They differ only on the
    // insert row whose statement reply was cut.
    QCOMPARE(column(list), listed);
    QCOMPARE(TestDb::query(m_db, QStringLiteral("select string_agg(art, ',' order by art) from art")).value(0).value(0),
             table);
    // Checked on every row, including those that never opened the search.
    QVERIFY(!search.isOpen());

    // The next operation works.
    m_relay->arm({});
    // cancel drops a pending insert left by a failed post, so after the refresh the list should
    // match exactly what the server holds.
    list.cancel();
    list.refresh();
    QCOMPARE(column(list), table);
}

void TestFaults::cancelledSearchKeepsRowsAndStopsTheServer_data() {
    QTest::addColumn<bool>("disconnected");
    QTest::addColumn<bool>("stalled");
    QTest::newRow("stays connected, rows arriving") << false << false;
    QTest::newRow("disconnected mode, rows arriving") << true << false;
    QTest::newRow("network stalled mid-result") << true << true;
}

void TestFaults::cancelledSearchKeepsRowsAndStopsTheServer() {
    QFETCH(bool, disconnected);
    QFETCH(bool, stalled);
    Connection con(QStringLiteral("conQel"), viaRelay(disconnected));
    Query q(QStringLiteral("dsBig"), &con);
    // Distinct texts: repeated ones would be held once and never reach the budget.
    q.setSql({QStringLiteral("select g as n, repeat('x', 40) as t from generate_series(1, :pN::int) g /* big */")});
    q.setParam(QStringLiteral("pN"), 3);
    q.open();
    QCOMPARE(column(q), QStringLiteral("1,2,3"));

    // The stall starts 300000 bytes into the big result, so some rows have arrived before the
    // network goes quiet.
    if (stalled)
        m_relay->arm({FaultRelay::Action::Stall, FaultRelay::Direction::ToClient, "generate_series", 300000});
    // Twenty million rows keeps the statement running long after the cancel is due.
    q.setParam(QStringLiteral("pN"), 20000000);
    QElapsedTimer cancelledAt;
    QElapsedTimer started;
    started.start();
    // When stalled, no rows arrive, so the cancel is timed at 700 ms from the start. Otherwise it
    // waits until 20000 rows have been read.
    const auto canceller =
        cancelWhen([&] { return stalled ? started.elapsed() > 700 : db::Activity::instance().rowsRead() > 20000; },
                   &cancelledAt);
    const Outcome o = run([&] { q.refresh(); });
    // A cancel is reported as a silent AppError, not as an ordinary failure or a success.
    QVERIFY2(o.silent, qPrintable(o.message));
    QVERIFY(cancelledAt.isValid());
    QVERIFY2(cancelledAt.elapsed() < 1000, qPrintable(QString::number(cancelledAt.elapsed())));
    // The three rows from before the cancelled refresh are still shown.
    QCOMPARE(column(q), QStringLiteral("1,2,3"));
    QVERIFY2(TestDb::statementGone(m_db, QStringLiteral("/* big */")), "the server still runs the statement");

    q.setParam(QStringLiteral("pN"), 4);
    q.refresh();
    QCOMPARE(column(q), QStringLiteral("1,2,3,4"));
}

void TestFaults::cancelledConnectEndsAtOnce() {
    ConnectionSettings s = viaRelay(true);
    // 15 seconds is far beyond the 1-second bound checked below, so ending in time shows the
    // cancel worked and not the timeout.
    s.connectTimeoutSeconds = 15;
    Connection con(QStringLiteral("conQel"), s);
    // An empty marker at offset 0 stalls the server's replies from the first byte.
    m_relay->arm({FaultRelay::Action::Stall, FaultRelay::Direction::ToClient, {}, 0});
    QElapsedTimer cancelledAt;
    QElapsedTimer started;
    started.start();
    const auto canceller = cancelWhen([&] { return started.elapsed() > 300; }, &cancelledAt);
    const Outcome o = run([&] { con.connect(); });
    QVERIFY2(o.silent, qPrintable(o.message));
    QVERIFY2(cancelledAt.elapsed() < 1000, qPrintable(QString::number(cancelledAt.elapsed())));
    QVERIFY(!con.isConnected());
    con.connect(); // the fault was for one attempt
    QVERIFY(con.isConnected());
}

void TestFaults::eventLoopKeepsRunning_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("message");
    // Each row's message is compared exactly: "<no error>" for success, the full text otherwise.
    QTest::newRow("1M-row search") << "search" << "<no error>";
    // TLS holds decrypted bytes the socket no longer signals: a wait that missed them would hang.
    QTest::newRow("1M-row search over TLS") << "search over TLS" << "<no error>";
    QTest::newRow("connect to a silent server")
        << "connect" << QStringLiteral("Cannot connect to server on host '%1': Connection timed out").arg(TestDb::host());
    // The other session holds row A's lock, so the delete ends with the server's lock-timeout
    // message.
    QTest::newRow("delete of a row another session holds") << "delete" << "canceling statement due to lock timeout";
}

void TestFaults::eventLoopKeepsRunning() {
    QFETCH(QString, operation);
    QFETCH(QString, message);
    const bool tls = operation.endsWith(QLatin1String("TLS"));
    // The TLS database is created once and kept in m_tlsDb for any later TLS row.
    if (tls)
        m_tlsDb = m_tlsDb.isEmpty() ? TestDb::createDatabase(QStringLiteral("faults_tls"), {}, TestDb::Server::Tls) : m_tlsDb;
    // The TLS row connects straight to the TLS server. Every other row goes through the relay.
    Connection con(QStringLiteral("conQel"), tls ? TestDb::settingsFor(m_tlsDb, TestDb::Server::Tls) : viaRelay(true));
    if (tls)
        TestDb::exec(m_tlsDb, QStringLiteral("create table if not exists art (art varchar(200) primary key)"), {},
                     TestDb::Server::Tls);
    Query q(QStringLiteral("dsArt"), &con);
    q.setUpdatingTable(QStringLiteral("art"));
    q.setSql({QStringLiteral("select art from art order by art")});
    q.open();
    q.keyColumns();

    // Another session holding the first row until the end of the test.
    std::unique_ptr<PGconn, decltype(&PQfinish)> other(nullptr, &PQfinish);
    if (operation == QLatin1String("delete")) {
        const QByteArray conninfo = QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 password=%5")
                                        .arg(TestDb::host())
                                        .arg(TestDb::port())
                                        .arg(m_db, TestDb::superuser(), TestDb::superPassword())
                                        .toUtf8();
        other.reset(PQconnectdb(conninfo.constData()));
        QCOMPARE(PQstatus(other.get()), CONNECTION_OK);
        PQclear(PQexec(other.get(), "begin"));
        // Inside the open transaction, `for update` keeps row A locked until the rollback at the
        // end.
        PQclear(PQexec(other.get(), "select * from art where art = 'A' for update"));
    }
    // Only the connect row arms the relay: a stall from the first byte, ended by the 2-second
    // connect timeout.
    if (operation == QLatin1String("connect"))
        m_relay->arm({FaultRelay::Action::Stall, FaultRelay::Direction::ToClient, {}, 0});

    LoopProbe probe;
    Outcome o;
    // measure returns the longest time, in ms, that the event loop stood still while the operation
    // ran.
    const qint64 longest = probe.measure([&] {
        o = run([&] {
            if (operation.startsWith(QLatin1String("search"))) {
                db::RowSet rows;
                con.fetch(QStringLiteral("select g, g::text as t, current_date + (g % 1000) as d from generate_series(1, 1000000) g"),
                          {}, rows);
                QCOMPARE(rows.rowCount(), 1000000);
            } else if (operation == QLatin1String("connect")) {
                con.connect();
            } else {
                q.deleteRow(0);
            }
        });
    });
    QCOMPARE(o.message, message);
    // Without the local event loop this is the whole operation: seconds.
    QVERIFY2(longest < 500, qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(longest)));
    // Only the delete row has the other session. The refused delete must leave A in the list
    // before the lock is released.
    if (other) {
        QCOMPARE(column(q), QStringLiteral("A,B,C"));
        PQclear(PQexec(other.get(), "rollback"));
    }
}

void TestFaults::resultOverBudgetStopsAndKeepsRows() {
    Connection con(QStringLiteral("conQel"), viaRelay(true));
    Query q(QStringLiteral("dsBig"), &con);
    // Distinct texts: repeated ones would be held once and never reach the budget.
    q.setSql({QStringLiteral("select g as n, repeat('x', 100) || g as t from generate_series(1, :pN::int) g")});
    q.setParam(QStringLiteral("pN"), 2);
    q.open();
    // The budget is set after the 2-row open, so only the refresh is bounded.
    db::setResultMemoryBudget(8 * 1024 * 1024);
    q.setParam(QStringLiteral("pN"), 1000000);
    const Outcome o = run([&] { q.refresh(); });
    static const QRegularExpression stopped(
        QStringLiteral("^The result does not fit in the memory set aside for it: the search was stopped after (\\d+) rows were read\\.$"));
    const auto m = stopped.match(o.message);
    QVERIFY2(m.hasMatch(), qPrintable(o.message));
    // The number reported must show the search got well under way but stopped before the end.
    QVERIFY(m.captured(1).toLongLong() > 1000);
    QVERIFY(m.captured(1).toLongLong() < 1000000);
    // The stopped refresh leaves the two rows from before it.
    QCOMPARE(column(q), QStringLiteral("1,2"));
    db::setResultMemoryBudget(0);
    q.setParam(QStringLiteral("pN"), 3);
    q.refresh();
    QCOMPARE(column(q), QStringLiteral("1,2,3"));
}

// One budget for the program: two windows' results that each fit but together do not stop the
// second search with the rows it read; with the budget already taken by the rows held, a
// refresh says so before anything is sent. The rows shown stay in every case.
void TestFaults::budgetCoversEveryWindowsRows() {
    Connection con(QStringLiteral("conQel"), viaRelay(false));
    const QStringList sql = {QStringLiteral("select g as n, repeat('x', 100) || g as t from generate_series(1, :pN::int) g")};
    // Both queries use the same SQL, so their row sizes differ only by row count.
    Query first(QStringLiteral("dsRepartizDiscount"), &con);
    Query second(QStringLiteral("dsPretMediu"), &con);
    first.setSql(sql);
    second.setSql(sql);
    // `second` starts with 2 rows, which hardly count against the budget later.
    second.setParam(QStringLiteral("pN"), 2);
    second.open();
    first.setParam(QStringLiteral("pN"), 200000);
    first.open();
    // For example, if the first result took 1,000,000 bytes, the budget becomes 1,300,000;
    // second's 100000 rows, about 500,000 bytes, fit alone but not beside the 1,000,000 already
    // held.
    const qint64 firstBytes = first.rows().memoryBytes();
    // Room for the first result and a bit; the second, half its size, fits alone (also while its
    // columns grow by doubling) but not beside it.
    db::setResultMemoryBudget(firstBytes * 13 / 10);

    second.setParam(QStringLiteral("pN"), 100000);
    const Outcome o = run([&] { second.refresh(); });
    static const QRegularExpression stopped(
        QStringLiteral("^The result does not fit in the memory set aside for it: the search was stopped after (\\d+) rows were read\\.$"));
    const auto m = stopped.match(o.message);
    QVERIFY2(m.hasMatch(), qPrintable(o.message));
    QVERIFY(m.captured(1).toLongLong() > 1000);
    QVERIFY(m.captured(1).toLongLong() < 100000);
    // The stopped search leaves second with its earlier two rows, and first keeps all of its own.
    QCOMPARE(column(second), QStringLiteral("1,2"));
    QCOMPARE(first.rowCount(), 200000);

    // Half of what first already holds, so the budget is used up before any search can start.
    db::setResultMemoryBudget(firstBytes / 2);
    // The log mark lets the loop below see only statements the server received after this point.
    // None may contain generate_series, which shows the refusal came before sending.
    const qint64 mark = TestDb::logMark();
    const Outcome refused = run([&] { first.refresh(); });
    QCOMPARE(refused.message, QStringLiteral("The rows the windows hold take all the memory set aside for results: "
                                             "no search fits beside them."));
    for (const QString &text : TestDb::statementTexts(m_db, mark))
        QVERIFY2(!text.contains(QLatin1String("generate_series")), qPrintable(text));
    QCOMPARE(first.rowCount(), 200000);

    first.close(); // its rows no longer count
    db::setResultMemoryBudget(firstBytes * 13 / 10);
    // With first closed, only second's own rows count, so its 100000 rows now fit.
    second.refresh();
    QCOMPARE(second.rowCount(), 100000);
}

// Every local loop ends at once after QCoreApplication::exit(). A fetch so ended is a cancel,
// not a result made of the rows read so far; a change whose COMMIT went out has an unknown
// outcome, as when its reply is lost. The connection is left fit for the next operation.
void TestFaults::loopEndedFromOutsideIsNeverSuccess_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("table");
    // The fetch row leaves the message empty because it is not checked; silence is checked
    // instead.
    QTest::newRow("fetch") << "fetch" << QString() << "A,B,C";
    QTest::newRow("COMMIT sent") << "delete" << kUnknown << "B,C";
}

void TestFaults::loopEndedFromOutsideIsNeverSuccess() {
    QFETCH(QString, operation);
    QFETCH(QString, message);
    QFETCH(QString, table);
    Connection con(QStringLiteral("conQel"), viaRelay(false));
    Query list(QStringLiteral("dsArt"), &con);
    list.setSql({QStringLiteral("select art from art order by art")});
    list.setUpdatingTable(QStringLiteral("art"));
    list.open();
    list.keyColumns();
    Query search(QStringLiteral("dsSearch"), &con);
    search.setSql({QStringLiteral("select g, repeat('x', 40) as t from generate_series(1, 2000000) g /* quitting */")});

    bool quitEarly = false;
    Outcome o;
    if (operation == QLatin1String("fetch")) {
        // The loop is ended once 20000 rows have been read, midway through the fetch.
        o = runAndQuitWhen([&] { search.open(); }, [] { return db::Activity::instance().rowsRead() > 20000; },
                           &quitEarly);
        QVERIFY2(o.silent, qPrintable(o.message));
        QVERIFY(!search.isOpen());
        QVERIFY2(TestDb::statementGone(m_db, QStringLiteral("/* quitting */")), "the server still runs the statement");
    } else {
        // Stalling the COMMIT's reply holds the delete in its wait until the loop is ended;
        // struck() turns true once the COMMIT has gone out.
        m_relay->arm({FaultRelay::Action::Stall, FaultRelay::Direction::ToClient, "COMMIT", 0});
        o = runAndQuitWhen([&] { list.deleteRow(0); }, [&] { return m_relay->struck(); }, &quitEarly);
        QVERIFY2(o.message.startsWith(message), qPrintable(o.message));
        QCOMPARE(list.state(), db::Dataset::State::Browse);
    }
    // Proves the outcome came from ending the loop, not from the action finishing first.
    QVERIFY2(quitEarly, "the operation ended before the loop was ended");
    QCOMPARE(TestDb::query(m_db, QStringLiteral("select string_agg(art, ',' order by art) from art")).value(0).value(0),
             table);

    // Disarming before the checks below shows the same connection works for the next operation.
    m_relay->arm({});
    list.refresh();
    QCOMPARE(column(list), table);
    search.setSql({QStringLiteral("select g, 'x' as t from generate_series(1, 3) g")});
    search.open();
    QCOMPARE(column(search), QStringLiteral("1,2,3"));
}

// Something run by a wait's loop (a timer, a paint, a queued call) that starts another database
// operation is refused with a clear error before anything is sent, on whichever connection;
// the waiting operation goes on undisturbed.
void TestFaults::waitInsideAWaitIsRefused_data() {
    QTest::addColumn<QString>("inner");
    QTest::newRow("connect") << "connect";
    QTest::newRow("fetch") << "fetch";
    QTest::newRow("change") << "change";
}

void TestFaults::waitInsideAWaitIsRefused() {
    QFETCH(QString, inner);
    Connection outer(QStringLiteral("conQel"), viaRelay(false));
    // This connection goes straight to the server, not through the relay, so a nested call on it
    // would otherwise go through.
    Connection other(QStringLiteral("conQelMobil"), TestDb::settingsFor(m_db));
    // The connect row leaves it unconnected, so the nested connect is a real attempt.
    if (inner != QLatin1String("connect"))
        other.connect();
    const qint64 mark = TestDb::logMark();

    Outcome nested;
    bool tried = false;
    QTimer probe;
    probe.setInterval(10);
    // The probe fires inside the outer fetch's wait once 1000 rows have arrived, and tries the
    // nested call only once.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (tried || db::Activity::instance().rowsRead() < 1000)
            return;
        tried = true;
        nested = run([&] {
            db::RowSet rows;
            if (inner == QLatin1String("connect"))
                other.connect();
            else if (inner == QLatin1String("fetch"))
                other.fetch(QStringLiteral("select 'nested' as probe"), {}, rows);
            else
                other.execute(QStringLiteral("delete from art where art = 'A' /* nested */"), {});
        });
    });
    probe.start();
    db::RowSet rows;
    const Outcome o = run([&] {
        outer.fetch(QStringLiteral("select g, repeat('x', 40) as t from generate_series(1, 300000) g"), {}, rows);
    });
    probe.stop();
    QVERIFY(tried);
    // The nested call gets kNested, while the outer fetch still returns all 300000 rows without
    // error.
    QCOMPARE(nested.message, kNested);
    QCOMPARE(o.message, QStringLiteral("<no error>"));
    QCOMPARE(rows.rowCount(), 300000);
    // No statement containing `nested` reached the server, and the table still holds A,B,C.
    for (const QString &text : TestDb::statementTexts(m_db, mark))
        QVERIFY2(!text.contains(QLatin1String("nested")), qPrintable(text));
    QCOMPARE(TestDb::query(m_db, QStringLiteral("select string_agg(art, ',' order by art) from art")).value(0).value(0),
             QStringLiteral("A,B,C"));

    // Outside a wait the same operation goes through.
    other.execute(QStringLiteral("delete from art where art = 'A'"), {});
    QCOMPARE(TestDb::query(m_db, QStringLiteral("select string_agg(art, ',' order by art) from art")).value(0).value(0),
             QStringLiteral("B,C"));
}

// A QCoreApplication without a GUI gives the tests the event loop that QTimer and runAndQuitWhen
// rely on.
QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
