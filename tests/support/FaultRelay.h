#pragma once

#include <QByteArray>
#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

class QTcpServer;

// A loopback TCP relay in front of a test server that misbehaves on request, for tests of
// what the client does when the network or the server fails. It runs on its own thread, so
// it keeps relaying whatever the thread under test does.
//
// A fault is armed for the next trigger only (unless it is for every connection): once it has
// struck, later traffic and later connections pass untouched (so the client's next attempt
// works). A fault triggers on the
// first connection that sends `marker` towards the server (an empty marker: at once on the
// next connection); then, after `bytes` more bytes in `direction`, it cuts both sides or
// stalls (the bytes stop moving, the sockets stay open: a server or network gone silent).
class FaultRelay : public QThread {
public:
    enum class Direction { ToServer, ToClient };
    enum class Action { None, Cut, Stall };
    struct Fault {
        Action action = Action::None;
        Direction direction = Direction::ToClient;
        QByteArray marker;
        qint64 bytes = 0;
        // Strikes every connection until disarmed: libpq tries again on a new connection after
        // some start-up failures (TLS preferred but refused), and that one must fail too.
        bool everyConnection = false;
    };

    // Opens the relay's listening socket on the relay's own thread; false with a reason when it
    // cannot. By default: any free port on 127.0.0.1.
    using Listen = std::function<bool(QTcpServer &server, QString &error)>;

    FaultRelay(QString host, int port, Listen listen = {});
    ~FaultRelay() override;

    quint16 port() const { return m_port.load(); } // 0 when it could not listen
    QString listenError() const { return m_listenError; } // set before the constructor returns
    qint64 bytesToClients() const { return m_toClients.load(); }
    void arm(const Fault &fault);
    bool struck() const; // the armed fault has happened
    int connections() const;

protected:
    void run() override;

private:
    friend class RelayPair;
    QString m_host;
    int m_targetPort;
    Listen m_listen;
    QString m_listenError;
    std::atomic<quint16> m_port = 0;
    std::atomic<qint64> m_toClients = 0;
    QSemaphore m_ready;
    mutable QMutex m_mutex;
    Fault m_fault;
    bool m_struck = false;
    int m_connections = 0;
};
