#include "utils/DeploymentSettings.h"

#include "exception/AppException.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>

namespace {

DeploymentSettings& inForce()
{
    static DeploymentSettings settings;
    return settings;
}

// A timeout in seconds, fractions allowed; the default when the key is absent.
std::chrono::milliseconds timeoutSetting(const QSettings& file, const QString& key, std::chrono::milliseconds fallback)
{
    const QString text = file.value(key).toString().trimmed();
    if (text.isEmpty())
        return fallback;
    bool isNumber = false;
    const double seconds = text.toDouble(&isNumber);
    // An hour is far beyond any answer worth waiting for.
    if (!isNumber || !(seconds > 0) || seconds > 3600)
        throw AppException(QStringLiteral("Deployment setting %1 is not a number of seconds from 0 to 3600: %2")
                               .arg(key, text));
    return std::chrono::milliseconds(std::max<qint64>(1, qRound64(seconds * 1000)));
}

} // namespace

QString DeploymentSettings::defaultFilePath()
{
    const QString fromEnvironment = qEnvironmentVariable("QUILLON_DEPLOYMENT_FILE");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/deployment.ini");
}

void DeploymentSettings::load(const QString& path)
{
    if (!QFileInfo(path).isReadable())
        throw AppException(QStringLiteral("Deployment settings not readable: ") + path);

    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError)
        throw AppException(QStringLiteral("Deployment settings not valid: ") + path);

    DeploymentSettings read;
    const auto text = [&file](const char* key) { return file.value(QLatin1String(key)).toString().trimmed(); };
    read.identityHost = text("identity/host");
    read.clientId = text("identity/clientId");
    read.clientSecret = text("identity/clientSecret");
    read.backendHost = text("backend/host");
    read.helpCentreHost = text("help/centreHost");
    read.supportChatLink = text("help/supportChatLink");
    read.caIssuerServiceUrl = text("ca/issuerServiceUrl");
    read.caRevocationServiceUrl = text("ca/revocationServiceUrl");
    read.extraCaFile = text("tls/extraCaFile");
    read.identityTimeout = timeoutSetting(file, QStringLiteral("identity/timeoutSeconds"), read.identityTimeout);
    read.backendTimeout = timeoutSetting(file, QStringLiteral("backend/timeoutSeconds"), read.backendTimeout);

    if (!read.extraCaFile.isEmpty()) {
        // A relative CA path is taken from the settings file's own folder.
        QString caPath = read.extraCaFile;
        if (QFileInfo(caPath).isRelative())
            caPath = QFileInfo(path).absoluteDir().filePath(caPath);
        QFile caFile(caPath);
        if (!caFile.open(QIODevice::ReadOnly))
            throw AppException(QStringLiteral("Extra CA file not readable: ") + caPath);
        read.extraCaCertificates = QSslCertificate::fromData(caFile.readAll(), QSsl::Pem);
        if (read.extraCaCertificates.isEmpty())
            throw AppException(QStringLiteral("Extra CA file holds no PEM certificate: ") + caPath);
    }

    inForce() = std::move(read);
}

const DeploymentSettings& DeploymentSettings::current()
{
    return inForce();
}
