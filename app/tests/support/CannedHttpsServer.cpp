/*
 * Implements the local HTTPS test server. The constructor picks the certificate, listens on a free
 * loopback port, writes a CA file and a deployment settings file pointing both services at that
 * port, and clears the stored proxy. accept buffers each connection until a whole request has
 * arrived, records its path and asks the Answer callback for the bytes to send. The handshake
 * counter rises as soon as encryption begins, so it also counts handshakes that later fail
 * verification.
 */
#include "support/CannedHttpsServer.h"

#include "repository/PreferenceRepository.h"
#include "support/Await.h"
#include "support/ChangedDeployment.h"
#include "support/FileText.h"
#include "support/TestPki.h"

#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <memory>
#include <stdexcept>

// With trusted false, the settings file gets an empty extraCaFile value.
CannedHttpsServer::CannedHttpsServer(Answer answer, const TlsIdentityOptions& certificate, bool trusted)
    : m_answer(std::move(answer))
{
    // The certificate is set before listen, so even the first connection is offered one.
    const QByteArray caPem = serve(certificate);
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, &CannedHttpsServer::accept);
    connect(&m_server, &QSslServer::startedEncryptionHandshake, this, [this] { ++m_handshakes; });
    // Port 0 lets the system pick a free port; host() reads it back, so the settings file can only
    // be written after this.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("cannot listen on 127.0.0.1");

    // The CA file sits in the temporary folder and is removed with it.
    const QString caFile = m_folder.filePath(QStringLiteral("canned-tls.pem"));
    test_support::writeFile(caFile, caPem);
    writeDeploymentIni(settingsFile(), {
        {QStringLiteral("identity/host"), host()},
        {QStringLiteral("identity/clientId"), QStringLiteral("0123456789abcdef01234567")},
        {QStringLiteral("identity/clientSecret"), QStringLiteral("76543210fedcba9876543210")},
        {QStringLiteral("backend/host"), host()},
        {QStringLiteral("tls/extraCaFile"), trusted ? caFile : QString()},
    });

    // Requests come here directly, whatever proxy an earlier test stored.
    auto& preferences = PreferenceRepository::instance();
    // Each setting is awaited in a nested event loop, so the proxy is cleared before the
    // constructor returns.
    test_support::await(preferences.setPreferenceString(QStringLiteral("PROXY_HOST"), QString()));
    test_support::await(preferences.setPreferenceString(QStringLiteral("PROXY_PORT"), QString()));
}

QByteArray CannedHttpsServer::serve(const TlsIdentityOptions& certificate)
{
    // A new certificate and key are generated on each call.
    const auto [certificatePem, keyPem] = tlsIdentity(certificate);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(certificatePem, QSsl::Pem));
    tls.setPrivateKey(QSslKey(keyPem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey));
    m_server.setSslConfiguration(tls);
    // The issuer's PEM when one is given, else the certificate itself, which is then self-signed.
    return certificate.issuer ? certificate.issuer->certificatePem : certificatePem;
}

QString CannedHttpsServer::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort());
}

QString CannedHttpsServer::settingsFile() const
{
    return m_folder.filePath(QStringLiteral("deployment.ini"));
}

QByteArray CannedHttpsServer::answer(int status, const QByteArray& contentType, const QByteArray& body)
{
    // For example, answer(201, "application/json", "{}") yields Content-Length: 2. Connection:
    // close tells the client that the server ends the connection after the answer.
    return "HTTP/1.1 " + QByteArray::number(status) + " Canned\r\nContent-Type: " + contentType
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

int CannedHttpsServer::requestCount(const QByteArray& path) const
{
    return static_cast<int>(m_paths.count(path));
}

void CannedHttpsServer::accept()
{
    // Takes every pending connection, not just one, since several may arrive before this slot
    // runs.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // The buffer is shared with the lambda so that it outlives each readyRead call and lives
        // as long as the connection.
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, received] {
            *received += socket->readAll();
            const qsizetype headerEnd = received->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            qsizetype length = 0;
            // The header name is matched case-insensitively, and mid(15) skips the 15 characters
            // of "content-length:". Without the header the length stays 0.
            for (const QByteArray& line : received->left(headerEnd).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            // The body is complete only once the bytes after the header end plus the 4-byte blank
            // line reach the declared length.
            if (received->size() < headerEnd + 4 + length)
                return;
            // The second space-separated token of the request line, e.g. "/call" from "POST /call
            // HTTP/1.1".
            const QByteArray path = received->left(received->indexOf('\r')).split(' ').value(1);
            m_paths << path;
            // Cleared so that a further request on the same connection starts from an empty
            // buffer.
            received->clear();
            // With no answer, nothing is written and the connection stays open, so the client
            // waits out its own timeout.
            if (const auto reply = m_answer(path)) {
                socket->write(*reply);
                socket->disconnectFromHost();
            }
        });
    }
}
