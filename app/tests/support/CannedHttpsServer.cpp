#include "support/CannedHttpsServer.h"

#include "repository/PreferenceRepository.h"
#include "support/Await.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QFile>
#include <QSettings>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <memory>
#include <stdexcept>

namespace {

template<typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

QByteArray pemOf(const std::function<int(BIO*)>& write)
{
    Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        throw std::runtime_error("PEM output failed");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

// A self-signed certificate for 127.0.0.1 and its key, as PEM.
std::pair<QByteArray, QByteArray> loopbackCertificate()
{
    Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_RSA_gen(2048));
    Owned<X509, X509_free> certificate(X509_new());
    if (!key || !certificate)
        throw std::runtime_error("key or certificate not made");
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    X509V3_CTX context;
    X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
    Owned<X509_EXTENSION, X509_EXTENSION_free> names(
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1"));
    if (!names || X509_add_ext(certificate.get(), names.get(), -1) != 1
        || X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("certificate not signed");
    return {pemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); }),
            pemOf([&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); })};
}

} // namespace

CannedHttpsServer::CannedHttpsServer(Answer answer)
    : m_answer(std::move(answer))
{
    const auto [certificatePem, keyPem] = loopbackCertificate();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(certificatePem, QSsl::Pem));
    tls.setPrivateKey(QSslKey(keyPem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey));
    m_server.setSslConfiguration(tls);
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, &CannedHttpsServer::accept);
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("cannot listen on 127.0.0.1");

    QFile caFile(m_folder.filePath(QStringLiteral("canned-tls.pem")));
    if (!caFile.open(QIODevice::WriteOnly) || caFile.write(certificatePem) != certificatePem.size())
        throw std::runtime_error("cannot write the certificate");
    caFile.close();
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("identity/host"), host());
    settings.setValue(QStringLiteral("identity/clientId"), QStringLiteral("0123456789abcdef01234567"));
    settings.setValue(QStringLiteral("identity/clientSecret"), QStringLiteral("76543210fedcba9876543210"));
    settings.setValue(QStringLiteral("backend/host"), host());
    settings.setValue(QStringLiteral("tls/extraCaFile"), caFile.fileName());

    // Requests come here directly, whatever proxy an earlier test stored.
    auto& preferences = PreferenceRepository::instance();
    test_support::await(preferences.setPreferenceString(QStringLiteral("PROXY_HOST"), QString()));
    test_support::await(preferences.setPreferenceString(QStringLiteral("PROXY_PORT"), QString()));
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
    return "HTTP/1.1 " + QByteArray::number(status) + " Canned\r\nContent-Type: " + contentType
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

int CannedHttpsServer::requestCount(const QByteArray& path) const
{
    return static_cast<int>(m_paths.count(path));
}

void CannedHttpsServer::accept()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, received] {
            *received += socket->readAll();
            const qsizetype headerEnd = received->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            qsizetype length = 0;
            for (const QByteArray& line : received->left(headerEnd).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (received->size() < headerEnd + 4 + length)
                return;
            const QByteArray path = received->left(received->indexOf('\r')).split(' ').value(1);
            m_paths << path;
            received->clear();
            if (const auto reply = m_answer(path)) {
                socket->write(*reply);
                socket->disconnectFromHost();
            }
        });
    }
}
