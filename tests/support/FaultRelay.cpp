#include "FaultRelay.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>

// One client connection and its connection to the server.
class RelayPair : public QObject {
public:
    RelayPair(FaultRelay &relay, QTcpSocket *client, QObject *parent)
        : QObject(parent), m_relay(relay), m_client(client) {
        m_client->setParent(this);
        m_server = new QTcpSocket(this);
        connect(m_server, &QTcpSocket::connected, this, [this] { pump(); });
        connect(m_client, &QTcpSocket::readyRead, this, [this] { pump(); });
        connect(m_server, &QTcpSocket::readyRead, this, [this] { pump(); });
        connect(m_client, &QTcpSocket::disconnected, this, [this] { close(); });
        connect(m_server, &QTcpSocket::disconnected, this, [this] { close(); });
        connect(m_client, &QTcpSocket::errorOccurred, this, [this] { close(); });
        connect(m_server, &QTcpSocket::errorOccurred, this, [this] { close(); });
        m_server->connectToHost(relay.m_host, quint16(relay.m_targetPort));
    }

private:
    // Moves what is waiting in both directions, applying the fault where it strikes.
    void pump() {
        if (m_closed || m_server->state() != QAbstractSocket::ConnectedState)
            return;
        move(m_client, m_server, FaultRelay::Direction::ToServer);
        if (!m_closed)
            move(m_server, m_client, FaultRelay::Direction::ToClient);
    }

    void move(QTcpSocket *from, QTcpSocket *to, FaultRelay::Direction direction) {
        if (m_stalled)
            return; // bytes stay in the kernel's buffers; nobody reads them
        QByteArray data = from->readAll();
        if (data.isEmpty())
            return;
        {
            QMutexLocker lock(&m_relay.m_mutex);
            FaultRelay::Fault &f = m_relay.m_fault;
            if (!m_triggered && f.action != FaultRelay::Action::None && (!m_relay.m_struck || f.everyConnection)) {
                if (f.marker.isEmpty())
                    m_triggered = true;
                else if (direction == FaultRelay::Direction::ToServer) {
                    m_seen.append(data);
                    if (m_seen.contains(f.marker))
                        m_triggered = true;
                    m_seen = m_seen.right(f.marker.size());
                }
                if (m_triggered) {
                    m_fault = f;
                    // A copy of its own: the text is not shared with the test's thread.
                    m_fault.marker = QByteArray(f.marker.constData(), f.marker.size());
                    m_left = f.bytes;
                    // The data holding the marker goes through whole.
                    if (!f.marker.isEmpty() && direction == FaultRelay::Direction::ToServer) {
                        write(to, data, direction);
                        return;
                    }
                }
            }
        }
        if (m_triggered && !m_done && direction == m_fault.direction) {
            if (data.size() <= m_left) {
                m_left -= data.size();
            } else {
                write(to, data.left(m_left), direction);
                to->flush();
                m_done = true;
                {
                    QMutexLocker lock(&m_relay.m_mutex);
                    m_relay.m_struck = true;
                    if (!m_relay.m_fault.everyConnection)
                        m_relay.m_fault = {};
                }
                if (m_fault.action == FaultRelay::Action::Cut) {
                    m_client->abort();
                    m_server->abort();
                    close();
                } else {
                    m_stalled = true;
                }
                return;
            }
        }
        write(to, data, direction);
    }

    void write(QTcpSocket *to, const QByteArray &data, FaultRelay::Direction direction) {
        to->write(data);
        if (direction == FaultRelay::Direction::ToClient)
            m_relay.m_toClients += data.size();
    }

    void close() {
        if (m_closed)
            return;
        m_closed = true;
        m_client->abort();
        m_server->abort();
        deleteLater();
    }

    FaultRelay &m_relay;
    QTcpSocket *m_client;
    QTcpSocket *m_server;
    FaultRelay::Fault m_fault;
    QByteArray m_seen;
    qint64 m_left = 0;
    bool m_triggered = false;
    bool m_done = false;
    bool m_stalled = false;
    bool m_closed = false;
};

FaultRelay::FaultRelay(QString host, int port, Listen listen)
    : m_host(std::move(host)), m_targetPort(port), m_listen(std::move(listen)) {
    start();
    m_ready.acquire();
}

FaultRelay::~FaultRelay() {
    quit();
    wait();
}

void FaultRelay::arm(const Fault &fault) {
    QMutexLocker lock(&m_mutex);
    m_fault = fault;
    m_fault.marker = QByteArray(fault.marker.constData(), fault.marker.size());
    m_struck = false;
}

bool FaultRelay::struck() const {
    QMutexLocker lock(&m_mutex);
    return m_struck;
}

int FaultRelay::connections() const {
    QMutexLocker lock(&m_mutex);
    return m_connections;
}

void FaultRelay::run() {
    QTcpServer server;
    const bool listening = m_listen ? m_listen(server, m_listenError) : server.listen(QHostAddress::LocalHost, 0);
    if (!listening) {
        if (m_listenError.isEmpty())
            m_listenError = server.errorString();
        m_ready.release();
        return;
    }
    m_port = server.serverPort();
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *client = server.nextPendingConnection()) {
            {
                QMutexLocker lock(&m_mutex);
                ++m_connections;
            }
            new RelayPair(*this, client, &server);
        }
    });
    m_ready.release();
    exec(); // pairs still open go with the server
}
