#pragma once

#include "Pki.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QHttpServerResponder;

// A local identity service and issuance backend over HTTPS on 127.0.0.1. It
// refuses what a strict backend refuses: fields that do not fit the order,
// loose text forms, other content types, oversized bodies.
class SandboxBackend : public QAbstractHttpServer
{
    Q_OBJECT

public:
    struct Options
    {
        qint64 tokenLifetimeSeconds = 3600;
        bool silentIdentity = false; // the identity service accepts and never answers
    };

    // Generates the keys, the TLS certificate and the CA chains, writes the
    // CA files and the application's deployment settings under outFolder.
    SandboxBackend(QString outFolder, Options options, QObject* parent = nullptr);
    ~SandboxBackend() override;

    // Listens on 127.0.0.1; 0 picks a free port. Returns the port, 0 on failure.
    quint16 start(quint16 port);

    QString settingsFile() const;

    // The orders a user can type: number, password and what each shows.
    static QString orderList();

    static constexpr qint64 maxBodyBytes = 1024 * 1024;

    // What a call answers: a status with a JSON body, or nothing at all.
    struct Reply
    {
        int status = 0;
        QByteArray body;
        QByteArray contentType;
        bool silent = false;
        int delayMs = 0;
    };

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Issued
    {
        sandbox::PkeyPtr requestKey;
        QByteArray requestBase64;
        QByteArray certificateBase64;
        bool finished = false;
    };

    void journal(const QHttpServerRequest& request);
    void send(QHttpServerResponder&& responder, QTcpSocket* socket, const Reply& reply);
    bool hasValidBearer(const QHttpServerRequest& request) const;
    Reply login(const QHttpServerRequest& request);
    Reply backendCall(const QString& path, const QJsonObject& body);
    Reply orderLookup(const QJsonObject& body) const;
    Reply terms(const QJsonObject& body) const;
    Reply issuance(const QJsonObject& body);
    Reply termsSignature(const QJsonObject& body);
    Reply finalUpdate(const QJsonObject& body);

    // The order named by the body's "id" with its issuance, or the answer
    // that refuses the call (or keeps silent on it).
    struct IssuedOrder
    {
        QJsonObject order;
        Issued* issued = nullptr;
        std::optional<Reply> refused;
    };
    IssuedOrder issuedOrder(const QJsonObject& body, std::initializer_list<const char*> keys, QLatin1String silentFault);

    std::optional<QJsonObject> orderBy(const QString& key, const QString& value) const;
    QByteArray termsHtml(const QJsonObject& order) const;
    void writeFiles(quint16 port);

    QString m_outFolder;
    Options m_options;
    QString m_clientId;
    QString m_clientSecret;
    QString m_issuerServiceUrl;
    QString m_revocationServiceUrl;
    QSslConfiguration m_tlsConfiguration;
    QHash<QString, qint64> m_tokens; // token -> expiry, seconds since 1970
    QJsonArray m_orders;
    sandbox::KeyAndCertificate m_tls;
    sandbox::KeyAndCertificate m_root;
    sandbox::KeyAndCertificate m_rfbIntermediate;
    sandbox::KeyAndCertificate m_rfbIssuing;
    sandbox::KeyAndCertificate m_ownIntermediate;
    sandbox::KeyAndCertificate m_ownIssuing;
    std::map<QString, Issued> m_issued; // order id -> its last issuance
    // Calls left unanswered, each until its client gives up or the sandbox stops.
    std::vector<std::pair<QPointer<QTcpSocket>, std::unique_ptr<QHttpServerResponder>>> m_unanswered;
};
