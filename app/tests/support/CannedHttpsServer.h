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
    // shows a self-signed certificate made with these options, which the
    // settings file trusts unless trusted is false.
    explicit CannedHttpsServer(Answer answer, const TlsIdentityOptions& certificate = {}, bool trusted = true);

    // "127.0.0.1:port", for the deployment settings.
    QString host() const;
    // Deployment settings with both services here and this certificate trusted.
    QString settingsFile() const;

    // An HTTP answer with the status, the Content-Type and the body.
    static QByteArray answer(int status, const QByteArray& contentType, const QByteArray& body);

    int requestCount(const QByteArray& path) const;

private:
    void accept();

    Answer m_answer;
    QSslServer m_server;
    QTemporaryDir m_folder;
    QList<QByteArray> m_paths;
};
