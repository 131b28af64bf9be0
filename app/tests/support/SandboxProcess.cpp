/*
 * Runs the sandbox backend as a child process with its output in the object's temporary folder. It
 * reads the backend's standard output until the backend announces its port and settings file. On
 * destruction it stops the backend with terminate, then kill if it has not ended within five
 * seconds.
 */
#include "support/SandboxProcess.h"

#include <QRegularExpression>

QString SandboxProcess::start(const QStringList& arguments)
{
    if (!m_out.isValid())
        return QStringLiteral("no temporary folder");
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QStringLiteral(QUILLON_SANDBOX_BACKEND),
                     QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--out"), m_out.path()}
                         + arguments);
    if (!m_process->waitForStarted(10000))
        return QStringLiteral("sandbox backend did not start: ") + m_process->errorString();

    // For example, "listening port=41873 settings=/tmp/x/settings.ini" gives port 41873 and that
    // path. Earlier lines are read and dropped, and each wait for more output may last 60 seconds.
    static const QRegularExpression ready(QStringLiteral("listening port=(\\d+) settings=(.+)$"));
    QString line;
    while (!line.contains(QLatin1String("listening"))) {
        if (!m_process->canReadLine() && !m_process->waitForReadyRead(60000))
            return QStringLiteral("sandbox backend did not start");
        if (m_process->canReadLine())
            line = QString::fromUtf8(m_process->readLine()).trimmed();
    }
    const auto match = ready.match(line);
    if (!match.hasMatch())
        return QStringLiteral("unexpected line from the sandbox backend: ") + line;
    m_port = static_cast<quint16>(match.captured(1).toUInt());
    m_settings = match.captured(2);
    return {};
}

SandboxProcess::~SandboxProcess()
{
    if (!m_process)
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}
