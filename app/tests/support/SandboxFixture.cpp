#include "support/SandboxFixture.h"

#include "support/Await.h"

#include "repository/PreferenceRepository.h"
#include "services/IamService.h"
#include "utils/DeploymentSettings.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

void SandboxFixture::SetUp()
{
    ASSERT_TRUE(m_out.isValid());
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QStringLiteral(QUILLON_SANDBOX_BACKEND),
                     QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--out"), m_out.path()}
                         + sandboxArguments());
    ASSERT_TRUE(m_process->waitForStarted(10000));

    static const QRegularExpression ready(QStringLiteral("listening port=(\\d+) settings=(.+)$"));
    QString line;
    while (!line.contains(QLatin1String("listening"))) {
        if (!m_process->canReadLine() && !m_process->waitForReadyRead(60000))
            FAIL() << "sandbox backend did not start";
        if (m_process->canReadLine())
            line = QString::fromUtf8(m_process->readLine()).trimmed();
    }
    const auto match = ready.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    m_port = static_cast<quint16>(match.captured(1).toUInt());
    DeploymentSettings::load(match.captured(2));
    IamService::instance().clear();
    IamService::instance().setClock([] { return QDateTime::currentDateTime(); });
    setProxy(QString(), QString());
}

void SandboxFixture::TearDown()
{
    if (m_process) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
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
    for (const QJsonObject& record : journal(m_out.path(), path))
        bodies << QByteArray::fromBase64(record.value(QStringLiteral("body")).toString().toLatin1());
    return bodies;
}

QList<QByteArray> SandboxFixture::receivedContentTypes(const QString& path) const
{
    QList<QByteArray> types;
    for (const QJsonObject& record : journal(m_out.path(), path))
        types << record.value(QStringLiteral("contentType")).toString().toLatin1();
    return types;
}

int SandboxFixture::requestCount(const QString& path) const
{
    return static_cast<int>(journal(m_out.path(), path).size());
}
