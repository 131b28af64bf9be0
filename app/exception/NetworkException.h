#pragma once

#include "exception/AppException.h"

#include <QList>
#include <QNetworkReply>
#include <QSslError>

// A request that got no complete HTTP answer: no connection, a proxy that
// failed or refused, a failed TLS handshake, an answer cut short.
class NetworkException : public AppException
{
public:
    // What went wrong, as the user is told.
    enum class Failure {
        Connection,          // the server could not be reached, or the exchange broke off
        Proxy,               // the configured proxy could not be reached or refused the tunnel
        ProxyAuthentication, // the proxy asks for credentials
        SecureConnection,    // the TLS handshake with the server failed
        Other,               // aborted or closed by this program
    };

    // Why a TLS handshake failed; Refused when the server broke it off
    // without a certificate fault (a TLS alert, no TLS at all).
    enum class TlsProblem { Untrusted, Expired, NotYetValid, OtherName, Invalid, Refused };

    // host: the party that failed, "host[:port]": the server, or the proxy
    // for proxy failures. viaProxy: the request went through a proxy.
    // tlsErrors: the certificate faults the handshake reported.
    NetworkException(QString message, QNetworkReply::NetworkError error, QString host = {}, bool viaProxy = false,
                     const QList<QSslError>& tlsErrors = {});
    // The same failure under another message.
    NetworkException(QString message, const NetworkException& cause);

    QNetworkReply::NetworkError error() const noexcept { return m_error; }
    const QString& host() const noexcept { return m_host; }
    Failure failure() const noexcept { return failureOf(m_error, m_viaProxy); }
    static Failure failureOf(QNetworkReply::NetworkError error, bool viaProxy) noexcept;
    // The handshake's faults in a fixed order, each once; empty unless the
    // failure is SecureConnection. A certificate that is not trusted is
    // only named so when it has no more telling fault (expired, another
    // name): Qt reports an expired trusted self-signed certificate as
    // untrusted too.
    const QList<TlsProblem>& tlsProblems() const noexcept { return m_tlsProblems; }

    // True when the server (or the proxy) could not be reached at all, as
    // opposed to a TLS failure or an aborted exchange.
    bool isConnectionFailure() const noexcept;

private:
    QNetworkReply::NetworkError m_error;
    QString m_host;
    bool m_viaProxy;
    QList<TlsProblem> m_tlsProblems;
};
