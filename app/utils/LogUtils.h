#pragma once

#include <QString>

// The application's logger: every line goes to the debug console and, once
// the application-support folder is known, is appended to the day file
// "<dd_MM_yyyy>.log" there. That folder is made owner-only (0700) and the
// logs in it owner-only files (0600). Writing never fails towards the caller.
class LogUtils
{
public:
    static LogUtils& instance();

    void log(const QString& message);

    // Empty while the application-support folder is unknown.
    QString logFile() const { return m_logFile; }

    LogUtils(const LogUtils&) = delete;
    LogUtils& operator=(const LogUtils&) = delete;

private:
    LogUtils();

    QString m_logFile;
};
