#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

// Where this installation's outside services are and how the application
// identifies itself to them. Read from one INI file at start; nothing here
// is compiled in.
//
//   [identity]  host, clientId, clientSecret
//   [backend]   host
//   [help]      centreHost, supportChatLink
//   [ca]        issuerServiceUrl, revocationServiceUrl
//   [tls]       extraCaFile   (PEM; trusted besides the system's CAs)
//
// Hosts may carry a port ("example.org:8443").
class DeploymentSettings
{
public:
    // The file read at start: $QUILLON_DEPLOYMENT_FILE when set, else
    // "deployment.ini" beside the executable.
    static QString defaultFilePath();

    // Reads the file and makes it the process-wide settings. Throws
    // AppException when the file or its extra CA file cannot be read; the
    // settings in force stay as they were.
    static void load(const QString& path);

    // The settings in force; empty until load() succeeded.
    static const DeploymentSettings& current();

    QString identityHost;
    QString backendHost;
    QString clientId;
    QString clientSecret;
    QString helpCentreHost;
    QString supportChatLink;
    QString caIssuerServiceUrl;
    QString caRevocationServiceUrl;
    QString extraCaFile;
    QList<QSslCertificate> extraCaCertificates;
};
