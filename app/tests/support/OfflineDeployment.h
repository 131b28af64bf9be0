#pragma once

#include "support/ChangedDeployment.h"

#include <QDir>
#include <QMap>

#include <initializer_list>
#include <utility>

// Deployment settings with a help centre but no service: both hosts are a
// loopback port nothing listens on, so every request fails at once. Written
// in `folder` and loaded; `more` adds or replaces values.
inline void loadOfflineDeployment(const QString& folder,
                                  std::initializer_list<std::pair<QString, QString>> more = {})
{
    QMap<QString, QString> values = withRequiredSettings({
        {QStringLiteral("help/centreHost"), QStringLiteral("ajuda.example.test")},
        {QStringLiteral("backend/host"), QStringLiteral("127.0.0.1:1")},
        {QStringLiteral("identity/host"), QStringLiteral("127.0.0.1:1")},
    });
    for (const auto& [key, value] : more)
        values.insert(key, value);
    const QString path = QDir(folder).filePath(QStringLiteral("offline-deployment.ini"));
    writeDeploymentIni(path, values);
    DeploymentSettings::load(path);
}
