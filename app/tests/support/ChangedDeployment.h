#pragma once

#include "utils/DeploymentSettings.h"

#include <QDir>
#include <QSettings>

// The deployment settings in force with one value changed, loaded from a file
// written in `folder` (beside the sandbox's own, whose CA file path is relative).
inline void loadChangedDeployment(const QString& folder, const QString& key, const QString& value)
{
    const DeploymentSettings current = DeploymentSettings::current();
    const QString path = QDir(folder).filePath(QStringLiteral("changed-deployment.ini"));
    QSettings file(path, QSettings::IniFormat);
    file.setValue(QStringLiteral("identity/host"), current.identityHost);
    file.setValue(QStringLiteral("identity/clientId"), current.clientId);
    file.setValue(QStringLiteral("identity/clientSecret"), current.clientSecret);
    file.setValue(QStringLiteral("backend/host"), current.backendHost);
    file.setValue(QStringLiteral("tls/extraCaFile"), current.extraCaFile);
    file.setValue(key, value);
    file.sync();
    DeploymentSettings::load(path);
}
