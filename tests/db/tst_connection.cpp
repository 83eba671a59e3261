#include "ImpostorServer.h"
#include "MessageOf.h"
#include "TestDb.h"
#include "UnderWine.h"

#include "db/Connection.h"
#include "db/Query.h"
#include "db/Platform.h"
#include "db/RowSet.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using db::AppError;
using db::Connection;
using db::ConnectionSettings;
using db::SslMode;

namespace {

// A TCP listener that accepts one client, reads what it sends first and closes the socket
// without a word: a server that dies while the client is connecting.
class ClosingServer : public QThread {
public:
    // Blocks until run() has stored the port and released the semaphore. Without the acquire the
    // caller could read m_port while it is still 0 and connect to nothing.
    quint16 start() {
        QThread::start();
        m_ready.acquire();
        return m_port;
    }

protected:
    // Runs on the new thread with blocking calls, since this thread has no event loop. If no
    // client comes within 20 s it returns, so the test's wait() cannot hang.
    void run() override {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        m_ready.release();
        if (!server.waitForNewConnection(20000))
            return;
        QTcpSocket *socket = server.nextPendingConnection();
        // Reading the client's first packet before closing makes the close land during the
        // start-up exchange, so the client sees a server that drops it, not a refused connect.
        socket->waitForReadyRead(5000);
        socket->readAll();
        socket->disconnectFromHost();
        // disconnectFromHost can finish at once when nothing is pending, so the wait only happens
        // while the socket is still connected.
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(2000);
    }

private:
    // Released once by run() and acquired once by start(); this orders the write of m_port before
    // its read.
    QSemaphore m_ready;
    // Written on the server thread before the release, read by start() after the acquire.
    quint16 m_port = 0;
};

// What libpq writes for a socket error, and what the program then reports: POSIX systems
// print strerror's text; Windows prints its own text followed by "(0x<hex>/<code>)", and the
// code is Winsock's.
struct SocketFailure {
    // What libpq puts into its own error text.
    QString libpqText;
    // What the program's message shows in place of that text.
    QString reportedText;
    // The number in "Socket Error Code: N($HEX)": errno on POSIX, the Winsock code on Windows.
    int code;
};
// On Windows, winsockCode 10061 is 0x274D, so with width 8, base 16 and '0' padding libpqText
// becomes "<text> (0x0000274D/10061)" while reportedText keeps only the text. On POSIX both texts
// are strerror of posixCode, so they match exactly.
SocketFailure socketFailure(int posixCode, int winsockCode, const QString &windowsText) {
#ifdef Q_OS_WIN
    Q_UNUSED(posixCode);
    return {QStringLiteral("%1 (0x%2/%3)").arg(windowsText).arg(winsockCode, 8, 16, QLatin1Char('0')).arg(winsockCode),
            windowsText, winsockCode};
#else
    Q_UNUSED(winsockCode);
    Q_UNUSED(windowsText);
    const QString text = QString::fromLocal8Bit(std::strerror(posixCode));
    return {text, text, posixCode};
#endif
}

// Binds an ephemeral loopback port, notes its number and closes it again. The tests then rely on
// nothing listening there, so a connect to it is refused.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Runs sql through Connection::fetch and returns the first row's columns as text, or an empty list
// when there are no rows. Whatever fetch throws passes through, which is how the messageOf calls
// see the error.
QStringList fetchRow(Connection &c, const QString &sql, const QList<QVariant> &params = {}) {
    db::RowSet rows;
    c.fetch(sql, params, rows);
    QStringList out;
    if (rows.rowCount() > 0)
        for (int col = 0; col < rows.columnCount(); ++col)
            out.append(rows.asString(0, col));
    return out;
}

// Asked from the postgres database, so the asking session is not counted under `database`. The
// count includes only sessions of that database and that user.
int backendsOf(const QString &database, const QString &user) {
    return TestDb::scalar(QStringLiteral("postgres"),
                          QStringLiteral("select count(*) from pg_stat_activity where datname = $1 and usename = $2"),
                          {database, user})
        .toInt();
}

// Asks again every 20 ms, for up to 5 s, until `condition` holds.
bool eventually(const std::function<bool()> &condition) {
    // Checks before each sleep, so a condition that already holds returns at once. Otherwise it
    // makes about 250 tries of 20 ms each, blocking the thread the whole time.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
        if (condition())
            return true;
        QThread::msleep(20);
    }
    return false;
}

// The server can take a moment to drop a session after the client closes it, so the count is
// polled rather than read once.
bool waitForBackends(const QString &database, const QString &user, int expected) {
    return eventually([&] { return backendsOf(database, user) == expected; });
}

// True once the server process `pid` has ended: by then its last words are on the client's socket.
bool waitForBackendEnd(const QString &pid) {
    // True once no pg_stat_activity row has that pid.
    return eventually([&] {
        return TestDb::scalar(QStringLiteral("postgres"),
                              QStringLiteral("select count(*) from pg_stat_activity where pid = $1::int"), {pid})
            == QLatin1String("0");
    });
}

} // namespace

// QtTest runs the private slots in declared order. Each *_data slot supplies the rows for the slot
// named after it.
class TestConnection : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void authenticatesWithEachAnsweredMethod_data();
    void authenticatesWithEachAnsweredMethod();
    void sendsNoSecretToAnImpostor_data();
    void sendsNoSecretToAnImpostor();
    void verifyingSettingsStillReachTheRealServer_data();
    void verifyingSettingsStillReachTheRealServer();
    void refusesANulInAParameter();
    void noSuchFileCannotBeCreated();
    void reportsConnectFailures_data();
    void reportsConnectFailures();
    void reportsUnknownHost();
    void reportsTimeout();
    void reportsServerClosingTheConnection_data();
    void reportsServerClosingTheConnection();
    void translatesLibpqTexts_data();
    void translatesLibpqTexts();
    void passesServerMessages_data();
    void passesServerMessages();
    void recoversAfterServerEndsTheSession();

    void retargetingClosesOnlyOnChange_data();
    void retargetingClosesOnlyOnChange();
    void sslModeChangesOnlyWhileClosed();

    void disconnectedModeClosesAfterEachOperation_data();
    void disconnectedModeClosesAfterEachOperation();

    void readsIsoDatesWhateverTheServerDateStyle();
    void executeCommitsAndRollsBackOnWrongCount();

private:
    QString m_db;
    QString m_tlsDb;
};

// Creates both databases from directory.sql, one on each server. Most tests use these; some make a
// database of their own.
void TestConnection::initTestCase() {
    QEL_REQUIRE_TEST_SERVERS();
    m_db = TestDb::createDatabase(QStringLiteral("conn"), {QStringLiteral("directory.sql")});
    m_tlsDb = TestDb::createDatabase(QStringLiteral("conn_tls"), {QStringLiteral("directory.sql")}, TestDb::Server::Tls);
}

// The user picks the authentication method, as the row names say. smPrefer uses TLS only when the
// server offers it, and smDisable turns it off even on the TLS server.
void TestConnection::authenticatesWithEachAnsweredMethod_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("tlsServer");
    QTest::addColumn<int>("sslMode");
    QTest::addColumn<bool>("expectTls");

    QTest::newRow("scram, plain server, smPrefer falls back") << TestDb::user() << false << int(SslMode::smPrefer) << false;
    QTest::newRow("scram, TLS server, smPrefer uses TLS") << TestDb::user() << true << int(SslMode::smPrefer) << true;
    QTest::newRow("scram, TLS server, smRequire") << TestDb::user() << true << int(SslMode::smRequire) << true;
    QTest::newRow("scram, TLS server, smDisable") << TestDb::user() << true << int(SslMode::smDisable) << false;
    QTest::newRow("md5, plain server") << TestDb::userMd5() << false << int(SslMode::smPrefer) << false;
    QTest::newRow("md5, TLS server") << TestDb::userMd5() << true << int(SslMode::smRequire) << true;
    QTest::newRow("cleartext, plain server") << TestDb::userPlain() << false << int(SslMode::smPrefer) << false;
    QTest::newRow("cleartext, TLS server") << TestDb::userPlain() << true << int(SslMode::smRequire) << true;
}

// coalesce gives false when pg_stat_ssl has no row for this backend. The expected "True"/"False"
// are how RowSet::asString shows a boolean.
void TestConnection::authenticatesWithEachAnsweredMethod() {
    QFETCH(QString, user);
    QFETCH(bool, tlsServer);
    QFETCH(int, sslMode);
    QFETCH(bool, expectTls);
    const auto server = tlsServer ? TestDb::Server::Tls : TestDb::Server::Plain;
    ConnectionSettings s = TestDb::settingsFor(tlsServer ? m_tlsDb : m_db, server, user);
    s.sslMode = SslMode(sslMode);
    Connection c(QStringLiteral("conTest"), s);
    const QStringList row = fetchRow(c, QStringLiteral(
        "select current_user::text, coalesce((select ssl from pg_stat_ssl where pid = pg_backend_pid()), false)"));
    QCOMPARE(row, (QStringList{user, expectTls ? QStringLiteral("True") : QStringLiteral("False")}));
}

namespace {
// The genuine TLS test server's self-signed certificate, which is also its own root.
QString tlsServerCertificate() {
    // The certificate sits in "data/server.crt" under the directory that holds the TLS server's
    // log file.
    return QFileInfo(TestDb::logFile(TestDb::Server::Tls)).absolutePath() + QStringLiteral("/data/server.crt");
}

// The server-authentication settings of a build, as columns of a test table.
void addAuthenticationColumns() {
    // Shared by two data functions, so the QFETCH names in applyAuthentication match both tables.
    QTest::addColumn<int>("sslMode");
    QTest::addColumn<bool>("rootCert"); // the genuine TLS server's certificate as the root
    QTest::addColumn<int>("verifiedMode");
    QTest::addColumn<QString>("channelBinding");
}

// QFETCH works here because it is only called from a test function while one of its data rows is
// current. When rootCert is false the root certificate is an empty string.
void applyAuthentication(ConnectionSettings &s) {
    QFETCH(int, sslMode);
    QFETCH(bool, rootCert);
    QFETCH(int, verifiedMode);
    QFETCH(QString, channelBinding);
    s.sslMode = SslMode(sslMode);
    s.sslRootCert = rootCert ? tlsServerCertificate() : QString();
    s.verifiedSslMode = SslMode(verifiedMode);
    s.channelBinding = channelBinding;
}
} // namespace

// A server with a certificate of its own that asks for the password in clear text: only the
// settings a default build uses hand it over (twice under smPrefer: once more without TLS).
void TestConnection::sendsNoSecretToAnImpostor_data() {
    // "received" lists what the impostor got, each entry tagged "tls:" or "plain:" by how it
    // arrived. Only the two default-build rows expect anything; a root certificate or required
    // channel binding leaves the list empty.
    addAuthenticationColumns();
    QTest::addColumn<QStringList>("received");
    const int full = int(SslMode::smVerifyFull), ca = int(SslMode::smVerifyCA);
    QTest::newRow("default build, directory (smRequire)") << int(SslMode::smRequire) << false << full << "prefer"
                                                           << QStringList{QStringLiteral("tls:secret")};
    QTest::newRow("default build, company (smPrefer)")
        << int(SslMode::smPrefer) << false << ca << "prefer"
        << QStringList{QStringLiteral("tls:secret"), QStringLiteral("plain:secret")};
    QTest::newRow("root certificate, directory (verify-full)") << int(SslMode::smRequire) << true << full << "prefer"
                                                               << QStringList();
    QTest::newRow("root certificate, company (verify-ca)") << int(SslMode::smPrefer) << true << ca << "prefer"
                                                           << QStringList();
    QTest::newRow("channel binding required, directory") << int(SslMode::smRequire) << false << full << "require"
                                                         << QStringList();
    QTest::newRow("channel binding required, company") << int(SslMode::smPrefer) << false << ca << "require"
                                                       << QStringList();
}

// Any error ends the connect; only "<no error>" would mean the impostor let the client in. The
// real check is the list of secrets the impostor collected.
void TestConnection::sendsNoSecretToAnImpostor() {
    QFETCH(QStringList, received);
    ImpostorServer impostor;
    if (!impostor.isListening())
        QFAIL(qPrintable(impostor.why()));
    ConnectionSettings s;
    s.server = QStringLiteral("127.0.0.1");
    s.port = impostor.port();
    s.database = QStringLiteral("qel_mob");
    s.user = QStringLiteral("qel");
    s.password = QStringLiteral("secret");
    applyAuthentication(s);
    Connection c(QStringLiteral("conQelMob"), s);
    const QString message = messageOf([&] { c.connect(); });
    QVERIFY2(message != QLatin1String("<no error>"), "the impostor let the client in");
    QCOMPARE(impostor.received(), received);
}

// The same settings against the genuine TLS server, whose certificate is the root given.
void TestConnection::verifyingSettingsStillReachTheRealServer_data() {
    addAuthenticationColumns();
    // Each row is a verifying combination refused by the impostor above; here it must still
    // connect over TLS.
    QTest::newRow("root certificate, verify-full") << int(SslMode::smRequire) << true << int(SslMode::smVerifyFull) << "prefer";
    QTest::newRow("root certificate, verify-ca") << int(SslMode::smPrefer) << true << int(SslMode::smVerifyCA) << "prefer";
    QTest::newRow("channel binding required") << int(SslMode::smRequire) << false << int(SslMode::smVerifyFull) << "require";
    QTest::newRow("everything at once") << int(SslMode::smPrefer) << true << int(SslMode::smVerifyFull) << "require";
}

void TestConnection::verifyingSettingsStillReachTheRealServer() {
    // Checked first, so a missing certificate fails here rather than showing up as a connect
    // error.
    QVERIFY(QFile::exists(tlsServerCertificate()));
    ConnectionSettings s = TestDb::settingsFor(m_tlsDb, TestDb::Server::Tls);
    applyAuthentication(s);
    Connection c(QStringLiteral("conTest"), s);
    QCOMPARE(fetchRow(c, QStringLiteral("select current_user::text, (select ssl from pg_stat_ssl where pid = pg_backend_pid())")),
             (QStringList{TestDb::user(), QStringLiteral("True")}));
}

void TestConnection::refusesANulInAParameter() {
    Connection c(QStringLiteral("conTest"), TestDb::settingsFor(m_db));
    // Five characters: "ab", U+0000, "cd".
    const QString cut = QStringLiteral("ab") + QChar(0) + QStringLiteral("cd");
    // Parameters count from 1, so the NUL in the second one is reported as $2. The same check runs
    // on execute, and afterwards the connection still serves a clean query.
    QCOMPARE(messageOf([&] { fetchRow(c, QStringLiteral("select $1::text, $2::text"), {QStringLiteral("x"), cut}); }),
             QStringLiteral("Parameter $2 contains the character U+0000, which a database text cannot hold"));
    QCOMPARE(messageOf([&] { c.execute(QStringLiteral("select $1::text"), {cut}); }),
             QStringLiteral("Parameter $1 contains the character U+0000, which a database text cannot hold"));
    // The connection is still usable, and a text without it goes through whole.
    QCOMPARE(fetchRow(c, QStringLiteral("select $1::text"), {QStringLiteral("abcd")}), QStringList{QStringLiteral("abcd")});
}

// The path given to libpq for certificate and password files must stay missing: nobody, root
// included, can make it exist.
void TestConnection::noSuchFileCannotBeCreated() {
    // On POSIX the parent directory must also be impossible to create; on Windows the name alone
    // is one no file can take.
    const QString path = db::platform::noSuchFilePath();
    QVERIFY(!QFile::exists(path));
#ifndef Q_OS_WIN // there the name itself is one no file may have
    QVERIFY(!QDir().mkpath(QFileInfo(path).absolutePath()));
#endif
    QFile f(path);
    QVERIFY(!f.open(QIODevice::WriteOnly));
    QVERIFY(!QFile::exists(path));
}

void TestConnection::reportsConnectFailures_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("sslMode");
    QTest::addColumn<QString>("expected");

    // Taken once for both rows that expect a refused connect.
    const quint16 closed = closedPort();
    // On Windows only the code is compared: the text is the system's, in the system's language.
    const QString refused = QStringLiteral("Cannot connect to server on host '%1':\n%2.\nSocket Error Code: %3($%4)");
    // On Windows "*" becomes the reported text, which puts "\n*.\n" into the expected message;
    // reportsConnectFailures reads that as "any system text". On POSIX the exact strerror text is
    // expected.
    const SocketFailure failure = socketFailure(ECONNREFUSED, 10061, QStringLiteral("*"));
    // Upper-case hex without padding, unlike the 8-digit form libpq writes.
    const QString hex = QString::number(failure.code, 16).toUpper();
    // Wine's connect to a closed loopback port ends only when libpq's time-out does.
    if (!underWine()) {
        QTest::newRow("closed port") << "127.0.0.1" << int(closed) << TestDb::user() << int(SslMode::smPrefer)
                                     << refused.arg(QStringLiteral("127.0.0.1"), failure.reportedText).arg(failure.code).arg(hex);
        // An empty server setting is reported as 'localhost'.
        QTest::newRow("empty server means localhost")
            << "" << int(closed) << TestDb::user() << int(SslMode::smPrefer)
            << refused.arg(QStringLiteral("localhost"), failure.reportedText).arg(failure.code).arg(hex);
    }
    // The plain server has no TLS, so smRequire must fail before authentication.
    QTest::newRow("smRequire against a server without TLS")
        << TestDb::host() << TestDb::port() << TestDb::user() << int(SslMode::smRequire)
        << "SSL connection is not allowed";
    // The GSS user's method is refused the same way on both servers.
    QTest::newRow("gss method, plain server") << TestDb::host() << TestDb::port() << TestDb::userGss()
                                              << int(SslMode::smPrefer) << "Unknown auth method";
    QTest::newRow("gss method, TLS server") << TestDb::host() << TestDb::port(TestDb::Server::Tls) << TestDb::userGss()
                                            << int(SslMode::smRequire) << "Unknown auth method";
}

// Also checks that a failed connect leaves the connection closed.
void TestConnection::reportsConnectFailures() {
    QFETCH(QString, server);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(int, sslMode);
    QFETCH(QString, expected);
    ConnectionSettings s = TestDb::settingsFor(m_db, TestDb::Server::Plain, user);
    s.server = server;
    s.port = port;
    s.sslMode = SslMode(sslMode);
    Connection c(QStringLiteral("conTest"), s);
    const QString message = messageOf([&] { c.connect(); });
    if (expected.contains(QLatin1String("\n*.\n"))) { // the system's text, whatever it says
        const QStringList parts = expected.split(QStringLiteral("\n*.\n"));
        QVERIFY2(message.startsWith(parts.first() + QLatin1Char('\n')) && message.endsWith(QLatin1Char('\n') + parts.last()),
                 qPrintable(message));
    } else {
        QCOMPARE(message, expected);
    }
    QVERIFY(!c.isConnected());
}

void TestConnection::reportsUnknownHost() {
    ConnectionSettings s = TestDb::settingsFor(m_db);
    s.server = QStringLiteral("qel-no-such-host.invalid");
    Connection c(QStringLiteral("conTest"), s);
    const QString message = messageOf([&] { c.connect(); });
    // The code may be negative. The hex is that of the code taken as unsigned 32 bits, so -2 must
    // show as "FFFFFFFE". The name lies under the reserved .invalid domain, which never resolves.
    static const QRegularExpression form(
        QStringLiteral("^Unknown host 'qel-no-such-host\\.invalid'\\.\nSocket Error Code: (-?\\d+)\\(\\$([0-9A-F]+)\\)$"));
    const auto m = form.match(message);
    QVERIFY2(m.hasMatch(), qPrintable(message));
    const int code = m.captured(1).toInt();
    QVERIFY(code != 0);
    QCOMPARE(m.captured(2), QString::number(quint32(code), 16).toUpper());
}

// Nothing ever answers the start-up request, so only the 2 s connect time-out ends the attempt.
// The 10 s bound leaves room for a slow machine while still catching a wait that ignores the
// time-out.
void TestConnection::reportsTimeout() {
    // Listening but never answering: the client's start-up waits until the time-out.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    ConnectionSettings s = TestDb::settingsFor(m_db);
    s.port = silent.serverPort();
    s.connectTimeoutSeconds = 2;
    Connection c(QStringLiteral("conTest"), s);
    QElapsedTimer t;
    t.start();
    QCOMPARE(messageOf([&] { c.connect(); }),
             QStringLiteral("Cannot connect to server on host '127.0.0.1': Connection timed out"));
    QVERIFY(t.elapsed() < 10000);
}

// A set database gives the same message under both TLS modes. Only an empty database name adds the
// hint.
void TestConnection::reportsServerClosingTheConnection_data() {
    QTest::addColumn<QString>("database");
    QTest::addColumn<int>("sslMode");
    QTest::addColumn<QString>("expected");
    QTest::newRow("database set, smPrefer") << "qel1" << int(SslMode::smPrefer)
                                            << "The server forcibly closed the connection";
    QTest::newRow("database set, smRequire") << "qel1" << int(SslMode::smRequire)
                                             << "The server forcibly closed the connection";
    QTest::newRow("no database name: hint")
        << "" << int(SslMode::smPrefer)
        << "The server forcibly closed the connection. Try to specify the database name in the connection settings.";
}

// wait() lets run() finish before the thread object is destroyed at the end of the scope.
void TestConnection::reportsServerClosingTheConnection() {
    QFETCH(QString, database);
    QFETCH(int, sslMode);
    QFETCH(QString, expected);
    ClosingServer server;
    const quint16 port = server.start();
    ConnectionSettings s = TestDb::settingsFor(database);
    s.port = port;
    s.sslMode = SslMode(sslMode);
    Connection c(QStringLiteral("conTest"), s);
    QCOMPARE(messageOf([&] { c.connect(); }), expected);
    server.wait();
}

// The same mapping for texts that a real cause produces only on some platforms or libpq
// builds (the real causes above cover this machine's forms).
void TestConnection::translatesLibpqTexts_data() {
    // The texts go straight to translateError, with no connection. "at" is libpq's per-attempt
    // prefix, which the program strips; with two attempts only the first one's server message
    // counts, without its "FATAL:  " tag.
    QTest::addColumn<QString>("libpq");
    QTest::addColumn<QString>("expected");
    const QString at = QStringLiteral("connection to server at \"db.example\" (10.0.0.5), port 5432 failed: ");
    const QString forced = QStringLiteral("The server forcibly closed the connection");
    QTest::newRow("server message, first attempt of two")
        << at + "FATAL:  password authentication failed for user \"qel\"\n" + at
               + "FATAL:  no pg_hba.conf entry for host \"10.0.0.9\"\n"
        << "password authentication failed for user \"qel\"";
    QTest::newRow("EOF on TLS") << at + "SSL SYSCALL error: EOF detected\n" << forced;
    QTest::newRow("EOF on TLS, OpenSSL 3 wording") << at + "SSL error: unexpected eof while reading\n" << forced;
    QTest::newRow("closed during a statement")
        << "server closed the connection unexpectedly\n\tThis probably means the server terminated abnormally\n"
        << forced;
    QTest::newRow("reset by peer") << at + "Connection reset by peer\n" << forced;
    // On Windows libpqText reads "No route to host (0x00002751/10065)", and the expected tail is
    // "10065($2751)".
    const SocketFailure unreachable = socketFailure(EHOSTUNREACH, 10065, QStringLiteral("No route to host"));
    QTest::newRow("no route to host")
        << at + unreachable.libpqText + "\n\tIs the server running on that host?\n"
        << QStringLiteral("Cannot connect to server on host 'db.example':\n%1.\nSocket Error Code: %2($%3)")
               .arg(unreachable.reportedText)
               .arg(unreachable.code)
               .arg(QString::number(unreachable.code, 16).toUpper());
    QTest::newRow("time-out") << at + "timeout expired\n"
                              << "Cannot connect to server on host 'db.example': Connection timed out";
    QTest::newRow("TLS refused") << at + "server does not support SSL, but SSL was required\n"
                                 << "SSL connection is not allowed";
    QTest::newRow("GSSAPI not built in") << at + "GSSAPI authentication not supported\n" << "Unknown auth method";
    QTest::newRow("SSPI") << at + "SSPI authentication not supported\n" << "Unknown auth method";
    QTest::newRow("numbered method") << at + "authentication method 13 not supported\n" << "Unknown auth method";
    QTest::newRow("anything else: libpq's first line")
        << at + "received invalid response to SSL negotiation: H\n" << "received invalid response to SSL negotiation: H";
}

void TestConnection::translatesLibpqTexts() {
    QFETCH(QString, libpq);
    QFETCH(QString, expected);
    // Only server and database are set; translateError is called on a const connection that never
    // connects, and the host name in a message comes from s.server.
    ConnectionSettings s;
    s.server = QStringLiteral("db.example");
    s.database = QStringLiteral("qel1");
    const Connection c(QStringLiteral("conQel"), s);
    QCOMPARE(c.translateError(libpq).message(), expected);
}

// Each row fails at a different stage: login, database lookup, planning, or execution after rows
// were sent.
void TestConnection::passesServerMessages_data() {
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");
    QTest::newRow("wrong password") << m_db << "wrong" << "select 1"
                                    << QStringLiteral("password authentication failed for user \"%1\"").arg(TestDb::user());
    QTest::newRow("database that does not exist") << "qel_nu_exista" << TestDb::password() << "select 1"
                                                  << "database \"qel_nu_exista\" does not exist";
    QTest::newRow("missing table") << m_db << TestDb::password() << "select * from nu_exista"
                                   << "relation \"nu_exista\" does not exist";
    QTest::newRow("missing column") << m_db << TestDb::password() << "select nu_exista from m_firma"
                                    << "column \"nu_exista\" does not exist";
    // g = 1 gives 1/2 = 0 and g = 2 gives 1/1 = 1; g = 3 divides by zero after those two rows were
    // produced.
    QTest::newRow("error after some rows were sent")
        << m_db << TestDb::password() << "select 1 / (3 - g) from generate_series(1, 5) g" << "division by zero";
}

// A fresh connection for each row, so a login failure in one row cannot affect the others.
void TestConnection::passesServerMessages() {
    QFETCH(QString, database);
    QFETCH(QString, password);
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    ConnectionSettings s = TestDb::settingsFor(database);
    s.password = password;
    Connection c(QStringLiteral("conTest"), s);
    db::RowSet rows;
    QCOMPARE(messageOf([&] { c.fetch(sql, {}, rows); }), expected);
}

// The session is killed from the postgres database while the client sits idle. Waiting for the
// process to end makes sure its farewell is already on the client's socket before the next query
// reads it.
void TestConnection::recoversAfterServerEndsTheSession() {
    Connection c(QStringLiteral("conQelMob"), TestDb::settingsFor(m_db));
    const QString pid = fetchRow(c, QStringLiteral("select pg_backend_pid()")).value(0);
    TestDb::exec(QStringLiteral("postgres"), QStringLiteral("select pg_terminate_backend($1::int)"), {pid});
    QVERIFY(waitForBackendEnd(pid));
    // the server's own farewell, then a fresh session for the next operation (no retry)
    QCOMPARE(messageOf([&] { fetchRow(c, QStringLiteral("select 1")); }),
             QStringLiteral("terminating connection due to administrator command"));
    QVERIFY(!c.isConnected());
    QCOMPARE(fetchRow(c, QStringLiteral("select 2")), QStringList{QStringLiteral("2")});
}

// Ten rows: each of the five settings, set once to the value it has and once to another.
void TestConnection::retargetingClosesOnlyOnChange_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("change");
    for (const char *what : {"server", "port", "database", "user", "password"}) {
        QTest::addRow("%s unchanged keeps the session", what) << what << false;
        QTest::addRow("%s changed closes it", what) << what << true;
    }
}

// A setter given the value the connection already has keeps the session; any other value closes
// it.
void TestConnection::retargetingClosesOnlyOnChange() {
    QFETCH(QString, what);
    QFETCH(bool, change);
    const ConnectionSettings s = TestDb::settingsFor(m_db);
    Connection c(QStringLiteral("conQel"), s);
    c.connect();
    QVERIFY(c.isConnected());
    if (what == QLatin1String("server"))
        c.setServer(change ? QStringLiteral("localhost") : s.server);
    else if (what == QLatin1String("port"))
        c.setPort(change ? s.port + 1 : s.port);
    else if (what == QLatin1String("database"))
        c.setDatabase(change ? QStringLiteral("altceva") : s.database);
    else if (what == QLatin1String("user"))
        c.setUser(change ? TestDb::userMd5() : s.user);
    else
        c.setPassword(change ? QStringLiteral("alta") : s.password);
    QCOMPARE(c.isConnected(), !change);
}

// Setting the mode the connection already has is allowed while open. Another mode throws, and both
// the setting and the session stay as they were until disconnect() allows the change.
void TestConnection::sslModeChangesOnlyWhileClosed() {
    Connection c(QStringLiteral("conQel"), TestDb::settingsFor(m_db));
    c.connect();
    c.setSslMode(SslMode::smPrefer); // the mode it has: nothing happens
    QCOMPARE(messageOf([&] { c.setSslMode(SslMode::smRequire); }),
             QStringLiteral("conQel: Cannot perform this operation on an opened connection"));
    QCOMPARE(c.settings().sslMode, SslMode::smPrefer);
    QVERIFY(c.isConnected());
    c.disconnect();
    c.setSslMode(SslMode::smDisable);
    QCOMPARE(c.settings().sslMode, SslMode::smDisable);
}

void TestConnection::disconnectedModeClosesAfterEachOperation_data() {
    QTest::addColumn<bool>("disconnected");
    QTest::newRow("disconnected (conQel)") << true;
    QTest::newRow("stays connected (conQelMob)") << false;
}

// A database of its own, so no other test's sessions disturb the counts starting at 0.
// directory.sql supplies four m_firma rows.
void TestConnection::disconnectedModeClosesAfterEachOperation() {
    QFETCH(bool, disconnected);
    const QString database = TestDb::createDatabase(QStringLiteral("conn_disc"), {QStringLiteral("directory.sql")});
    ConnectionSettings s = TestDb::settingsFor(database);
    s.disconnectedMode = disconnected;
    Connection c(QStringLiteral("conQel"), s);
    db::Query q(QStringLiteral("dsQelMobil"), &c);
    q.setSql({QStringLiteral("select *"), QStringLiteral("from m_firma"), QStringLiteral("order by nume_firma"),
              QStringLiteral(";")});
    QCOMPARE(backendsOf(database, TestDb::user()), 0);

    // Statements logged after this mark are the query's open and refresh, compared by backend pid
    // below.
    const qint64 mark = TestDb::logMark();
    q.open();
    QCOMPARE(q.rowCount(), 4);
    QCOMPARE(c.isConnected(), !disconnected);
    QVERIFY(waitForBackends(database, TestDb::user(), disconnected ? 0 : 1));
    // The current row after open is the first by nume_firma, still readable although in
    // disconnected mode the session is gone.
    QCOMPARE(q.fieldAsString(u"nume_firma"), QStringLiteral("Firma Case SRL")); // rows kept while closed

    q.refresh();
    QCOMPARE(q.rowCount(), 4);
    QVERIFY(waitForBackends(database, TestDb::user(), disconnected ? 0 : 1));

    // Each operation had its own session in disconnected mode, one shared session otherwise.
    const auto logged = TestDb::loggedStatements(database, mark);
    QCOMPARE(logged.size(), 2);
    QCOMPARE(logged[0].pid != logged[1].pid, disconnected);
}

// DateStyle set on the database reaches new sessions, including this connection's. Day 29 cannot
// be a month, so reading with the order swapped would not give the same date.
void TestConnection::readsIsoDatesWhateverTheServerDateStyle() {
    const QString database = TestDb::createDatabase(QStringLiteral("conn_datestyle"));
    TestDb::exec(database, QStringLiteral("ALTER DATABASE %1 SET DateStyle = 'German, DMY'").arg(database));
    Connection c(QStringLiteral("conQel"), TestDb::settingsFor(database));
    db::RowSet rows;
    c.fetch(QStringLiteral("select $1::date as d, timestamp '2024-02-29 13:14:15' as t"), {QDate(2024, 2, 29)}, rows);
    QCOMPARE(rows.date(0, 0), QDate(2024, 2, 29));
    QCOMPARE(rows.dateTime(0, 1), QDateTime(QDate(2024, 2, 29), QTime(13, 14, 15)));
}

// execute's last argument is the expected row count. From 1,2,2: deleting 1 removes one row and is
// kept, leaving 2,2. Deleting 2 finds two rows and is undone. Deleting 7 finds none. So 2,2
// remains.
void TestConnection::executeCommitsAndRollsBackOnWrongCount() {
    const QString database = TestDb::createDatabase(QStringLiteral("conn_exec"));
    TestDb::exec(database, QStringLiteral("create table t (a int); insert into t values (1), (2), (2)"));
    Connection c(QStringLiteral("conQel"), TestDb::settingsFor(database));
    QCOMPARE(c.execute(QStringLiteral("delete from t where a = $1"), {1}, 1), 1);
    QCOMPARE(messageOf([&] { c.execute(QStringLiteral("delete from t where a = $1"), {2}, 1); }),
             QStringLiteral("Update failed. Found 2 records"));
    QCOMPARE(messageOf([&] { c.execute(QStringLiteral("delete from t where a = $1"), {7}, 1); }),
             QStringLiteral("Update failed. Found 0 records"));
    QCOMPARE(TestDb::scalar(database, QStringLiteral("select string_agg(a::text, ',' order by a) from t")),
             QStringLiteral("2,2"));
    // nothing left open on the session
    QCOMPARE(fetchRow(c, QStringLiteral("select count(*) from t")), QStringList{QStringLiteral("2")});
}

namespace {
#ifdef Q_OS_WIN
// Under Wine this program, once it has loaded Qt's TLS back-end for the impostor server, hangs
// now and then for ever in the C++ runtime's unloading (libstdc++'s DLL detach), after every
// test and every clean-up has run. There it ends at that point instead, with its exit code.
int exitCode = 0;
// Registered first with atexit, so it runs after every other exit handler. It flushes C stdio
// buffers, then ends the process with the stored code, before the runtime libraries unload.
void endBeforeUnloading() {
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(exitCode));
}
#endif
} // namespace

// The inner scope destroys the test object and the application before the exit code is stored and
// returned.
int main(int argc, char *argv[]) {
#ifdef Q_OS_WIN
    if (underWine())
        std::atexit(endBeforeUnloading); // the first registered, so the last to run
#endif
    int rc = 0;
    {
        QCoreApplication app(argc, argv);
        TestConnection test;
        QTEST_SET_MAIN_SOURCE_PATH
        rc = QTest::qExec(&test, argc, argv);
    }
#ifdef Q_OS_WIN
    // Stored before main returns, because the exit handler that reads it runs only after main has
    // returned.
    exitCode = rc;
#endif
    return rc;
}
#include "tst_connection.moc"
