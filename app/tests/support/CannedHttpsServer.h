#pragma once

#include "support/TestPki.h"

#include <QByteArray>
#include <QObject>
#include <QSslServer>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <optional>

// An HTTPS server on 127.0.0.1 with a throwaway certificate, for answers the
// sandbox does not give: each request gets the whole HTTP answer that the
// test returns for its path, or silence when it returns none.
class CannedHttpsServer : public QObject
{
public:
    using Answer = std::function<std::optional<QByteArray>(const QByteArray& path)>;

    // Clears the proxy preferences: requests come here directly. The server
    // shows a certificate made with these options, whose issuer (itself when
    // self-signed) the settings file trusts as its extra CA unless trusted is
    // false.
    explicit CannedHttpsServer(Answer answer, const TlsIdentityOptions& certificate = {}, bool trusted = true);

    // "127.0.0.1:port", for the deployment settings.
    QString host() const;
    // Deployment settings with both services here and the certificate's issuer trusted.
    QString settingsFile() const;

    // An HTTP answer with the status, the Content-Type and the body.
    static QByteArray answer(int status, const QByteArray& contentType, const QByteArray& body);

    int requestCount(const QByteArray& path) const;
    // The TLS handshakes clients began here, whether they completed or not.
    int handshakeCount() const { return m_handshakes; }

    // Shows a certificate made with these options to the connections from
    // now on (the settings file stays as it is); returns the PEM of its
    // issuer, which is itself when self-signed.
    QByteArray serve(const TlsIdentityOptions& certificate);

private:
    void accept();

    Answer m_answer;
    QSslServer m_server;
    QTemporaryDir m_folder;
    QList<QByteArray> m_paths;
    int m_handshakes = 0;
};
