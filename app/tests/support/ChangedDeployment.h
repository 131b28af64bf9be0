/*
 * Builds deployment settings files for tests. writeDeploymentIni turns a map of "section/key"
 * entries into INI text. withRequiredSettings supplies a minimal complete map to extend, and
 * loadChangedDeployment copies the settings in force, applies changes, writes the result and loads
 * it, so later code sees the changed settings as current.
 */
#pragma once

#include "utils/DeploymentSettings.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <initializer_list>
#include <stdexcept>
#include <utility>

// Writes deployment settings ("section/key" -> value) as an INI file, each
// value exactly as given.
inline void writeDeploymentIni(const QString& path, const QMap<QString, QString>& values)
{
    QMap<QString, QString> sections;
    for (auto it = values.begin(); it != values.end(); ++it) {
        // A key without a slash becomes both the section and the entry name, since left(-1) and
        // mid(0) both return the whole key.
        const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
        // For example, {"identity/host", "id.example"} adds "host=id.example\n" to the identity
        // section; QMap keeps sections in key order, so backend is written before identity.
        sections[it.key().left(slash)] += it.key().mid(slash + 1) + QLatin1Char('=') + it.value() + QLatin1Char('\n');
    }
    QString text;
    for (auto it = sections.begin(); it != sections.end(); ++it)
        text += QLatin1Char('[') + it.key() + QStringLiteral("]\n") + it.value() + QLatin1Char('\n');
    QFile file(path);
    // Truncate keeps a shorter new file from leaving the old file's tail behind.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0)
        throw std::runtime_error("cannot write the deployment settings");
}

// What every settings file must give (hosts, client identifier and secret),
// with made-up values, and `more` added or replacing them.
inline QMap<QString, QString> withRequiredSettings(const QMap<QString, QString>& more = {})
{
    QMap<QString, QString> values{
        {QStringLiteral("identity/host"), QStringLiteral("id.example")},
        {QStringLiteral("identity/clientId"), QStringLiteral("0123456789abcdef01234567")},
        {QStringLiteral("identity/clientSecret"), QStringLiteral("76543210fedcba9876543210")},
        {QStringLiteral("backend/host"), QStringLiteral("bff.example")},
    };
    // insert replaces a required value when more gives the same key.
    for (auto it = more.begin(); it != more.end(); ++it)
        values.insert(it.key(), it.value());
    return values;
}

// The deployment settings in force with some values changed, loaded from a
// file written in `folder` (beside the sandbox's own, whose CA file path is
// relative).
inline void loadChangedDeployment(const QString& folder, std::initializer_list<std::pair<QString, QString>> changes)
{
    const DeploymentSettings current = DeploymentSettings::current();
    QMap<QString, QString> values{
        {QStringLiteral("identity/host"), current.identityHost},
        {QStringLiteral("identity/clientId"), current.clientId},
        {QStringLiteral("identity/clientSecret"), current.clientSecret},
        {QStringLiteral("identity/timeoutSeconds"), QString::number(current.identityTimeout.count() / 1000.0)},
        {QStringLiteral("backend/host"), current.backendHost},
        {QStringLiteral("backend/timeoutSeconds"), QString::number(current.backendTimeout.count() / 1000.0)},
        {QStringLiteral("help/centreHost"), current.helpCentreHost},
        {QStringLiteral("help/supportChatLink"), current.supportChatLink},
        {QStringLiteral("ca/issuerServiceUrl"), current.caIssuerServiceUrl},
        {QStringLiteral("ca/revocationServiceUrl"), current.caRevocationServiceUrl},
        {QStringLiteral("tls/extraCaFile"), current.extraCaFile},
    };
    for (const auto& [key, value] : changes)
        values.insert(key, value);
    // A fixed file name, so repeated calls with the same folder overwrite the previous file.
    const QString path = QDir(folder).filePath(QStringLiteral("changed-deployment.ini"));
    writeDeploymentIni(path, values);
    // Loading makes these settings current for every later reader of
    // DeploymentSettings::current().
    DeploymentSettings::load(path);
}

inline void loadChangedDeployment(const QString& folder, const QString& key, const QString& value)
{
    // A single change passed through as a one-entry list.
    loadChangedDeployment(folder, {{key, value}});
}
