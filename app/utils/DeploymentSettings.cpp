/*
 * Loads this installation's settings from an INI file into one process-wide instance. load calls
 * readFile, which parses the size-bounded file and copies each key into a fresh value. readFile
 * then reads the optional extra CA file and checks the required keys. Only when all of that
 * succeeds does load replace the instance returned by inForce. A failed load leaves its message in
 * loadFailure, so required(), called later when a request needs a value, can say why the value is
 * empty; reset clears both.
 */
#include "utils/DeploymentSettings.h"

#include "exception/AppException.h"
#include "utils/BoundedFile.h"
#include "utils/IniText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// Function-local static, built on first use and shared by load, current and reset.
DeploymentSettings& inForce()
{
    static DeploymentSettings settings;
    return settings;
}

// Why the last load failed; empty after one that succeeded.
QString& loadFailure()
{
    static QString failure;
    return failure;
}

// Without any of these no request can be made: the file must give them all.
const char* const requiredKeys[] = {"identity/host", "identity/clientId", "identity/clientSecret", "backend/host"};

QString missing(const QString& key)
{
    return QStringLiteral("Configuração da instalação ausente: ") + key;
}

// A timeout in seconds, fractions allowed; the default when the key is absent.
std::chrono::milliseconds timeoutSetting(const QMap<QString, QString>& file, const QString& key,
                                         std::chrono::milliseconds fallback)
{
    // An absent key and an empty value both take the fallback.
    const QString text = file.value(key);
    if (text.isEmpty())
        return fallback;
    bool isNumber = false;
    // In the check below, !(seconds > 0) also refuses NaN, since every comparison with NaN is
    // false.
    const double seconds = text.toDouble(&isNumber);
    // An hour is far beyond any answer worth waiting for.
    if (!isNumber || !(seconds > 0) || seconds > 3600)
        throw AppException(QStringLiteral("A configuração %1 não é um número de segundos de 0 a 3600: %2")
                               .arg(key, text));
    // For example, "0.0004" is 0.4 ms and rounds to 0, which is raised to 1 ms. A valid setting
    // therefore never gives a zero timeout.
    return std::chrono::milliseconds(std::max<qint64>(1, qRound64(seconds * 1000)));
}

} // namespace

QString DeploymentSettings::defaultFilePath()
{
    // A variable that is set but empty counts as unset.
    const QString fromEnvironment = qEnvironmentVariable("QUILLON_DEPLOYMENT_FILE");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/deployment.ini");
}

void DeploymentSettings::load(const QString& path)
{
    try {
        // readFile returns a complete value, so the assignment happens only after it returns. A
        // throw leaves the settings in force as they were.
        inForce() = readFile(path);
    } catch (const AppException& error) {
        loadFailure() = error.message();
        // The same exception is rethrown once its message has been kept.
        throw;
    }
    // Reached only after success; clears a failure left by an earlier load.
    loadFailure().clear();
}

DeploymentSettings DeploymentSettings::readFile(const QString& path)
{
    QMap<QString, QString> file;
    try {
        // Read and parse errors are rethrown with the settings file's path added to the message.
        file = ini_text::parse(readBoundedFile(path, maxFileBytes));
    } catch (const AppException& error) {
        throw AppException(QStringLiteral("Problema no arquivo de configurações da instalação (%1): %2")
                               .arg(path, error.message()));
    }

    DeploymentSettings read;
    // An absent key yields an empty string.
    const auto text = [&file](const char* key) { return file.value(QLatin1String(key)); };
    read.identityHost = text("identity/host");
    read.clientId = text("identity/clientId");
    read.clientSecret = text("identity/clientSecret");
    read.backendHost = text("backend/host");
    read.helpCentreHost = text("help/centreHost");
    read.supportChatLink = text("help/supportChatLink");
    read.caIssuerServiceUrl = text("ca/issuerServiceUrl");
    read.caRevocationServiceUrl = text("ca/revocationServiceUrl");
    read.extraCaFile = text("tls/extraCaFile");
    // The member's initial value is passed as the fallback, so an absent key keeps 30 s for
    // identity and 90 s for the backend.
    read.identityTimeout = timeoutSetting(file, QStringLiteral("identity/timeoutSeconds"), read.identityTimeout);
    read.backendTimeout = timeoutSetting(file, QStringLiteral("backend/timeoutSeconds"), read.backendTimeout);

    if (!read.extraCaFile.isEmpty()) {
        // A relative CA path is taken from the settings file's own folder.
        QString caPath = read.extraCaFile;
        // For example, "ca.pem" in /etc/app/deployment.ini resolves to /etc/app/ca.pem.
        // extraCaFile itself keeps the text as written.
        if (QFileInfo(caPath).isRelative())
            caPath = QFileInfo(path).absoluteDir().filePath(caPath);
        QByteArray pem;
        try {
            pem = readBoundedFile(caPath, maxCaFileBytes);
        } catch (const AppException& error) {
            throw AppException(QStringLiteral("Problema no arquivo de CA adicional: ") + error.message());
        }
        read.extraCaCertificates = QSslCertificate::fromData(pem, QSsl::Pem);
        // fromData yields an empty list when no PEM certificate in the file parses.
        if (read.extraCaCertificates.isEmpty())
            throw AppException(QStringLiteral("O arquivo de CA adicional não contém certificado PEM: ") + caPath);
    }

    // Required keys are checked last. A bad timeout or CA file is therefore reported even when a
    // key is also missing.
    for (const char* key : requiredKeys) {
        if (text(key).isEmpty())
            throw AppException(missing(QLatin1String(key)));
    }
    return read;
}

const DeploymentSettings& DeploymentSettings::current()
{
    return inForce();
}

void DeploymentSettings::reset()
{
    // A default-constructed value: empty strings, no CA certificates and the default timeouts.
    inForce() = DeploymentSettings();
    loadFailure().clear();
}

const QString& DeploymentSettings::required(const QString& value, const QString& key)
{
    // For example, an empty backendHost after a successful load throws naming "backend/host",
    // while after a failed load the message is that failure.
    if (value.isEmpty())
        // The file that failed at start may well have it: its failure is the cause.
        throw SettingsException(loadFailure().isEmpty() ? missing(key) : loadFailure());
    return value;
}
