#include "utils/LogUtils.h"

#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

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
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(QByteArrayLiteral("*****: ") + message.toUtf8() + '\n');
}
