#pragma once

#include "utils/LogUtils.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <stdexcept>

namespace test_support {

// The file's bytes; empty when it cannot be read.
inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the bytes as the whole file; throws when it cannot.
inline void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// What the application has logged to its day file so far.
inline QString logText()
{
    return QString::fromUtf8(fileBytes(LogUtils::instance().logFile()));
}

} // namespace test_support
