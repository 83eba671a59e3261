// A network that goes silent: the packets are dropped and nobody answers, not even the peer's
// kernel. A relay on loopback cannot show this (its kernel still acknowledges the keepalive
// probes), so the relay listens inside a network namespace made for the test, joined to this
// one by a veth pair; pulling the namespace's end of the pair down drops every packet. Needs
// root and iproute2's `ip`; the namespace and its veth pair go away with the test.
#include "DatasetColumn.h"
#include "FaultRelay.h"
#include "TestDb.h"

#include "db/Activity.h"
#include "db/Connection.h"
#include "db/Query.h"
#include "db/RowSet.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <optional>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#endif

using db::AppError;
using db::Connection;
using db::Query;

namespace {

QString ipTool() {
    const QString found = QStandardPaths::findExecutable(QStringLiteral("ip"));
    if (!found.isEmpty())
        return found;
    return QStandardPaths::findExecutable(QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

bool runIp(const QStringList &args, QString *output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(ipTool(), args);
    const bool ok = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(p.readAll()).trimmed();
    return ok;
}

// A namespace with one veth pair to this one, addressed from 198.18.0.0/15 (kept for network
// tests): host end .1, namespace end .2 of a /30 picked from the process id. Removed in the
// destructor, whatever happened.
class TestNamespace {
public:
    TestNamespace() {
        const qint64 pid = QCoreApplication::applicationPid();
        m_name = QStringLiteral("qeltest-bh-%1").arg(pid);
        m_hostEnd = QStringLiteral("qbh%1h").arg(pid % 1000000);
        m_nsEnd = QStringLiteral("qbh%1n").arg(pid % 1000000);
        const quint32 block = 0xC6120000u + quint32(pid % 32768) * 4u; // 198.18.0.0 + 4·k
        m_hostAddress = QHostAddress(block + 1).toString();
        m_nsAddress = QHostAddress(block + 2).toString();
    }
    ~TestNamespace() { remove(); }

    // Returns "" or what went wrong.
    QString create() {
        runIp({QStringLiteral("netns"), QStringLiteral("del"), m_name}); // left over by a crashed run
        const QList<QStringList> steps = {
            {QStringLiteral("netns"), QStringLiteral("add"), m_name},
            {QStringLiteral("link"), QStringLiteral("add"), m_hostEnd, QStringLiteral("type"), QStringLiteral("veth"),
             QStringLiteral("peer"), QStringLiteral("name"), m_nsEnd, QStringLiteral("netns"), m_name},
            {QStringLiteral("addr"), QStringLiteral("add"), m_hostAddress + QStringLiteral("/30"), QStringLiteral("dev"),
             m_hostEnd},
            {QStringLiteral("link"), QStringLiteral("set"), m_hostEnd, QStringLiteral("up")},
            {QStringLiteral("-n"), m_name, QStringLiteral("addr"), QStringLiteral("add"), m_nsAddress + QStringLiteral("/30"),
             QStringLiteral("dev"), m_nsEnd},
            {QStringLiteral("-n"), m_name, QStringLiteral("link"), QStringLiteral("set"), m_nsEnd, QStringLiteral("up")},
        };
        m_made = true;
        for (const QStringList &step : steps) {
            QString out;
            if (!runIp(step, &out))
                return QStringLiteral("ip %1: %2").arg(step.join(QLatin1Char(' ')), out);
        }
        return {};
    }

    void remove() {
        if (!m_made)
            return;
        m_made = false;
        runIp({QStringLiteral("netns"), QStringLiteral("del"), m_name});
        runIp({QStringLiteral("link"), QStringLiteral("del"), m_hostEnd}); // gone with the namespace unless still held
    }

    // The namespace's end of the pair up or down; the host's end and its route stay, so the
    // packets still go into the pair (and nowhere else) and are dropped there.
    bool setLink(bool up) {
        return runIp({QStringLiteral("-n"), m_name, QStringLiteral("link"), QStringLiteral("set"), m_nsEnd,
                      up ? QStringLiteral("up") : QStringLiteral("down")});
    }

    QString name() const { return m_name; }
    QString nsAddress() const { return m_nsAddress; }

private:
    QString m_name, m_hostEnd, m_nsEnd, m_hostAddress, m_nsAddress;
    bool m_made = false;
};

// Opens the relay's listening socket inside the namespace; the relay's connections to the test
// server are then made in this one, on loopback.
bool listenInNamespace(const QString &ns, const QString &address, QTcpServer &server, QString &error) {
#ifdef Q_OS_LINUX
    const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const QByteArray path = QByteArray("/run/netns/") + ns.toLocal8Bit();
    const int target = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    bool ok = false;
    if (home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0) {
        ok = server.listen(QHostAddress(address), 0);
        if (!ok)
            error = server.errorString();
        if (::setns(home, CLONE_NEWNET) != 0) {
            server.close();
            ok = false;
            error = QStringLiteral("cannot return to the host's network namespace");
        }
    } else {
        error = QStringLiteral("cannot enter the network namespace %1").arg(ns);
    }
    if (home >= 0)
        ::close(home);
    if (target >= 0)
        ::close(target);
    return ok;
#else
    Q_UNUSED(ns);
    Q_UNUSED(address);
    Q_UNUSED(server);
    error = QStringLiteral("network namespaces are Linux only");
    return false;
#endif
}

} // namespace

class TestBlackHole : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void silentNetworkEndsTheSearchAndTheNextOneWorks();

private:
    QString m_db;
    std::optional<TestNamespace> m_ns;
    std::unique_ptr<FaultRelay> m_relay;
};

void TestBlackHole::initTestCase() {
#ifndef Q_OS_LINUX
    QSKIP("network namespaces are Linux only");
#else
    if (::geteuid() != 0)
        QSKIP("making a network namespace needs root");
#endif
    if (ipTool().isEmpty())
        QSKIP("iproute2's ip is not installed");
    QEL_REQUIRE_TEST_SERVERS();
    m_db = TestDb::createDatabase(QStringLiteral("blackhole"));
    TestDb::exec(m_db, QStringLiteral("create table art (art varchar(200) primary key);"
                                      "insert into art values ('A'), ('B'), ('C')"));
    m_ns.emplace();
    const QString why = m_ns->create();
    QVERIFY2(why.isEmpty(), qPrintable(why));
    const QString ns = m_ns->name(), address = m_ns->nsAddress();
    m_relay = std::make_unique<FaultRelay>(TestDb::host(), TestDb::port(), [ns, address](QTcpServer &server, QString &error) {
        return listenInNamespace(ns, address, server, error);
    });
    QVERIFY2(m_relay->port() != 0, qPrintable(m_relay->listenError()));
}

void TestBlackHole::cleanupTestCase() {
    if (m_ns)
        m_ns->setLink(true);
    m_relay.reset(); // its sockets hold the namespace
    m_ns.reset();
}

// The link goes silent in the middle of a search's rows: the search ends with an error well
// within a minute (the connection's keepalive and user time-out), the rows already listed stay,
// and once the network is back the next search works.
void TestBlackHole::silentNetworkEndsTheSearchAndTheNextOneWorks() {
    db::ConnectionSettings s = TestDb::settingsFor(m_db);
    s.server = m_ns->nsAddress();
    s.port = m_relay->port();
    s.connectTimeoutSeconds = 5;
    Connection con(QStringLiteral("conQel"), s);
    Query list(QStringLiteral("dsArt"), &con);
    list.setSql({QStringLiteral("select art from art order by art")});
    list.open();
    QCOMPARE(column(list), QStringLiteral("A,B,C"));

    // Rows that keep coming for about half a minute.
    Query search(QStringLiteral("dsSearch"), &con);
    search.setSql({QStringLiteral("select g, repeat('x', 200) as t, pg_sleep(0.01) from generate_series(1, 3000) g")});

    const qint64 before = m_relay->bytesToClients();
    bool pulled = false;
    QTimer down;
    down.setInterval(20);
    QObject::connect(&down, &QTimer::timeout, &down, [&] {
        if (m_relay->bytesToClients() - before < 20000)
            return; // the rows have started arriving
        down.stop();
        pulled = m_ns->setLink(false);
    });
    down.start();
    // Without a bound the wait would last for hours: give up on it after 90 s, as a user would.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &giveUp, [] { db::Activity::instance().requestCancel(); });
    giveUp.start(90000);

    QElapsedTimer t;
    t.start();
    QString message;
    try {
        search.open();
    } catch (const AppError &e) {
        message = e.message();
    }
    const qint64 ms = t.elapsed();
    down.stop();
    giveUp.stop();
    QVERIFY2(pulled, "the link was never pulled down");
    qInfo("after %lld ms: %s", ms, qPrintable(message));
    QVERIFY2(ms < 60000, qPrintable(QString::number(ms)));
    QVERIFY2(message.contains(QLatin1String("timed out")), qPrintable(message));
    QVERIFY(!search.isOpen());
    QCOMPARE(column(list), QStringLiteral("A,B,C"));

    QVERIFY(m_ns->setLink(true));
    search.setSql({QStringLiteral("select art from art order by art")});
    search.open();
    QCOMPARE(column(search), QStringLiteral("A,B,C"));
    list.refresh();
    QCOMPARE(column(list), QStringLiteral("A,B,C"));
}

QTEST_MAIN(TestBlackHole)
#include "tst_blackhole.moc"
