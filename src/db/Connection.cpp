#include "Connection.h"

#include "Activity.h"
#include "ResultBudget.h"
#include "ParamBuffers.h"
#include "Platform.h"
#include "RowSet.h"
#include "ServerMessages.h"
#include "ServerWait.h"

#include <libpq-fe.h>

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTime>

#include <new>
#include <optional>
#include <vector>

namespace db {

namespace {

// Type OIDs of pg_catalog (stable since PostgreSQL 7).
enum : Oid {
    BoolOid = 16, NameOid = 19, Int8Oid = 20, Int2Oid = 21, Int4Oid = 23, TextOid = 25, CharOid = 18,
    Float4Oid = 700, Float8Oid = 701, BpcharOid = 1042, VarcharOid = 1043, DateOid = 1082,
    TimestampOid = 1114, TimestamptzOid = 1184, NumericOid = 1700,
};

FieldType fieldTypeFor(Oid oid) {
    switch (oid) {
    case VarcharOid:
    case BpcharOid:
    case CharOid:
    case NameOid: return FieldType::WideString;
    case TextOid: return FieldType::WideMemo;
    case Int2Oid:
    case Int4Oid: return FieldType::Integer;
    case Int8Oid: return FieldType::LargeInt;
    case Float4Oid:
    case Float8Oid:
    case NumericOid: return FieldType::Float;
    case BoolOid: return FieldType::Boolean;
    case DateOid: return FieldType::Date;
    case TimestampOid:
    case TimestamptzOid: return FieldType::DateTime;
    default: return FieldType::Unknown;
    }
}

FieldDefs fieldsOf(const PGresult *r) {
    FieldDefs fields;
    const int n = PQnfields(r);
    fields.reserve(n);
    for (int i = 0; i < n; ++i) {
        FieldDef f;
        f.name = QString::fromUtf8(PQfname(r, i));
        const Oid oid = PQftype(r, i);
        f.type = fieldTypeFor(oid);
        const int mod = PQfmod(r, i);
        if (f.type == FieldType::WideString)
            f.size = (oid == VarcharOid || oid == BpcharOid) && mod >= 4 ? mod - 4 : (oid == NameOid ? 63 : 0);
        fields.append(f);
    }
    return fields;
}

const char *sslModeKeyword(SslMode mode) {
    switch (mode) {
    case SslMode::smDisable: return "disable";
    case SslMode::smRequire: return "require";
    case SslMode::smPrefer: return "prefer";
    case SslMode::smAllow: return "allow";
    case SslMode::smVerifyCA: return "verify-ca";
    case SslMode::smVerifyFull: return "verify-full";
    }
    return "prefer";
}

// Marks a connection as waiting for the server while it lives: nothing else may use it then
// (Connection::checkNotBusy).
class BusyScope {
public:
    explicit BusyScope(bool &busy) : m_busy(busy) { m_busy = true; }
    ~BusyScope() { m_busy = false; }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    bool &m_busy;
};

} // namespace

// ---------------------------------------------------------------------------------------------

void Connection::PgConnDeleter::operator()(pg_conn *c) const { PQfinish(c); }

Connection::Connection(QString name, ConnectionSettings settings, QObject *parent)
    : QObject(parent), m_name(std::move(name)), m_settings(std::move(settings)) {
    setObjectName(m_name);
    platform::tuneAllocatorOnce();
}

Connection::~Connection() = default;

void Connection::setServer(const QString &server) {
    if (server == m_settings.server)
        return;
    closeIfConnected();
    m_settings.server = server;
}

void Connection::setPort(int port) {
    if (port == m_settings.port)
        return;
    closeIfConnected();
    m_settings.port = port;
}

void Connection::setDatabase(const QString &database) {
    if (database == m_settings.database)
        return;
    closeIfConnected();
    m_settings.database = database;
}

void Connection::setUser(const QString &user) {
    if (user == m_settings.user)
        return;
    closeIfConnected();
    m_settings.user = user;
}

void Connection::setPassword(const QString &password) {
    if (password == m_settings.password)
        return;
    closeIfConnected();
    m_settings.password = password;
}

void Connection::setSslMode(SslMode mode) {
    if (mode == m_settings.sslMode)
        return;
    if (m_conn)
        throw AppError(m_name + QStringLiteral(": Cannot perform this operation on an opened connection"));
    m_settings.sslMode = mode;
}

void Connection::setDisconnectedMode(bool on) {
    m_settings.disconnectedMode = on;
    if (on && m_holds == 0)
        release();
}

bool Connection::isConnected() const { return m_conn && PQstatus(m_conn.get()) == CONNECTION_OK; }

void Connection::connect() { ensureConnected(); }

void Connection::disconnect() { closeIfConnected(); }

void Connection::closeIfConnected() {
    checkNotBusy();
    if (!m_conn)
        return;
    // An operation in progress owns the socket; pulling it away would leave it reading freed
    // memory.
    if (m_holds > 0)
        throw AppError(m_name + QStringLiteral(": Cannot perform this operation on an opened connection"));
    m_conn.reset();
}

void Connection::release() {
    // Only ever called with no operation holding the connection; each operation ends its own
    // transaction, so nothing of the user's is lost by closing here.
    m_conn.reset();
}

QString Connection::hostForMessages() const {
    return m_settings.server.isEmpty() ? QStringLiteral("localhost") : m_settings.server;
}

AppError Connection::translateError(const QString &libpqMessage, int hostLookupError) const {
    return translateLibpqError(libpqMessage, hostForMessages(), m_settings.database.isEmpty(), hostLookupError);
}

AppError Connection::resultError(pg_conn *conn, const pg_result *r) const {
    return statementError(conn, r, hostForMessages(), m_settings.database.isEmpty());
}


void Connection::ensureConnected() {
    if (m_conn) {
        if (PQstatus(m_conn.get()) == CONNECTION_OK)
            return;
        m_conn.reset();
    }

    const QByteArray host = hostForMessages().toUtf8();
    const QByteArray port = QByteArray::number(m_settings.port == 0 ? 5432 : m_settings.port);
    const QByteArray database = m_settings.database.toUtf8();
    const QByteArray user = m_settings.user.toUtf8();
    QByteArray password = m_settings.password.toUtf8();
    const QByteArray timeout = QByteArray::number(m_settings.connectTimeoutSeconds);
    const QByteArray noFile = QFile::encodeName(platform::noSuchFilePath());
    const QByteArray rootCert = QFile::encodeName(m_settings.sslRootCert);
    const QByteArray channelBinding = m_settings.channelBinding.toUtf8();
    SslMode mode = m_settings.sslMode;
    if (!rootCert.isEmpty() && mode != SslMode::smDisable)
        mode = m_settings.verifiedSslMode;
    const bool verifying = mode == SslMode::smVerifyCA || mode == SslMode::smVerifyFull;

    std::vector<const char *> keys;
    std::vector<const char *> values;
    auto add = [&](const char *k, const char *v) {
        keys.push_back(k);
        values.push_back(v);
    };
    add("host", host.constData());
    add("port", port.constData());
    if (!database.isEmpty())
        add("dbname", database.constData());
    add("user", user.constData());
    add("password", password.constData());
    add("sslmode", sslModeKeyword(mode));
    if (!channelBinding.isEmpty())
        add("channel_binding", channelBinding.constData());
    add("connect_timeout", timeout.constData());
    add("client_encoding", "UTF8");
    // The client answers cleartext, MD5 and SCRAM only; it neither offers GSS encryption nor
    // reads a client certificate, a key, a root certificate or a password file.
    add("gssencmode", "disable");
    add("sslcert", noFile.constData());
    add("sslkey", noFile.constData());
    if (!rootCert.isEmpty()) {
        add("sslrootcert", rootCert.constData());
        add("sslcrl", noFile.constData());
    } else if (!verifying) {
        add("sslrootcert", noFile.constData());
        add("sslcrl", noFile.constData());
    }
    add("passfile", noFile.constData());
    // A network that silently stops carrying packets ends the connection within half a minute
    // (idle: 10 s + 3 probes 5 s apart; unacknowledged data: 30 s) instead of leaving a fetch or
    // a statement waiting for hours.
    add("keepalives", "1");
    add("keepalives_idle", "10");
    add("keepalives_interval", "5");
    add("keepalives_count", "3");
    add("tcp_user_timeout", "30000");
    keys.push_back(nullptr);
    values.push_back(nullptr);

    const BusyScope busy(m_busy);
    Activity::Scope activity;

    // libpq's own time limit applies only to its blocking connect; here it is the whole
    // attempt's, name look-up included.
    QElapsedTimer attempt;
    attempt.start();
    const int timeoutMs = m_settings.connectTimeoutSeconds > 0 ? m_settings.connectTimeoutSeconds * 1000 : 0;
    auto timedOut = [&] {
        return AppError(QStringLiteral("Cannot connect to server on host '%1': Connection timed out").arg(hostForMessages()));
    };
    WaitEnd started = WaitEnd::Done;
    int hostLookupError = 0;
    std::unique_ptr<pg_conn, PgConnDeleter> conn(startConnecting(keys, values, timeoutMs, &started, &hostLookupError));
    platform::wipe(password.data(), size_t(password.size())); // libpq keeps its own copy
    if (started == WaitEnd::Cancelled)
        throw AppError::silentAbort();
    if (started == WaitEnd::TimedOut)
        throw timedOut();
    if (!conn)
        throw AppError(QStringLiteral("Out of memory"));
    if (PQstatus(conn.get()) == CONNECTION_BAD)
        throw translateError(QString::fromUtf8(PQerrorMessage(conn.get())), hostLookupError);

    bool polled = false;
    const WaitEnd end = drive(
        conn.get(),
        [&]() -> Want {
            PostgresPollingStatusType status = PGRES_POLLING_WRITING; // what libpq asks for first
            if (polled)
                status = PQconnectPoll(conn.get());
            polled = true;
            switch (status) {
            case PGRES_POLLING_READING: return Want::Read;
            case PGRES_POLLING_WRITING: return Want::Write;
            case PGRES_POLLING_OK: return Want::Done;
            default: throw translateError(QString::fromUtf8(PQerrorMessage(conn.get())));
            }
        },
        true, timeoutMs > 0 ? int(std::max<qint64>(1, timeoutMs - attempt.elapsed())) : 0);
    if (end == WaitEnd::Cancelled)
        throw AppError::silentAbort();
    if (end == WaitEnd::TimedOut)
        throw timedOut();
    if (PQsetnonblocking(conn.get(), 1) != 0)
        throw translateError(QString::fromUtf8(PQerrorMessage(conn.get())));

    // Text values are parsed as UTF-8 with ISO dates; a server (or a pooler in front of it) that
    // reports other settings is told so once per physical connection.
    QByteArrayList fixes;
    const char *encoding = PQparameterStatus(conn.get(), "client_encoding");
    if (!encoding || qstrcmp(encoding, "UTF8") != 0)
        fixes.append(QByteArrayLiteral("SET client_encoding='UTF8'"));
    const char *dateStyle = PQparameterStatus(conn.get(), "DateStyle");
    if (!dateStyle || !QByteArray(dateStyle).startsWith("ISO"))
        fixes.append(QByteArrayLiteral("SET DateStyle='ISO'"));
    if (PQserverVersion(conn.get()) < 120000)
        fixes.append(QByteArrayLiteral("SET extra_float_digits=3"));
    for (const QByteArray &sql : std::as_const(fixes)) {
        WaitEnd end = WaitEnd::Done;
        PgResult r = runStatement(conn.get(), sql.constData(), nullptr, true, &end);
        if (end != WaitEnd::Done)
            throw AppError::silentAbort();
        if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK)
            throw resultError(conn.get(), r.get());
    }
    m_conn = std::move(conn);
}


// ---------------------------------------------------------------------------------------------

Connection::Hold::Hold(Connection &c) : m_c(c) {
    c.ensureConnected();
    ++c.m_holds;
}

Connection::Hold::~Hold() {
    --m_c.m_holds;
    if (m_c.m_holds > 0 || !m_c.m_conn)
        return;
    // A connection the server dropped is useless; the next operation connects afresh.
    if (m_c.m_settings.disconnectedMode || PQstatus(m_c.m_conn.get()) != CONNECTION_OK)
        m_c.release();
}

pg_conn *Connection::Hold::handle() const { return m_c.m_conn.get(); }

// ---------------------------------------------------------------------------------------------

void Connection::checkNotBusy() const {
    if (m_busy)
        throw AppError(m_name + QStringLiteral(": Cannot perform this operation on an opened connection"));
}

void Connection::abandon(bool askServerToStop) {
    if (!m_conn)
        return;
    if (askServerToStop && PQtransactionStatus(m_conn.get()) == PQTRANS_ACTIVE)
        sendCancelRequest(m_conn.get());
    // Whatever the server still sends for this statement is not wanted; a fresh connection is
    // cheaper and quicker than reading it to the end.
    m_conn.reset();
}

void Connection::stopStatement() {
    PGconn *c = m_conn.get();
    if (!c || PQtransactionStatus(c) != PQTRANS_ACTIVE)
        return;
    sendCancelRequest(c);
    // The server ends the statement with an error soon after; what it sent before that is read
    // and dropped, so the connection stays usable.
    const WaitEnd end = drive(
        c,
        [&]() -> Want {
            if (!PQconsumeInput(c) && PQstatus(c) == CONNECTION_BAD)
                return Want::Done;
            QElapsedTimer slice;
            slice.start();
            while (!PQisBusy(c)) {
                PgResult r(PQgetResult(c));
                if (!r)
                    return Want::Done;
                if (slice.elapsed() >= SliceMs)
                    return Want::Again;
            }
            return Want::Read;
        },
        true);
    if (end != WaitEnd::Done)
        abandon(false);
}

void Connection::fetch(const QString &sql, const QList<QVariant> &params, RowSet &into,
                       const std::function<void(FieldDefs &resultFields)> &onFields) {
    checkNotBusy();
    // What is left of the program's budget beside the rows the datasets hold (a refresh's own
    // rows among them: they stay shown until the new ones are complete). With nothing left the
    // search is refused before it is sent.
    const qint64 budget = resultMemoryBudget() - heldResultBytes(&into);
    if (budget <= 0)
        throw AppError(QStringLiteral("The rows the windows hold take all the memory set aside for results: "
                                      "no search fits beside them."));
    Activity::Scope activity;
    Hold hold(*this);
    PGconn *c = hold.handle();
    const ParamBuffers buffers(params);
    const QByteArray text = sql.toUtf8();
    const BusyScope busy(m_busy);

    if (!PQsendQueryParams(c, text.constData(), buffers.count(), nullptr, buffers.data(), nullptr, nullptr, 0))
        throw translateError(QString::fromUtf8(PQerrorMessage(c)));
    // Rows are converted as they arrive; without single-row mode the whole result would sit in
    // libpq's memory next to its typed copy.
    PQsetSingleRowMode(c);

    bool fieldsKnown = false;
    std::vector<int> target; // result column → column of `into`, -1 when `into` lacks it
    std::vector<int> missing; // columns of `into` the result does not have
    std::optional<AppError> failure;
    bool flushing = true;
    bool lost = false;
    int squeezing = -1; // the next column to squeeze once all rows are in

    auto learnFields = [&](const PGresult *r) {
        FieldDefs fields = fieldsOf(r);
        if (onFields)
            onFields(fields);
        if (into.columnCount() == 0)
            into.setFields(fields);
        target.assign(size_t(fields.size()), -1);
        std::vector<bool> seen(size_t(into.columnCount()), false);
        for (int i = 0; i < fields.size(); ++i) {
            const int col = into.indexOf(fields[i].name);
            if (col >= 0 && !seen[size_t(col)]) {
                target[size_t(i)] = col;
                seen[size_t(col)] = true;
            }
        }
        missing.clear();
        for (int col = 0; col < into.columnCount(); ++col)
            if (!seen[size_t(col)])
                missing.push_back(col);
        fieldsKnown = true;
    };
    auto appendRows = [&](const PGresult *r) {
        const int rows = PQntuples(r);
        const int cols = PQnfields(r);
        for (int row = 0; row < rows; ++row) {
            for (int i = 0; i < cols; ++i) {
                const int col = target[size_t(i)];
                if (col < 0)
                    continue;
                if (PQgetisnull(r, row, i))
                    into.appendNull(col);
                else
                    into.appendPgText(col, PQgetvalue(r, row, i), PQgetlength(r, row, i));
            }
            for (int col : missing)
                into.appendNull(col);
            into.finishRow();
        }
    };
    auto tooLarge = [](qsizetype rowsRead) {
        return AppError(QStringLiteral("The result does not fit in the memory set aside for it: "
                                       "the search was stopped after %1 rows were read.")
                            .arg(rowsRead));
    };

    // Reads what has arrived and converts it, in slices short enough for the window to stay
    // responsive between them.
    auto step = [&]() -> Want {
        if (flushing) {
            const int f = PQflush(c);
            if (f < 0) {
                lost = true;
                return Want::Done;
            }
            if (f > 0) {
                PQconsumeInput(c);
                return Want::ReadOrWrite;
            }
            flushing = false;
        }
        PQconsumeInput(c); // a failure shows in the results below
        if (squeezing >= 0) {
            // Growth by doubling leaves spare room; giving it back copies each column once,
            // one column per slice.
            if (squeezing < into.columnCount())
                into.squeezeColumn(squeezing++);
            return squeezing < into.columnCount() ? Want::Again : Want::Done;
        }
        QElapsedTimer slice;
        slice.start();
        int handled = 0;
        while (!PQisBusy(c)) {
            PgResult r{PQgetResult(c)};
            if (!r) {
                if (failure)
                    return Want::Done;
                squeezing = 0;
                return Want::Again;
            }
            switch (PQresultStatus(r.get())) {
            case PGRES_SINGLE_TUPLE:
            case PGRES_TUPLES_OK:
                if (failure)
                    break;
                if (!fieldsKnown)
                    learnFields(r.get());
                appendRows(r.get());
                break;
            case PGRES_COMMAND_OK:
            case PGRES_EMPTY_QUERY:
                break;
            default:
                if (!failure)
                    failure = resultError(c, r.get());
                break;
            }
            if ((++handled & 255) == 0 && slice.elapsed() >= SliceMs)
                break;
        }
        if (into.memoryBytes() > budget)
            throw tooLarge(into.rowCount());
        Activity::instance().setRowsRead(into.rowCount());
        return PQisBusy(c) ? Want::Read : Want::Again;
    };

    WaitEnd end = WaitEnd::Done;
    try {
        end = drive(c, step, true);
    } catch (const std::bad_alloc &) {
        const qsizetype rowsRead = into.rowCount(); // the rows finished before the failed one
        into.clear();
        abandon(true);
        throw tooLarge(rowsRead);
    } catch (...) {
        if (into.memoryBytes() > budget)
            abandon(true);
        else
            stopStatement();
        throw;
    }
    if (end != WaitEnd::Done) {
        abandon(true);
        throw AppError::silentAbort();
    }
    if (failure)
        throw *failure;
    if (lost || PQstatus(c) == CONNECTION_BAD)
        throw translateError(QString::fromUtf8(PQerrorMessage(c)));
}

qint64 Connection::execute(const QString &sql, const QList<QVariant> &params, qint64 requiredRows) {
    checkNotBusy();
    Activity::Scope activity;
    Hold hold(*this);
    PGconn *c = hold.handle();
    const BusyScope busy(m_busy);

    const QString unknownOutcome = QStringLiteral("The connection to the server was lost after the change was sent; "
                                                  "the server may or may not have saved it");
    // The user may stop the change until COMMIT is sent; the transaction is then rolled back by
    // the server when the connection goes. A wait for COMMIT's reply can still end early (the
    // program quitting ends every local loop): the change may then be saved or not.
    auto run = [&](const char *statement, const ParamBuffers *values, bool beforeCommit) {
        WaitEnd end = WaitEnd::Done;
        PgResult r = runStatement(c, statement, values, beforeCommit, &end);
        if (end != WaitEnd::Done) {
            abandon(beforeCommit);
            if (!beforeCommit)
                throw OutcomeUnknown(unknownOutcome);
            throw AppError::silentAbort();
        }
        return r;
    };
    auto simple = [&](const char *statement) {
        PgResult r = run(statement, nullptr, true);
        if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK)
            throw resultError(c, r.get());
    };
    auto rollbackQuietly = [&] {
        if (!m_conn)
            return;
        const auto status = PQtransactionStatus(c);
        if (status == PQTRANS_INTRANS || status == PQTRANS_INERROR) {
            WaitEnd end = WaitEnd::Done;
            runStatement(c, "ROLLBACK", nullptr, false, &end);
            if (end != WaitEnd::Done)
                abandon(false); // still busy with the ROLLBACK: of no use to the next operation
        }
    };

    simple("BEGIN");
    try {
        // A row another session holds gives the server's message after a while instead of
        // holding the window until the other session ends.
        simple("SET LOCAL lock_timeout = '10s'");
        const ParamBuffers buffers(params);
        const QByteArray text = sql.toUtf8();
        PgResult r = run(text.constData(), &buffers, true);
        const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw resultError(c, r.get());
        const qint64 affected = QByteArray(PQcmdTuples(r.get())).toLongLong();
        // A statement meant for one row that touched none or several is undone: a delete must
        // never take a second row with it.
        if (requiredRows >= 0 && affected != requiredRows) {
            simple("ROLLBACK");
            throw AppError(QStringLiteral("Update failed. Found %1 records").arg(affected));
        }
        PgResult done = run("COMMIT", nullptr, false);
        const char *severity = done ? PQresultErrorField(done.get(), PG_DIAG_SEVERITY_NONLOCALIZED) : nullptr;
        if (PQstatus(c) == CONNECTION_BAD && qstrcmp(severity, "ERROR") != 0) {
            // COMMIT went out and the connection went before a plain refusal came back: the
            // change may or may not be saved.
            throw OutcomeUnknown(unknownOutcome);
        }
        if (!done || PQresultStatus(done.get()) != PGRES_COMMAND_OK)
            throw resultError(c, done.get());
        return affected;
    } catch (...) {
        rollbackQuietly();
        throw;
    }
}

} // namespace db
