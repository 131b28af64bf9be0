/*
 * Runs one sandbox backend per test. SetUp starts it, loads the settings file it wrote as the
 * application's deployment and clears proxy preferences left by earlier tests; TearDown destroys
 * it. The request checks read the sandbox's requests.jsonl journal in its output folder, one JSON
 * object per line, kept only when its path matches.
 */
#include "support/SandboxFixture.h"

#include "support/Await.h"

#include "repository/PreferenceRepository.h"
#include "utils/DeploymentSettings.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

void SandboxFixture::SetUp()
{
    // m_sandbox must be set before outFolder() or port() is called; emplace replaces any process
    // left from before.
    m_sandbox.emplace();
    const QString failure = m_sandbox->start(sandboxArguments());
    // ASSERT returns from SetUp, so after a failed start neither the settings nor the proxy are
    // touched.
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    DeploymentSettings::load(m_sandbox->settingsFile());
    setProxy(QString(), QString());
}

void SandboxFixture::TearDown()
{
    m_sandbox.reset();
}

void SandboxFixture::setProxy(const QString& host, const QString& port)
{
    auto& preferences = PreferenceRepository::instance();
    test_support::await(preferences.setPreferenceString(QStringLiteral("PROXY_HOST"), host));
    test_support::await(preferences.setPreferenceString(QStringLiteral("PROXY_PORT"), port));
}

namespace {

QList<QJsonObject> journal(const QString& folder, const QString& path)
{
    QList<QJsonObject> records;
    QFile file(QDir(folder).filePath(QStringLiteral("requests.jsonl")));
    // A missing journal means no requests yet, so no records.
    if (!file.open(QIODevice::ReadOnly))
        return records;
    while (!file.atEnd()) {
        const QJsonObject record = QJsonDocument::fromJson(file.readLine()).object();
        if (record.value(QStringLiteral("path")).toString() == path)
            records << record;
    }
    return records;
}

} // namespace

QList<QByteArray> SandboxFixture::receivedBodies(const QString& path) const
{
    QList<QByteArray> bodies;
    for (const QJsonObject& record : journal(outFolder(), path))
        bodies << QByteArray::fromBase64(record.value(QStringLiteral("body")).toString().toLatin1());
    return bodies;
}

QList<QByteArray> SandboxFixture::receivedContentTypes(const QString& path) const
{
    QList<QByteArray> types;
    for (const QJsonObject& record : journal(outFolder(), path))
        types << record.value(QStringLiteral("contentType")).toString().toLatin1();
    return types;
}

int SandboxFixture::requestCount(const QString& path) const
{
    return static_cast<int>(journal(outFolder(), path).size());
}
