#include "Connection.h"

#include "Activity.h"
#include "Memory.h"
#include "Platform.h"
#include "RowSet.h"

#include <libpq-fe.h>

#include <QDate>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QSocketNotifier>
#include <QTime>
#include <QTimer>

#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <optional>
#include <thread>
#include <vector>

namespace db {

namespace {

struct PgResultDeleter {
    void operator()(PGresult *r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, PgResultDeleter>;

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

QString firstLine(const QString &text) {
    const QString t = text.trimmed();
    const qsizetype nl = t.indexOf(QLatin1Char('\n'));
    return (nl < 0 ? t : t.left(nl)).trimmed();
}

bool mentionsForcedClose(const QString &text) {
    return text.contains(QLatin1String("server closed the connection unexpectedly"))
        || text.contains(QLatin1String("SSL SYSCALL error: EOF detected"))
        || text.contains(QLatin1String("unexpected eof while reading"))
        || text.contains(QLatin1String("SSL connection has been closed unexpectedly"))
        || text.contains(QLatin1String("Connection reset by peer"))
        || text.contains(QLatin1String("no connection to the server"));
}

bool mentionsUnsupportedAuth(const QString &text) {
    return text.contains(QLatin1String("GSSAPI")) || text.contains(QLatin1String("SSPI"))
        || text.contains(QLatin1String("Kerberos")) || text.contains(QLatin1String("SCM_CRED"))
        || (text.contains(QLatin1String("authentication method")) && text.contains(QLatin1String("not supported")));
}

// ---------------------------------------------------------------------------------------------
// Waiting for the server without stopping the event loop.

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

// What a step of a libpq operation needs next.
enum class Want { Done, Read, Write, ReadOrWrite, Again };
enum class WaitEnd { Done, Cancelled, TimedOut };

// No slice of work between two returns to the event loop is longer than this, so the window
// never stops painting or answering Esc for longer.
constexpr qint64 SliceMs = 15;

// TLS may hold bytes it has already taken off the socket but libpq has not read yet (a record
// bigger than libpq's free buffer): the socket does not signal them again. While reading over
// TLS the wait also looks this often without a signal, so the end of a result never sits there.
constexpr int TlsLookEveryMs = 20;

// Runs `step` once, then again each time the socket is ready for what it asked for, inside a
// local event loop, until it says Done. The user's cancel (when `cancellable`) and the time
// limit (`timeoutMs` > 0) end the wait early; an exception from `step` ends it and is passed on.
WaitEnd drive(PGconn *c, const std::function<Want()> &step, bool cancellable, int timeoutMs = 0) {
    Activity &activity = Activity::instance();
    Want want = step();
    if (want == Want::Done)
        return WaitEnd::Done;

    QEventLoop loop;
    WaitEnd end = WaitEnd::Done;
    bool over = false;
    std::exception_ptr error;
    std::unique_ptr<QSocketNotifier> reading, writing;
    qintptr socket = -1;
    QTimer again;
    again.setSingleShot(true);
    again.setInterval(0);
    QTimer tlsLook;
    tlsLook.setSingleShot(true);
    tlsLook.setInterval(TlsLookEveryMs);
    QTimer limit;
    limit.setSingleShot(true);

    auto finish = [&](WaitEnd how) {
        if (over)
            return;
        over = true;
        end = how;
        if (reading)
            reading->setEnabled(false);
        if (writing)
            writing->setEnabled(false);
        again.stop();
        tlsLook.stop();
        loop.quit();
    };
    std::function<void()> run;
    auto arm = [&] {
        const qintptr s = PQsocket(c);
        if (s != socket) {
            // libpq opens a new socket for each address it tries while connecting.
            reading.reset();
            writing.reset();
            socket = s;
            if (s >= 0) {
                reading = std::make_unique<QSocketNotifier>(s, QSocketNotifier::Read);
                writing = std::make_unique<QSocketNotifier>(s, QSocketNotifier::Write);
                reading->setEnabled(false);
                writing->setEnabled(false);
                QObject::connect(reading.get(), &QSocketNotifier::activated, &loop, [&] { run(); });
                QObject::connect(writing.get(), &QSocketNotifier::activated, &loop, [&] { run(); });
            }
        }
        const bool read = want == Want::Read || want == Want::ReadOrWrite;
        const bool write = want == Want::Write || want == Want::ReadOrWrite;
        // Switching a notifier costs a system call; a fetch asks for the same thing thousands
        // of times in a row.
        if (reading && reading->isEnabled() != read)
            reading->setEnabled(read);
        if (writing && writing->isEnabled() != write)
            writing->setEnabled(write);
        if (want == Want::Again || !reading)
            again.start();
        else if (read && PQsslInUse(c))
            tlsLook.start();
    };
    run = [&] {
        if (over)
            return;
        try {
            want = step();
        } catch (...) {
            error = std::current_exception();
            finish(WaitEnd::Done);
            return;
        }
        if (want == Want::Done)
            finish(WaitEnd::Done);
        else
            arm();
    };
    QObject::connect(&again, &QTimer::timeout, &loop, [&] { run(); });
    QObject::connect(&tlsLook, &QTimer::timeout, &loop, [&] { run(); });
    if (timeoutMs > 0) {
        QObject::connect(&limit, &QTimer::timeout, &loop, [&] { finish(WaitEnd::TimedOut); });
        limit.start(timeoutMs);
    }
    if (cancellable) {
        QObject::connect(&activity, &Activity::cancelRequestedChanged, &loop, [&] { finish(WaitEnd::Cancelled); });
        if (activity.cancelRequested())
            return WaitEnd::Cancelled;
    }
    arm();
    loop.exec();
    reading.reset();
    writing.reset();
    if (error)
        std::rethrow_exception(error);
    return end;
}

struct ParamBuffers;
Result runStatement(PGconn *c, const char *sql, const ParamBuffers *params, bool cancellable, WaitEnd *end);

// libpq looks the host name up inside PQconnectStartParams, and a name server that does not
// answer holds it there for many seconds. So it runs on a short-lived thread while the event
// loop goes on; a connect given up before the thread is done leaves the half-made connection
// to the thread to free.
struct ConnectStart {
    std::mutex mutex;
    std::vector<std::string> keys, values;
    PGconn *conn = nullptr;
    bool done = false;
    bool abandoned = false;
};

PGconn *startConnecting(const std::vector<const char *> &keys, const std::vector<const char *> &values, int timeoutMs,
                        WaitEnd *end) {
    auto start = std::make_shared<ConnectStart>();
    for (size_t i = 0; keys[i]; ++i) {
        start->keys.emplace_back(keys[i]);
        start->values.emplace_back(values[i]);
    }
    auto work = [start] {
        std::vector<const char *> k, v;
        for (size_t i = 0; i < start->keys.size(); ++i) {
            k.push_back(start->keys[i].c_str());
            v.push_back(start->values[i].c_str());
        }
        k.push_back(nullptr);
        v.push_back(nullptr);
        PGconn *conn = PQconnectStartParams(k.data(), v.data(), 0);
        std::lock_guard lock(start->mutex);
        if (start->abandoned) {
            PQfinish(conn);
            return;
        }
        start->conn = conn;
        start->done = true;
    };
    try {
        std::thread(work).detach();
    } catch (const std::system_error &) {
        work(); // no thread to be had: look the name up here
    }

    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    *end = WaitEnd::Done;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        std::lock_guard lock(start->mutex);
        if (start->done)
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    if (timeoutMs > 0) {
        QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
            *end = WaitEnd::TimedOut;
            loop.quit();
        });
        limit.start(timeoutMs);
    }
    Activity &activity = Activity::instance();
    QObject::connect(&activity, &Activity::cancelRequestedChanged, &loop, [&] {
        *end = WaitEnd::Cancelled;
        loop.quit();
    });
    std::unique_lock lock(start->mutex);
    if (!start->done && !activity.cancelRequested()) {
        lock.unlock();
        poll.start();
        loop.exec();
        lock.lock();
    }
    if (activity.cancelRequested())
        *end = WaitEnd::Cancelled;
    if (*end == WaitEnd::Done && start->done)
        return start->conn;
    start->abandoned = true;
    if (start->done)
        PQfinish(start->conn);
    return nullptr;
}

// Asks the server to stop the statement running on `c`. libpq's cancel request opens a
// connection of its own with no time limit, so it runs on a short-lived thread that owns
// everything it touches; nobody waits for it.
void sendCancelRequest(PGconn *c) {
    PGcancel *cancel = PQgetCancel(c);
    if (!cancel)
        return;
    try {
        std::thread([cancel] {
            char buf[256];
            PQcancel(cancel, buf, int(sizeof buf));
            PQfreeCancel(cancel);
        }).detach();
    } catch (const std::system_error &) {
        PQfreeCancel(cancel); // no thread to be had: closing the connection still ends the statement
    }
}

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

AppError Connection::translateError(const QString &libpqMessage) const {
    const QString host = hostForMessages();
    const QString text = libpqMessage.trimmed();

    // libpq writes one "connection to server at ... failed: <reason>" line per address tried;
    // the first attempt's reason is the one to report.
    QString reason = text;
    const QLatin1String failedMarker("failed: ");
    if (const qsizetype at = text.indexOf(failedMarker); at >= 0)
        reason = text.mid(at + failedMarker.size());

    // The server's own message (FATAL during start-up, e.g. a wrong password).
    for (const QLatin1String severity : {QLatin1String("FATAL:  "), QLatin1String("ERROR:  "),
                                         QLatin1String("PANIC:  ")}) {
        if (reason.startsWith(severity))
            return AppError(firstLine(reason.mid(severity.size())));
    }

    if (text.contains(QLatin1String("could not translate host name"))) {
        const qsizetype colon = text.indexOf(QLatin1String("to address: "));
        const QString why = colon >= 0 ? firstLine(text.mid(colon + 12)) : QString();
        const int code = platform::hostLookupErrorCode(host, why);
        return AppError(QStringLiteral("Unknown host '%1'.\nSocket Error Code: %2($%3)")
                            .arg(host)
                            .arg(code)
                            .arg(QString::number(quint32(code), 16).toUpper()));
    }
    if (text.contains(QLatin1String("timeout expired")))
        return AppError(QStringLiteral("Cannot connect to server on host '%1': Connection timed out").arg(host));
    if (text.contains(QLatin1String("server does not support SSL, but SSL was required")))
        return AppError(QStringLiteral("SSL connection is not allowed"));
    if (mentionsForcedClose(reason)) {
        QString message = QStringLiteral("The server forcibly closed the connection");
        if (m_settings.database.isEmpty())
            message += QStringLiteral(". Try to specify the database name in the connection settings.");
        return AppError(message);
    }
    if (mentionsUnsupportedAuth(reason))
        return AppError(QStringLiteral("Unknown auth method"));

    QString systemText = firstLine(reason);
    const int code = platform::socketErrorCode(systemText);
    if (code != 0) {
        return AppError(QStringLiteral("Cannot connect to server on host '%1':\n%2.\nSocket Error Code: %3($%4)")
                            .arg(host, systemText)
                            .arg(code)
                            .arg(QString::number(quint32(code), 16).toUpper()));
    }
    return AppError(firstLine(reason));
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
    std::unique_ptr<pg_conn, PgConnDeleter> conn(startConnecting(keys, values, timeoutMs, &started));
    platform::wipe(password.data(), size_t(password.size())); // libpq keeps its own copy
    if (started == WaitEnd::Cancelled)
        throw AppError::silentAbort();
    if (started == WaitEnd::TimedOut)
        throw timedOut();
    if (!conn)
        throw AppError(QStringLiteral("Out of memory"));
    if (PQstatus(conn.get()) == CONNECTION_BAD)
        throw translateError(QString::fromUtf8(PQerrorMessage(conn.get())));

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
        Result r = runStatement(conn.get(), sql.constData(), nullptr, true, &end);
        if (end != WaitEnd::Done)
            throw AppError::silentAbort();
        if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK)
            throw resultError(conn.get(), r.get());
    }
    m_conn = std::move(conn);
}

AppError Connection::resultError(pg_conn *conn, const pg_result *r) const {
    if (r) {
        if (const char *primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY))
            return AppError(QString::fromUtf8(primary));
        const QString text = QString::fromUtf8(PQresultErrorMessage(r));
        if (!text.trimmed().isEmpty())
            return translateError(text);
    }
    return translateError(QString::fromUtf8(PQerrorMessage(conn)));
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

QByteArray Connection::paramText(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::QDate: return value.toDate().toString(Qt::ISODate).toUtf8();
    case QMetaType::QDateTime: return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
    case QMetaType::QTime: return value.toTime().toString(QStringLiteral("HH:mm:ss.zzz")).toUtf8();
    case QMetaType::Bool: return value.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float: return QByteArray::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QByteArray: return value.toByteArray();
    default: return value.toString().toUtf8();
    }
}

namespace {

bool isSqlNull(const QVariant &v) { return !v.isValid() || v.isNull(); }

// Keeps the parameter texts alive for the duration of one libpq call, then wipes them: they
// may be a password or its digest.
struct ParamBuffers {
    QList<QByteArray> bytes;
    std::vector<const char *> values;
    explicit ParamBuffers(const QList<QVariant> &params) {
        bytes.reserve(params.size());
        for (const QVariant &p : params)
            bytes.append(isSqlNull(p) ? QByteArray() : Connection::paramText(p));
        for (qsizetype i = 0; i < params.size(); ++i) {
            // Texts travel as C strings: a NUL would silently cut the value there, and no
            // PostgreSQL text can hold one anyway.
            if (bytes[i].contains('\0'))
                throw AppError(QStringLiteral("Parameter $%1 contains the character U+0000, which a database text cannot hold")
                                   .arg(i + 1));
            values.push_back(isSqlNull(params[i]) ? nullptr : bytes[i].constData());
        }
    }
    ~ParamBuffers() {
        for (QByteArray &b : bytes) {
            if (b.isDetached()) // a shared buffer is the caller's, not a copy made here
                platform::wipe(b.data(), size_t(b.size()));
        }
    }
    ParamBuffers(const ParamBuffers &) = delete;
    ParamBuffers &operator=(const ParamBuffers &) = delete;
    int count() const { return int(values.size()); }
    const char *const *data() const { return values.empty() ? nullptr : values.data(); }
};

bool succeeded(const PGresult *r) {
    const auto status = PQresultStatus(r);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY;
}

// Sends one statement (the simple protocol when `params` is null, as psql would send it) and
// reads all it returns: the first failed result, else the last one. A null result means the
// connection failed (its message is the connection's). `end` says whether the wait was cut
// short by the user.
Result runStatement(PGconn *c, const char *sql, const ParamBuffers *params, bool cancellable, WaitEnd *end) {
    const int sent = params ? PQsendQueryParams(c, sql, params->count(), nullptr, params->data(), nullptr, nullptr, 0)
                            : PQsendQuery(c, sql);
    *end = WaitEnd::Done;
    if (!sent)
        return nullptr;
    Result kept;
    bool flushing = true;
    *end = drive(
        c,
        [&]() -> Want {
            if (flushing) {
                const int f = PQflush(c);
                if (f < 0)
                    return Want::Done;
                if (f > 0) {
                    PQconsumeInput(c); // the server may be waiting for us to read
                    return Want::ReadOrWrite;
                }
                flushing = false;
            }
            // A failed read leaves the connection bad; the results below then say why.
            PQconsumeInput(c);
            while (!PQisBusy(c)) {
                Result r(PQgetResult(c));
                if (!r)
                    return Want::Done;
                // The first failure is the one to report, unless the connection went: then
                // libpq's own last word on it.
                if (!kept || succeeded(kept.get()) || PQstatus(c) == CONNECTION_BAD)
                    kept = std::move(r);
            }
            return Want::Read;
        },
        cancellable);
    if (*end != WaitEnd::Done)
        return nullptr;
    if (PQstatus(c) == CONNECTION_BAD && (!kept || succeeded(kept.get())))
        return nullptr;
    return kept;
}

} // namespace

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
                Result r(PQgetResult(c));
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
    const qint64 budget = resultMemoryBudget();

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
    auto tooLarge = [&] {
        return AppError(QStringLiteral("The result does not fit in the memory set aside for it: "
                                       "the search was stopped after %1 rows were read.")
                            .arg(into.rowCount()));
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
            Result r{PQgetResult(c)};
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
            throw tooLarge();
        Activity::instance().setRowsRead(into.rowCount());
        return PQisBusy(c) ? Want::Read : Want::Again;
    };

    WaitEnd end = WaitEnd::Done;
    try {
        end = drive(c, step, true);
    } catch (const std::bad_alloc &) {
        into.clear();
        abandon(true);
        throw tooLarge();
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

    // The user may stop the change until COMMIT is sent; the transaction is then rolled back by
    // the server when the connection goes.
    auto run = [&](const char *statement, const ParamBuffers *values, bool cancellable) {
        WaitEnd end = WaitEnd::Done;
        Result r = runStatement(c, statement, values, cancellable, &end);
        if (end != WaitEnd::Done) {
            abandon(true);
            throw AppError::silentAbort();
        }
        return r;
    };
    auto simple = [&](const char *statement) {
        Result r = run(statement, nullptr, true);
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
        }
    };

    simple("BEGIN");
    try {
        // A row another session holds gives the server's message after a while instead of
        // holding the window until the other session ends.
        simple("SET LOCAL lock_timeout = '10s'");
        const ParamBuffers buffers(params);
        const QByteArray text = sql.toUtf8();
        Result r = run(text.constData(), &buffers, true);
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
        Result done = run("COMMIT", nullptr, false);
        const char *severity = done ? PQresultErrorField(done.get(), PG_DIAG_SEVERITY_NONLOCALIZED) : nullptr;
        if (PQstatus(c) == CONNECTION_BAD && qstrcmp(severity, "ERROR") != 0) {
            // COMMIT went out and the connection went before a plain refusal came back: the
            // change may or may not be saved.
            throw OutcomeUnknown(QStringLiteral("The connection to the server was lost after the change was sent; "
                                                "the server may or may not have saved it"));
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
