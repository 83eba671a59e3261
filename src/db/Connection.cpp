#include "Connection.h"

#include "Platform.h"
#include "RowSet.h"

#include <libpq-fe.h>

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QFile>
#include <QTime>

#include <optional>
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
    keys.push_back(nullptr);
    values.push_back(nullptr);

    std::unique_ptr<pg_conn, PgConnDeleter> conn(PQconnectdbParams(keys.data(), values.data(), 0));
    platform::wipe(password.data(), size_t(password.size())); // libpq keeps its own copy
    if (!conn)
        throw AppError(QStringLiteral("Out of memory"));
    if (PQstatus(conn.get()) != CONNECTION_OK)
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
        Result r(PQexec(conn.get(), sql.constData()));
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

// Stops a running statement and reads what is left, so the connection can be used again.
void abandonResults(PGconn *c) {
    if (PGcancel *cancel = PQgetCancel(c)) {
        char buf[256];
        PQcancel(cancel, buf, int(sizeof buf));
        PQfreeCancel(cancel);
    }
    while (PGresult *r = PQgetResult(c))
        PQclear(r);
}

} // namespace

void Connection::fetch(const QString &sql, const QList<QVariant> &params, RowSet &into,
                       const std::function<void(FieldDefs &resultFields)> &onFields) {
    Hold hold(*this);
    PGconn *c = hold.handle();
    const ParamBuffers buffers(params);
    const QByteArray text = sql.toUtf8();

    if (!PQsendQueryParams(c, text.constData(), buffers.count(), nullptr, buffers.data(), nullptr, nullptr, 0))
        throw translateError(QString::fromUtf8(PQerrorMessage(c)));
    // Rows are converted as they arrive; without single-row mode the whole result would sit in
    // libpq's memory next to its typed copy.
    PQsetSingleRowMode(c);

    bool fieldsKnown = false;
    std::vector<int> target; // result column → column of `into`, -1 when `into` lacks it
    std::vector<int> missing; // columns of `into` the result does not have
    std::optional<AppError> failure;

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

    try {
        while (Result r{PQgetResult(c)}) {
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
        }
    } catch (...) {
        abandonResults(c);
        throw;
    }
    if (failure)
        throw *failure;
}

qint64 Connection::execute(const QString &sql, const QList<QVariant> &params, qint64 requiredRows) {
    Hold hold(*this);
    PGconn *c = hold.handle();
    auto simple = [&](const char *statement) {
        Result r(PQexec(c, statement));
        if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK)
            throw resultError(c, r.get());
    };
    auto rollbackQuietly = [&] {
        const auto status = PQtransactionStatus(c);
        if (status == PQTRANS_INTRANS || status == PQTRANS_INERROR)
            Result(PQexec(c, "ROLLBACK"));
    };

    simple("BEGIN");
    try {
        const ParamBuffers buffers(params);
        Result r(PQexecParams(c, sql.toUtf8().constData(), buffers.count(), nullptr, buffers.data(), nullptr,
                              nullptr, 0));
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
        simple("COMMIT");
        return affected;
    } catch (...) {
        rollbackQuietly();
        throw;
    }
}

} // namespace db
