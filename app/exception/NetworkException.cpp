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

NetworkException::NetworkException(QString message, Failure failure, Circumstances circumstances)
    : AppException(std::move(message))
    , m_failure(failure)
    , m_circumstances(std::move(circumstances))
{
    if (failure != Failure::SecureConnection)
        return;
    for (const QSslError& tlsError : m_circumstances.tlsErrors)
        m_tlsProblems << problemOf(tlsError.error());
    if (m_tlsProblems.isEmpty())
        m_tlsProblems << (m_circumstances.handshakeUnfinished ? TlsProblem::Unfinished : TlsProblem::Refused);
    std::sort(m_tlsProblems.begin(), m_tlsProblems.end());
    m_tlsProblems.erase(std::unique(m_tlsProblems.begin(), m_tlsProblems.end()), m_tlsProblems.end());
    if (m_tlsProblems.size() > 1)
        m_tlsProblems.removeAll(TlsProblem::Untrusted);
}

NetworkException::NetworkException(QString message, const NetworkException& cause)
    : AppException(std::move(message))
    , m_failure(cause.m_failure)
    , m_circumstances(cause.m_circumstances)
    , m_tlsProblems(cause.m_tlsProblems)
{
}

bool NetworkException::isProxyFailure(Failure failure) noexcept
{
    return failure == Failure::Proxy || failure == Failure::ProxyRefused || failure == Failure::ProxySilent
        || failure == Failure::ProxyAuthentication;
}

NetworkException::Failure NetworkException::failureOf(QNetworkReply::NetworkError error, bool viaProxy,
                                                      bool answerBegun, bool secured) noexcept
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::UnknownNetworkError:
        // Through a proxy these are its answers to the tunnel request: 503
        // and 404 (it could not reach the server for us), the others (403,
        // 405, 5xx); Qt reports a proxy that cannot be reached as Unknown
        // too, which asking the proxy again tells apart.
        return viaProxy ? Failure::ProxyRefused : Failure::Connection;
    case QNetworkReply::RemoteHostClosedError:
        // Before the handshake ended, the connection had been taken.
        return answerBegun || secured ? Failure::ClosedEarly : Failure::SecureConnection;
    case QNetworkReply::TimeoutError:
        // Before the handshake ended, Qt's own time for making the connection
        // ran out: to the proxy, through a proxy.
        if (answerBegun || secured)
            return Failure::NoAnswerInTime;
        return viaProxy ? Failure::Proxy : Failure::Connection;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return Failure::Connection;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return Failure::Proxy;
    case QNetworkReply::ProxyConnectionClosedError:
        // Reached, and closed before it opened the tunnel.
        return Failure::ProxyRefused;
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return Failure::ProxyAuthentication;
    case QNetworkReply::SslHandshakeFailedError:
        return Failure::SecureConnection;
    default:
        return Failure::Other;
    }
}
