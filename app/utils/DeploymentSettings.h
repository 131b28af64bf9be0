#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <chrono>

// Where this installation's outside services are and how the application
// identifies itself to them. Read from one INI file at start; nothing here
// is compiled in.
//
//   [identity]  host, clientId, clientSecret, timeoutSeconds
//   [backend]   host, timeoutSeconds
//   [help]      centreHost, supportChatLink
//   [ca]        issuerServiceUrl, revocationServiceUrl
//   [tls]       extraCaFile   (PEM; trusted besides the system's CAs)
//
// Values are taken as written (see IniText.h): commas, ";", "@" and back
// slashes are part of the value.
//
// Hosts may carry a port ("example.org:8443"). timeoutSeconds bounds each
// call to that service, from connecting to the last byte of the answer (a
// decimal number of seconds; defaults below when absent).
class DeploymentSettings
{
public:
    // The file read at start: $QUILLON_DEPLOYMENT_FILE when set, else
    // "deployment.ini" beside the executable.
    static QString defaultFilePath();

    // The settings file and the extra CA file are outside input: only a
    // regular file of at most these sizes is read.
    static constexpr qint64 maxFileBytes = 64 * 1024;
    static constexpr qint64 maxCaFileBytes = 4 * 1024 * 1024;

    // Reads the file and makes it the process-wide settings. Throws
    // AppException when the file or its extra CA file cannot be read (missing,
    // not a regular file, too large, not UTF-8 "key=value" lines, no PEM
    // certificate), a timeout is not a positive number of seconds, or a host,
    // the client identifier or the client secret is missing, with a text in
    // the user's language; the settings in force stay as they were, and
    // required() names that failure.
    static void load(const QString& path);

    // The settings in force; empty until load() succeeded.
    static const DeploymentSettings& current();
    // Back to no settings, as before the first load (tests start from there).
    static void reset();

    // The value of a setting that a request needs, named by its key
    // ("backend/host"). Throws SettingsException when the value is empty:
    // with the last load's failure when it failed, else naming the key.
    static const QString& required(const QString& value, const QString& key);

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
    std::chrono::milliseconds identityTimeout{30000};
    // The issuance waits for the certification authority behind the backend.
    std::chrono::milliseconds backendTimeout{90000};

private:
    static DeploymentSettings readFile(const QString& path);
};
