#include "exception/NetworkException.h"

#include <algorithm>

namespace {

NetworkException::TlsProblem problemOf(QSslError::SslError error)
{
    using Problem = NetworkException::TlsProblem;
    switch (error) {
    case QSslError::HostNameMismatch:
        return Problem::OtherName;
    case QSslError::CertificateExpired:
        return Problem::Expired;
    case QSslError::CertificateNotYetValid:
        return Problem::NotYetValid;
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::CertificateRejected:
        return Problem::Untrusted;
    default:
        return Problem::Invalid;
    }
}

} // namespace

NetworkException::NetworkException(QString message, QNetworkReply::NetworkError error, QString host, bool viaProxy,
                                   const QList<QSslError>& tlsErrors)
    : AppException(std::move(message))
    , m_error(error)
    , m_host(std::move(host))
    , m_viaProxy(viaProxy)
{
    if (error != QNetworkReply::SslHandshakeFailedError)
        return;
    for (const QSslError& tlsError : tlsErrors)
        m_tlsProblems << problemOf(tlsError.error());
    if (m_tlsProblems.isEmpty())
        m_tlsProblems << TlsProblem::Refused;
    std::sort(m_tlsProblems.begin(), m_tlsProblems.end());
    m_tlsProblems.erase(std::unique(m_tlsProblems.begin(), m_tlsProblems.end()), m_tlsProblems.end());
    if (m_tlsProblems.size() > 1)
        m_tlsProblems.removeAll(TlsProblem::Untrusted);
}

NetworkException::NetworkException(QString message, const NetworkException& cause)
    : AppException(std::move(message))
    , m_error(cause.m_error)
    , m_host(cause.m_host)
    , m_viaProxy(cause.m_viaProxy)
    , m_tlsProblems(cause.m_tlsProblems)
{
}

NetworkException::Failure NetworkException::failureOf(QNetworkReply::NetworkError error, bool viaProxy) noexcept
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return Failure::Connection;
    case QNetworkReply::UnknownNetworkError:
        // Qt reports a proxy that cannot be reached or refuses the tunnel
        // so; the refusals that concern the server itself (the proxy
        // answering 404 or 503) come as HostNotFound or ConnectionRefused.
        return viaProxy ? Failure::Proxy : Failure::Connection;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return Failure::Proxy;
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return Failure::ProxyAuthentication;
    case QNetworkReply::SslHandshakeFailedError:
        return Failure::SecureConnection;
    default:
        return Failure::Other;
    }
}

bool NetworkException::isConnectionFailure() const noexcept
{
    const Failure kind = failure();
    return kind == Failure::Connection || kind == Failure::Proxy;
}
