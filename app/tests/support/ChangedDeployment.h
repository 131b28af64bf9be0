#pragma once

#include "utils/DeploymentSettings.h"

#include <QDir>
#include <QSettings>

#include <initializer_list>
#include <utility>

// The deployment settings in force with some values changed, loaded from a
// file written in `folder` (beside the sandbox's own, whose CA file path is
// relative).
inline void loadChangedDeployment(const QString& folder, std::initializer_list<std::pair<QString, QString>> changes)
{
    const DeploymentSettings current = DeploymentSettings::current();
    const QString path = QDir(folder).filePath(QStringLiteral("changed-deployment.ini"));
    QSettings file(path, QSettings::IniFormat);
    file.setValue(QStringLiteral("identity/host"), current.identityHost);
    file.setValue(QStringLiteral("identity/clientId"), current.clientId);
    file.setValue(QStringLiteral("identity/clientSecret"), current.clientSecret);
    file.setValue(QStringLiteral("identity/timeoutSeconds"), current.identityTimeout.count() / 1000.0);
    file.setValue(QStringLiteral("backend/host"), current.backendHost);
    file.setValue(QStringLiteral("backend/timeoutSeconds"), current.backendTimeout.count() / 1000.0);
    file.setValue(QStringLiteral("help/centreHost"), current.helpCentreHost);
    file.setValue(QStringLiteral("help/supportChatLink"), current.supportChatLink);
    file.setValue(QStringLiteral("ca/issuerServiceUrl"), current.caIssuerServiceUrl);
    file.setValue(QStringLiteral("ca/revocationServiceUrl"), current.caRevocationServiceUrl);
    file.setValue(QStringLiteral("tls/extraCaFile"), current.extraCaFile);
    for (const auto& [key, value] : changes)
        file.setValue(key, value);
    file.sync();
    DeploymentSettings::load(path);
}

inline void loadChangedDeployment(const QString& folder, const QString& key, const QString& value)
{
    loadChangedDeployment(folder, {{key, value}});
}
