#pragma once

#include "AppError.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

#include "FieldDef.h"

struct pg_conn;
struct pg_result;

namespace db {

class RowSet;

// Ordinals 0..5, in this order.
enum class SslMode { smDisable, smRequire, smPrefer, smAllow, smVerifyCA, smVerifyFull };

struct ConnectionSettings {
    QString server;         // empty means "localhost"
    int port = 5432;        // 0 means 5432
    QString database;
    QString user;
    QString password;
    SslMode sslMode = SslMode::smRequire;
    // Server authentication, a choice made when the program is built. With a root certificate
    // file every mode but smDisable becomes `verifiedSslMode`: the server must hold a
    // certificate signed by it (and, for smVerifyFull, named for the host). Without one no
    // certificate is read and TLS only encrypts. `channelBinding` is libpq's channel_binding
    // ("prefer", "require"; empty leaves libpq's default).
    QString sslRootCert;
    SslMode verifiedSslMode = SslMode::smVerifyFull;
    QString channelBinding;
    int connectTimeoutSeconds = 15;
    bool disconnectedMode = false;
};

// One PostgreSQL client connection (libpq). In disconnected mode the physical connection is
// opened for each operation and closed as soon as the operation is done; otherwise it opens
// on first use and stays open. Certificates are not verified and no client certificate is
// sent. Failures raise AppError with the messages the users know (ServerMessages.h).
//
// Every wait for the server (connecting, a statement, its rows) runs a local event loop, so
// the windows keep painting; see db::Activity for what the user interface sees of it, and for
// the cancel that ends a connect or a fetch as a silent abort (the server is asked to stop the
// statement and the physical connection is dropped). A connect is bounded by its time-out;
// after connecting, TCP keepalives bound a dead network, and inserts and deletes wait at most
// 10 s for a row another session holds.
class Connection : public QObject {
    Q_OBJECT
public:
    Connection(QString name, ConnectionSettings settings, QObject *parent = nullptr);
    ~Connection() override;

    const QString &name() const { return m_name; }
    const ConnectionSettings &settings() const { return m_settings; }

    // Retargeting. A different server, port or database closes a connected connection first;
    // the same value does nothing. The SSL mode can change only while closed.
    void setServer(const QString &server);
    void setPort(int port);
    void setDatabase(const QString &database);
    void setSslMode(SslMode mode);
    void setUser(const QString &user);
    void setPassword(const QString &password);
    void setDisconnectedMode(bool on);

    bool isConnected() const;
    void connect();    // opens the physical connection now (no-op when connected)
    void disconnect(); // closes it (no-op when closed)

    // Holds the physical connection for the lifetime of one operation: connects on demand,
    // and in disconnected mode closes again when the last hold ends.
    class Hold {
    public:
        explicit Hold(Connection &c);
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        pg_conn *handle() const;
    private:
        Connection &m_c;
    };

    // Runs a statement with positional text parameters ($1..$n, untyped: the server infers
    // the types; a null QVariant is SQL NULL) and appends every row of its result to `into`.
    // When `into` has no fields yet they are set from the result's columns. Rows are read one
    // at a time as they arrive, so the whole result is never held twice, and the columns' growth
    // slack is given back at the end (RowSet::squeeze). A result that outgrows
    // resultMemoryBudget() is stopped with a message naming the rows read.
    // `onFields` receives the result's own columns (name, type, text size) before any row; it
    // may adjust their flags (they become the fields of an empty `into`) or throw to stop the
    // statement (the rest of the result is cancelled and discarded).
    void fetch(const QString &sql, const QList<QVariant> &params, RowSet &into,
               const std::function<void(FieldDefs &resultFields)> &onFields = {});

    // Runs a statement in its own committed transaction and returns the number of rows it
    // affected. With requiredRows >= 0 any other count rolls the transaction back and raises
    // "Update failed. Found %d records". A connection lost after COMMIT was sent raises
    // OutcomeUnknown: the change may have been saved.
    qint64 execute(const QString &sql, const QList<QVariant> &params, qint64 requiredRows = -1);

    // The message for a libpq failure text (connect or lost connection), as the users know it;
    // `hostLookupError` is a failed name look-up's code when the connect thread learned it.
    AppError translateError(const QString &libpqMessage, int hostLookupError = 0) const;

private:
    void ensureConnected();
    void checkNotBusy() const;
    // Drops the physical connection in the middle of an operation (cancelled, failed or too
    // large a result), first asking the server to stop a running statement when told to.
    void abandon(bool askServerToStop);
    // Asks the server to stop the running statement and reads what it still sends.
    void stopStatement();
    void release();
    void closeIfConnected();
    QString hostForMessages() const;
    AppError resultError(pg_conn *conn, const pg_result *result) const;

    QString m_name;
    ConnectionSettings m_settings;
    struct PgConnDeleter { void operator()(pg_conn *c) const; };
    std::unique_ptr<pg_conn, PgConnDeleter> m_conn;
    int m_holds = 0;
    bool m_busy = false; // waiting for the server: nothing else may use the connection
};

} // namespace db
