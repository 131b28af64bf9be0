#pragma once

#include "utils/LogUtils.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace test_support {

// The file's bytes; empty when it cannot be read.
inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the application has logged to its day file so far.
inline QString logText()
{
    return QString::fromUtf8(fileBytes(LogUtils::instance().logFile()));
}

} // namespace test_support
