#include "TestDb.h"

#include <QElapsedTimer>
#include <QThread>

#include <libpq-fe.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QCoreApplication>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString &what) { throw std::runtime_error(what.toStdString()); }

struct PgConnCloser {
    void operator()(PGconn *c) const { PQfinish(c); }
};
struct PgResultClear {
    void operator()(PGresult *r) const { PQclear(r); }
};
using ConnPtr = std::unique_ptr<PGconn, PgConnCloser>;
using ResultPtr = std::unique_ptr<PGresult, PgResultClear>;

const char *const kVars[] = {
    "QEL_TEST_PGHOST",        "QEL_TEST_PGPORT",  "QEL_TEST_PGPORT_TLS", "QEL_TEST_SUPERUSER",
    "QEL_TEST_SUPERPASSWORD", "QEL_TEST_USER",    "QEL_TEST_PASSWORD",   "QEL_TEST_USER_MD5",
    "QEL_TEST_USER_PLAIN",    "QEL_TEST_USER_GSS", "QEL_TEST_PGLOG",     "QEL_TEST_PGLOG_TLS",
};

// The settings, read once: the environment first, else the env file that start wrote.
const QHash<QString, QString> &settings() {
    static const QHash<QString, QString> values = [] {
        QHash<QString, QString> v;
        for (const char *name : kVars) {
            const QString value = qEnvironmentVariable(name);
            if (!value.isEmpty())
                v.insert(QString::fromLatin1(name), value);
        }
        if (v.size() == int(std::size(kVars)))
            return v;
        QString dir = qEnvironmentVariable("QEL_TEST_STATE_DIR");
        if (dir.isEmpty())
            dir = QStringLiteral("/tmp/qel-pg-test");
        QFile file(dir + QStringLiteral("/env.sh"));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return v;
        static const QRegularExpression line(QStringLiteral("^export (QEL_TEST_[A-Z0-9_]+)='([^']*)'$"));
        while (!file.atEnd()) {
            const auto m = line.match(QString::fromUtf8(file.readLine()).trimmed());
            if (m.hasMatch() && !v.contains(m.captured(1)))
                v.insert(m.captured(1), m.captured(2));
        }
        return v;
    }();
    return values;
}

QString setting(const char *name) {
    const QString value = settings().value(QString::fromLatin1(name));
    if (value.isEmpty())
        fail(QStringLiteral("test servers: %1 is not set (run scripts/pg-test-servers start)").arg(QLatin1String(name)));
    return value;
}

QByteArray paramBytes(const QVariant &v) {
    switch (v.typeId()) {
    case QMetaType::QDate: return v.toDate().toString(Qt::ISODate).toUtf8();
    case QMetaType::QDateTime: return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
    case QMetaType::Bool: return v.toBool() ? "true" : "false";
    default: return v.toString().toUtf8();
    }
}

ConnPtr connectAsSuperuser(const QString &database, TestDb::Server server) {
    const QByteArray host = TestDb::host().toUtf8();
    const QByteArray port = QByteArray::number(TestDb::port(server));
    const QByteArray db = database.toUtf8();
    const QByteArray user = TestDb::superuser().toUtf8();
    const QByteArray pass = TestDb::superPassword().toUtf8();
    const char *keys[] = {"host", "port", "dbname", "user", "password", "sslmode", "connect_timeout",
                          "client_encoding", "gssencmode", "options", nullptr};
    const char *vals[] = {host.constData(), port.constData(), db.constData(), user.constData(), pass.constData(),
                          "prefer", "10", "UTF8", "disable", "-c client_min_messages=warning", nullptr};
    ConnPtr c(PQconnectdbParams(keys, vals, 0));
    if (!c || PQstatus(c.get()) != CONNECTION_OK)
        fail(QStringLiteral("test servers: cannot connect to %1: %2")
                 .arg(database, QString::fromUtf8(c ? PQerrorMessage(c.get()) : "out of memory")));
    return c;
}

ResultPtr run(PGconn *c, const QString &sql, const QList<QVariant> &params) {
    ResultPtr r;
    if (params.isEmpty()) {
        r.reset(PQexec(c, sql.toUtf8().constData()));
    } else {
        QList<QByteArray> bytes;
        std::vector<const char *> values;
        for (const QVariant &p : params)
            bytes.append(p.isNull() ? QByteArray() : paramBytes(p));
        for (int i = 0; i < params.size(); ++i)
            values.push_back(params[i].isNull() ? nullptr : bytes[i].constData());
        r.reset(PQexecParams(c, sql.toUtf8().constData(), int(values.size()), nullptr, values.data(), nullptr,
                             nullptr, 0));
    }
    const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY)
        fail(QStringLiteral("test servers: %1\nin: %2").arg(QString::fromUtf8(PQerrorMessage(c)), sql.left(500)));
    return r;
}

// Databases this process made, dropped when it ends.
struct Registry {
    QMutex mutex;
    QList<QPair<QString, TestDb::Server>> made;
    ~Registry() {
        if (qEnvironmentVariableIntValue("QEL_TEST_KEEP_DBS") != 0)
            return;
        for (const auto &[name, server] : std::as_const(made)) {
            try {
                TestDb::dropDatabase(name, server);
            } catch (const std::exception &) {
                // a server already stopped: nothing to clean
            }
        }
    }
};
Registry &registry() {
    static Registry r;
    return r;
}

QString quoteIdent(const QString &name) { return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"'); }

} // namespace

bool TestDb::available(QString *why) {
    for (const char *name : kVars) {
        if (settings().value(QString::fromLatin1(name)).isEmpty()) {
            if (why)
                *why = QStringLiteral("The test database servers are not known (%1 is not set). Start them with "
                                      "scripts/pg-test-servers start, or run scripts/test.")
                           .arg(QLatin1String(name));
            return false;
        }
    }
    return true;
}

QString TestDb::host() { return setting("QEL_TEST_PGHOST"); }
int TestDb::port(Server server) {
    return setting(server == Server::Tls ? "QEL_TEST_PGPORT_TLS" : "QEL_TEST_PGPORT").toInt();
}
QString TestDb::superuser() { return setting("QEL_TEST_SUPERUSER"); }
QString TestDb::superPassword() { return setting("QEL_TEST_SUPERPASSWORD"); }
QString TestDb::user() { return setting("QEL_TEST_USER"); }
QString TestDb::password() { return setting("QEL_TEST_PASSWORD"); }
QString TestDb::userMd5() { return setting("QEL_TEST_USER_MD5"); }
QString TestDb::userPlain() { return setting("QEL_TEST_USER_PLAIN"); }
QString TestDb::userGss() { return setting("QEL_TEST_USER_GSS"); }
QString TestDb::logFile(Server server) { return setting(server == Server::Tls ? "QEL_TEST_PGLOG_TLS" : "QEL_TEST_PGLOG"); }

QString TestDb::fixturePath(const QString &fileName) {
    if (QDir::isAbsolutePath(fileName))
        return fileName;
    return QStringLiteral(QEL_FIXTURES_DIR) + QLatin1Char('/') + fileName;
}

QString TestDb::createDatabase(const QString &prefix, const QStringList &fixtureFiles, Server server) {
    static std::atomic<int> counter{0};
    QString base = prefix.toLower();
    base.replace(QRegularExpression(QStringLiteral("[^a-z0-9_]")), QStringLiteral("_"));
    const QString suffix = QStringLiteral("_%1_%2_%3")
                               .arg(QCoreApplication::applicationPid())
                               .arg(++counter)
                               .arg(QRandomGenerator::global()->bounded(0x10000), 4, 16, QLatin1Char('0'));
    const QString name = QStringLiteral("t_") + base.left(63 - 2 - int(suffix.size())) + suffix;

    QList<QByteArray> sqlTexts;
    for (const QString &file : fixtureFiles) {
        QFile f(fixturePath(file));
        if (!f.open(QIODevice::ReadOnly))
            fail(QStringLiteral("test servers: cannot read fixture %1").arg(f.fileName()));
        sqlTexts.append(f.readAll());
    }

    {
        ConnPtr admin = connectAsSuperuser(QStringLiteral("postgres"), server);
        run(admin.get(),
            QStringLiteral("CREATE DATABASE %1 OWNER %2 TEMPLATE template0 ENCODING 'UTF8'")
                .arg(quoteIdent(name), quoteIdent(user())),
            {});
    }
    {
        QMutexLocker lock(&registry().mutex);
        registry().made.append({name, server});
    }
    ConnPtr c = connectAsSuperuser(name, server);
    // Fixtures are loaded by the superuser; every app user gets full rights on what exists and on
    // whatever tests create later, so the login checks see the tables like the real owner would.
    run(c.get(),
        QStringLiteral("GRANT ALL ON SCHEMA public TO PUBLIC;"
                       "ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT ALL ON TABLES TO PUBLIC;"
                       "ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT ALL ON SEQUENCES TO PUBLIC;"
                       "ALTER DEFAULT PRIVILEGES FOR ROLE %1 IN SCHEMA public GRANT ALL ON TABLES TO PUBLIC;"
                       "ALTER DEFAULT PRIVILEGES FOR ROLE %1 IN SCHEMA public GRANT ALL ON SEQUENCES TO PUBLIC;")
            .arg(quoteIdent(user())),
        {});
    for (int i = 0; i < sqlTexts.size(); ++i) {
        try {
            run(c.get(), QString::fromUtf8(sqlTexts[i]), {});
        } catch (const std::runtime_error &e) {
            fail(QStringLiteral("fixture %1: %2").arg(fixtureFiles[i], QString::fromUtf8(e.what())));
        }
    }
    run(c.get(),
        QStringLiteral("GRANT ALL ON ALL TABLES IN SCHEMA public TO PUBLIC;"
                       "GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO PUBLIC;"),
        {});
    return name;
}

void TestDb::dropDatabase(const QString &database, Server server) {
    ConnPtr admin = connectAsSuperuser(QStringLiteral("postgres"), server);
    run(admin.get(), QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(quoteIdent(database)), {});
}

void TestDb::exec(const QString &database, const QString &sql, const QList<QVariant> &params, Server server) {
    ConnPtr c = connectAsSuperuser(database, server);
    run(c.get(), sql, params);
}

struct TestDb::Session::Conn {
    ConnPtr c;
};

TestDb::Session::Session(const QString &database, Server server)
    : m_conn(new Conn{connectAsSuperuser(database, server)}) {}

TestDb::Session::~Session() = default;

void TestDb::Session::exec(const QString &sql) { run(m_conn->c.get(), sql, {}); }

int TestDb::lockWaiters(const QString &database, Server server) {
    return scalar(database,
                  QStringLiteral("select count(*) from pg_stat_activity"
                                 " where datname = current_database() and wait_event_type = 'Lock'"),
                  {}, server)
        .toInt();
}

QList<QStringList> TestDb::query(const QString &database, const QString &sql, const QList<QVariant> &params,
                                 Server server) {
    ConnPtr c = connectAsSuperuser(database, server);
    ResultPtr r = run(c.get(), sql, params);
    QList<QStringList> rows;
    for (int row = 0; row < PQntuples(r.get()); ++row) {
        QStringList cells;
        for (int col = 0; col < PQnfields(r.get()); ++col)
            cells.append(PQgetisnull(r.get(), row, col) ? QString() : QString::fromUtf8(PQgetvalue(r.get(), row, col)));
        rows.append(cells);
    }
    return rows;
}

QString TestDb::scalar(const QString &database, const QString &sql, const QList<QVariant> &params, Server server) {
    const auto rows = query(database, sql, params, server);
    return rows.isEmpty() || rows.first().isEmpty() ? QString() : rows.first().first();
}

bool TestDb::statementGone(const QString &database, const QString &text, Server server) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
        if (scalar(QStringLiteral("postgres"),
                   QStringLiteral("select count(*) from pg_stat_activity where datname = $1 and pid <> pg_backend_pid()"
                                  " and state = 'active' and strpos(query, $2) > 0"),
                   {database, text}, server) == QLatin1String("0"))
            return true;
        QThread::msleep(50);
    }
    return false;
}

db::ConnectionSettings TestDb::settingsFor(const QString &database, Server server, const QString &user) {
    db::ConnectionSettings s;
    s.server = host();
    s.port = port(server);
    s.database = database;
    s.user = user.isEmpty() ? TestDb::user() : user;
    s.password = password();
    s.sslMode = server == Server::Tls ? db::SslMode::smRequire : db::SslMode::smPrefer;
    s.disconnectedMode = false;
    return s;
}

qint64 TestDb::logMark(Server server) {
    QFile f(logFile(server));
    return f.exists() ? f.size() : 0;
}

namespace {
struct LogEntry {
    int pid;
    QString user, db, level, message;
};

// An entry is one prefixed line plus the continuation lines the server writes with a leading
// tab (a statement's own line breaks); "\n\t" is undone to give the text as sent.
QList<LogEntry> readLog(TestDb::Server server, qint64 since) {
    QFile f(TestDb::logFile(server));
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("test servers: cannot read %1").arg(f.fileName()));
    f.seek(since);
    const QString text = QString::fromUtf8(f.readAll());
    static const QRegularExpression head(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d+ \\S+ \\[(\\d+)\\] (?:(\\S*)@(\\S*) )?([A-Z]+):  (.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    QList<LogEntry> entries;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1Char('\t')) && !entries.isEmpty()) {
            entries.last().message += QLatin1Char('\n') + line.mid(1);
            continue;
        }
        const auto m = head.match(line);
        if (m.hasMatch())
            entries.append({m.captured(1).toInt(), m.captured(2), m.captured(3), m.captured(4), m.captured(5)});
    }
    return entries;
}
} // namespace

QStringList TestDb::loggedMessages(const QString &database, qint64 since, Server server) {
    QStringList out;
    for (const LogEntry &e : readLog(server, since))
        if (e.db == database)
            out.append(e.level + QStringLiteral(":  ") + e.message);
    return out;
}

QList<TestDb::LoggedStatement> TestDb::loggedStatements(const QString &database, qint64 since, Server server) {
    const QList<LogEntry> entries = readLog(server, since);
    QList<LoggedStatement> out;
    static const QRegularExpression stmt(QStringLiteral("^(statement|execute [^:]*): (.*)$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    for (const LogEntry &e : entries) {
        if (e.db != database)
            continue;
        if (e.level == QLatin1String("LOG")) {
            const auto m = stmt.match(e.message);
            if (m.hasMatch())
                out.append({e.pid, e.user, e.db, m.captured(1), m.captured(2), QString()});
        } else if (e.level == QLatin1String("DETAIL") && e.message.startsWith(QLatin1String("parameters: "))
                   && !out.isEmpty() && out.last().pid == e.pid) {
            out.last().parameters = e.message.mid(12);
        }
    }
    return out;
}

QStringList TestDb::statementTexts(const QString &database, qint64 since, Server server) {
    QStringList texts;
    for (const LoggedStatement &s : loggedStatements(database, since, server))
        texts.append(s.text);
    return texts;
}
