#pragma once

#include "exception/AppException.h"

#include <QList>
#include <QNetworkReply>
#include <QSslError>

// A request that got no complete HTTP answer: no connection, a proxy that
// failed, refused or kept silent, a failed TLS handshake, an answer cut
// short or late.
class NetworkException : public AppException
{
public:
    // What went wrong, as the user is told.
    enum class Failure {
        Connection,          // the server could not be reached
        ClosedEarly,         // the connection was closed before the answer ended
        NoAnswerInTime,      // the secure connection was made; the answer did not end in time
        Proxy,               // the configured proxy could not be reached
        ProxyRefused,        // the proxy was reached and refused the tunnel to the server
        ProxySilent,         // the proxy was reached and did not answer the tunnel request in time
        ProxyAuthentication, // the proxy asks for credentials
        SecureConnection,    // the TLS handshake with the server failed or did not end
        Other,               // aborted or closed by this program
    };

    // Why a TLS handshake failed; Refused when the server broke it off
    // without a certificate fault (a TLS alert, no TLS at all), Unfinished
    // when it ended neither way (closed, or no answer in time).
    enum class TlsProblem { Untrusted, Expired, NotYetValid, OtherName, Invalid, Refused, Unfinished };

    // What the transport knows of the failed request.
    struct Circumstances
    {
        QString server;             // "host[:port]" of the request
        QString proxy;              // "host:port" of the proxy it went through; empty without one
        QList<QSslError> tlsErrors; // the certificate faults the handshake reported
        QString proxyAnswer;        // the status of a proxy's refusal ("403 Forbidden"), when one came
        bool handshakeUnfinished = false; // the TLS handshake was cut off before it succeeded or failed
    };

    NetworkException(QString message, Failure failure, Circumstances circumstances);
    // The same failure under another message.
    NetworkException(QString message, const NetworkException& cause);

    Failure failure() const noexcept { return m_failure; }
    // Whether the failure is the proxy's rather than the server's.
    static bool isProxyFailure(Failure failure) noexcept;
    const QString& server() const noexcept { return m_circumstances.server; }
    const QString& proxy() const noexcept { return m_circumstances.proxy; }
    const QString& proxyAnswer() const noexcept { return m_circumstances.proxyAnswer; }

    // How Qt's error of a request that got no complete answer reads.
    // viaProxy: the request went through a proxy; answerBegun: the status
    // line of the answer had come; secured: the TLS handshake had ended.
    static Failure failureOf(QNetworkReply::NetworkError error, bool viaProxy, bool answerBegun, bool secured) noexcept;

    // The handshake's faults in a fixed order, each once; empty unless the
    // failure is SecureConnection. A certificate that is not trusted is
    // only named so when it has no more telling fault (expired, another
    // name): Qt reports an expired trusted self-signed certificate as
    // untrusted too.
    const QList<TlsProblem>& tlsProblems() const noexcept { return m_tlsProblems; }

private:
    Failure m_failure;
    Circumstances m_circumstances;
    QList<TlsProblem> m_tlsProblems;
};
