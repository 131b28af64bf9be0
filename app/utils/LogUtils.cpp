#include "utils/LogUtils.h"

#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

LogUtils& LogUtils::instance()
{
    static LogUtils* const logger = new LogUtils; // lives until the process ends
    return *logger;
}

LogUtils::LogUtils()
{
    qDebug().noquote() << QStringLiteral("LogUtils - constructor");
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return; // console only for the whole run
    // The lines name the certificate holder: the folder and every log in it
    // are the user's alone, also those that older runs left readable.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QDir logs(folder, QStringLiteral("*.log"), QDir::NoSort, QDir::Files | QDir::Hidden);
    for (const QString& name : logs.entryList())
        QFile::setPermissions(logs.filePath(name), ownerOnly);
    m_logFile = folder + QLatin1Char('/') + QDate::currentDate().toString(QStringLiteral("dd_MM_yyyy"))
        + QStringLiteral(".log");
}

void LogUtils::log(const QString& message)
{
    qDebug().noquote() << message;
    if (m_logFile.isEmpty())
        return;
    // Opened and closed per line so that a locked or missing file costs one
    // line, never the logger; failures are deliberately ignored.
    QFile file(m_logFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, ownerOnly))
        return;
    file.write(QByteArrayLiteral("*****: ") + message.toUtf8() + '\n');
}
