#pragma once

#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>

// A stand-in for a database server that is not the one the client means to reach: it listens
// on 127.0.0.1, accepts TLS with a self-signed certificate of its own (and plain TCP), answers
// every start-up by asking for the password in clear text, records what it receives and then
// refuses the login. It speaks just enough of the PostgreSQL protocol for that.
class ImpostorServer {
public:
    ImpostorServer();
    ~ImpostorServer();
    ImpostorServer(const ImpostorServer &) = delete;
    ImpostorServer &operator=(const ImpostorServer &) = delete;

    // False when it could not start (no openssl to make its certificate, no port); `why` says.
    bool isListening() const { return m_port != 0; }
    QString why() const { return m_why; }
    quint16 port() const { return m_port; }
    // Every password received, as "tls:<password>" or "plain:<password>", in order.
    QStringList received() const;

private:
    void serve();

    QTemporaryDir m_dir;
    QString m_why;
    std::atomic<quint16> m_port{0};
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    QStringList m_received;
    // A QThread rather than a bare thread: its sockets' event dispatcher is then made and torn
    // down on the thread itself, which the Windows dispatcher needs.
    std::unique_ptr<QThread> m_thread;
};
