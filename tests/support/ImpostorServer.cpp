#include "ImpostorServer.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QtEndian>

#include <condition_variable>

namespace {

constexpr quint32 sslRequestCode = 80877103;
constexpr quint32 gssRequestCode = 80877104;
constexpr int waitMs = 5000;

// Reads exactly n bytes or gives up.
QByteArray readExactly(QSslSocket &s, qint64 n) {
    QByteArray out;
    while (out.size() < n) {
        if (s.bytesAvailable() == 0 && !s.waitForReadyRead(waitMs))
            return {};
        out += s.read(n - out.size());
    }
    return out;
}

void send(QSslSocket &s, const QByteArray &bytes) {
    s.write(bytes);
    s.waitForBytesWritten(waitMs);
}

// Hands over accepted connections as descriptors, so each becomes a QSslSocket.
class DescriptorServer : public QTcpServer {
public:
    QList<qintptr> pending;

protected:
    void incomingConnection(qintptr descriptor) override { pending.append(descriptor); }
};

QByteArray be32(quint32 v) {
    QByteArray b(4, Qt::Uninitialized);
    qToBigEndian(v, b.data());
    return b;
}

} // namespace

ImpostorServer::ImpostorServer() {
    const QString cert = m_dir.filePath(QStringLiteral("impostor.crt"));
    const QString key = m_dir.filePath(QStringLiteral("impostor.key"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0 || !QFile::exists(cert)) {
        m_why = QStringLiteral("openssl could not make the impostor's certificate");
        return;
    }
    std::mutex started;
    std::condition_variable ready;
    bool done = false;
    m_thread.reset(QThread::create([this, cert, key, &started, &ready, &done] {
        {
            // The listening socket belongs to this thread; it reports the port, then serves.
            DescriptorServer server;
            if (!server.listen(QHostAddress::LocalHost, 0))
                m_why = server.errorString();
            else
                m_port = server.serverPort();
            {
                // Notified under the lock: the constructor's waiting state is gone once it returns.
                std::lock_guard<std::mutex> g(started);
                done = true;
                ready.notify_one();
            }
            if (!m_port)
                return;
            QFile certFile(cert), keyFile(key);
            certFile.open(QIODevice::ReadOnly);
            keyFile.open(QIODevice::ReadOnly);
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setLocalCertificate(QSslCertificate(certFile.readAll()));
            tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
            tls.setPeerVerifyMode(QSslSocket::VerifyNone);
            while (!m_stop) {
                if (server.pending.isEmpty() && !server.waitForNewConnection(100))
                    continue;
                if (server.pending.isEmpty())
                    continue;
                QSslSocket s;
                s.setSslConfiguration(tls);
                s.setSocketDescriptor(server.pending.takeFirst());
                bool encrypted = false;
                QByteArray head = readExactly(s, 8);
                while (head.size() == 8) {
                    const quint32 code = qFromBigEndian<quint32>(head.constData() + 4);
                    if (code == sslRequestCode && !encrypted) {
                        send(s, "S");
                        s.startServerEncryption();
                        if (!s.waitForEncrypted(waitMs))
                            break;
                        encrypted = true;
                    } else if (code == gssRequestCode) {
                        send(s, "N");
                    } else {
                        break;
                    }
                    head = readExactly(s, 8);
                }
                if (head.size() != 8)
                    continue;
                // The start-up message: whatever it says, the answer is "send your password".
                const quint32 length = qFromBigEndian<quint32>(head.constData());
                if (length < 8 || length > 10000 || readExactly(s, length - 8).size() != qint64(length - 8))
                    continue;
                send(s, QByteArray("R") + be32(8) + be32(3));
                const QByteArray type = readExactly(s, 1);
                const QByteArray len = readExactly(s, 4);
                if (type != "p" || len.size() != 4)
                    continue;
                const quint32 bodyLength = qFromBigEndian<quint32>(len.constData());
                if (bodyLength < 4 || bodyLength > 10000)
                    continue;
                const QByteArray body = readExactly(s, bodyLength - 4);
                {
                    std::lock_guard<std::mutex> g(m_lock);
                    m_received << (encrypted ? QStringLiteral("tls:") : QStringLiteral("plain:"))
                                      + QString::fromUtf8(body.left(body.indexOf('\0')));
                }
                QByteArray error = QByteArray("SFATAL") + '\0' + "C28P01" + '\0' + "Mpassword authentication failed" + '\0' + '\0';
                send(s, QByteArray("E") + be32(quint32(4 + error.size())) + error);
                s.disconnectFromHost();
            }
        }
    }));
    m_thread->start();
    std::unique_lock<std::mutex> g(started);
    ready.wait(g, [&] { return done; });
}

ImpostorServer::~ImpostorServer() {
    m_stop = true;
    if (m_thread)
        m_thread->wait();
}

QStringList ImpostorServer::received() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_received;
}
