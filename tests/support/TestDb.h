#pragma once

#include "db/Connection.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

// Access to the throwaway PostgreSQL servers of scripts/pg-test-servers, for tests.
//
// Addresses, users and passwords come from the QEL_TEST_* environment variables; when they
// are not set, from $QEL_TEST_STATE_DIR/env.sh (default /tmp/qel-pg-test/env.sh), so a test
// binary can be run by hand while the servers are up. Each test makes its own database with
// createDatabase(); the databases a process made are dropped when it ends (set
// QEL_TEST_KEEP_DBS=1 to keep them for a look).
//
// Helpers run as the superuser and throw std::runtime_error on failure; they are for setting
// up and inspecting, never for the code under test (which goes through db::Connection).
class TestDb {
public:
    enum class Server { Plain, Tls };

    // True when the servers' settings are known; `why` says what is missing otherwise.
    static bool available(QString *why = nullptr);

    static QString host();
    static int port(Server server = Server::Plain);
    static QString superuser();
    static QString superPassword();
    static QString user();      // scram-sha-256
    static QString password();  // shared by every app user
    static QString userMd5();   // md5
    static QString userPlain(); // cleartext "password" method
    static QString userGss();   // gss: a method the client does not answer
    static QString logFile(Server server = Server::Plain);

    static QString fixturePath(const QString &fileName); // tests/fixtures/<fileName>

    // A new, uniquely named database owned by the app user, loaded with the fixture files (names
    // under tests/fixtures, or absolute paths) in order. Every app user may read and write all
    // tables, also those that tests create later. Returns the database name.
    static QString createDatabase(const QString &prefix, const QStringList &fixtureFiles = {},
                                  Server server = Server::Plain);
    static void dropDatabase(const QString &database, Server server = Server::Plain);

    // Runs SQL (one or more statements; with params, exactly one) as the superuser.
    static void exec(const QString &database, const QString &sql, const QList<QVariant> &params = {},
                     Server server = Server::Plain);
    // Rows of a query as text; a NULL cell is a null QString.
    static QList<QStringList> query(const QString &database, const QString &sql,
                                    const QList<QVariant> &params = {}, Server server = Server::Plain);
    // The first cell of the first row, or a null QString.
    static QString scalar(const QString &database, const QString &sql, const QList<QVariant> &params = {},
                          Server server = Server::Plain);

    // Waits up to five seconds until no session (but the caller's own) on `database` runs a
    // statement containing `text`; false when one still does. An idle session still shows its
    // last statement's text: it is not running it, whether its client is gone or not yet.
    static bool statementGone(const QString &database, const QString &text, Server server = Server::Plain);

    // A superuser session of its own on `database`, open while the object lives: it holds rows
    // or locks that a statement of the code under test then waits for. Leaving ends its
    // transaction with the connection.
    class Session {
    public:
        explicit Session(const QString &database, Server server = Server::Plain);
        ~Session();
        Session(const Session &) = delete;
        Session &operator=(const Session &) = delete;
        void exec(const QString &sql);

    private:
        struct Conn;
        std::unique_ptr<Conn> m_conn;
    };
    // How many sessions on `database` wait for a lock another session holds.
    static int lockWaiters(const QString &database, Server server = Server::Plain);

    // Settings that reach `database` as `user` (default: the scram user) with the shared password:
    // smPrefer on the plain server, smRequire on the TLS one; not in disconnected mode.
    static db::ConnectionSettings settingsFor(const QString &database, Server server = Server::Plain,
                                              const QString &user = QString());

    // The server's statement log. Take a mark before an action, then read what was logged after
    // it for one database.
    struct LoggedStatement {
        int pid = 0;
        QString user;
        QString database;
        QString kind;       // "statement" (simple protocol) or "execute <name>" (extended)
        QString text;       // exactly as sent, line breaks (CR LF too) included
        QString parameters; // the DETAIL "parameters: $1 = '...'" text, without "parameters: "
    };
    static qint64 logMark(Server server = Server::Plain);
    static QList<LoggedStatement> loggedStatements(const QString &database, qint64 since,
                                                   Server server = Server::Plain);
    static QStringList statementTexts(const QString &database, qint64 since, Server server = Server::Plain);
    // Every entry logged for the database after the mark, as "LEVEL:  message".
    static QStringList loggedMessages(const QString &database, qint64 since, Server server = Server::Plain);
};

// Fails the current test function when the test servers are not known.
#define QEL_REQUIRE_TEST_SERVERS()                                                                     \
    do {                                                                                               \
        QString qelWhy_;                                                                               \
        if (!TestDb::available(&qelWhy_))                                                              \
            QFAIL(qPrintable(qelWhy_));                                                                \
    } while (false)
