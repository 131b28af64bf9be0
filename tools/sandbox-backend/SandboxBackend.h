#pragma once

#include "Pki.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <map>
#include <optional>

class QHttpServerResponder;

// A local identity service and issuance backend over HTTPS on 127.0.0.1.
class SandboxBackend : public QAbstractHttpServer
{
    Q_OBJECT

public:
    // Generates the keys, the TLS certificate and the CA chains, writes the
    // CA files and the application's deployment settings under outFolder.
    SandboxBackend(QString outFolder, qint64 tokenLifetimeSeconds, QObject* parent = nullptr);

    // Listens on 127.0.0.1; 0 picks a free port. Returns the port, 0 on failure.
    quint16 start(quint16 port);

    QString settingsFile() const;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void journal(const QHttpServerRequest& request);
    bool hasValidBearer(const QHttpServerRequest& request) const;
    void login(const QHttpServerRequest& request, QHttpServerResponder& responder);
    void orderLookup(const QJsonObject& body, QHttpServerResponder&& responder, QTcpSocket* socket);
    void terms(const QJsonObject& body, QHttpServerResponder& responder);
    void issuance(const QJsonObject& body, QHttpServerResponder& responder);
    void termsSignature(const QJsonObject& body, QHttpServerResponder& responder);
    void finalUpdate(const QJsonObject& body, QHttpServerResponder& responder);

    std::optional<QJsonObject> orderById(const QString& id) const;
    QByteArray termsHtml(const QJsonObject& order) const;
    void writeFiles(quint16 port);

    QString m_outFolder;
    qint64 m_tokenLifetime;
    QString m_clientId;
    QString m_clientSecret;
    QHash<QString, qint64> m_tokens; // token -> expiry, seconds since 1970
    QJsonArray m_orders;
    sandbox::KeyAndCertificate m_tls;
    sandbox::KeyAndCertificate m_root;
    sandbox::KeyAndCertificate m_rfbIntermediate;
    sandbox::KeyAndCertificate m_rfbIssuing;
    sandbox::KeyAndCertificate m_ownIntermediate;
    sandbox::KeyAndCertificate m_ownIssuing;
    std::map<QString, sandbox::PkeyPtr> m_requestKeys; // order id -> key of its issued request
};
