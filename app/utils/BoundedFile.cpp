#include "utils/BoundedFile.h"

#include "exception/AppException.h"

#include <QFile>
#include <QFileInfo>

QByteArray readBoundedFile(const QString& path, qint64 maxBytes)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw AppException(QStringLiteral("Arquivo não encontrado: ") + path);
    // Checked before opening: opening a FIFO for reading waits for a writer.
    if (!info.isFile())
        throw AppException(QStringLiteral("Não é um arquivo comum: ") + path);
    if (info.size() > maxBytes)
        throw AppException(QStringLiteral("Arquivo maior que %1 bytes: %2").arg(maxBytes).arg(path));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppException(QStringLiteral("Arquivo ilegível: ") + path);
    // The file may have grown since it was looked at: one byte more than
    // allowed is enough to tell.
    const QByteArray content = file.read(maxBytes + 1);
    if (content.size() > maxBytes)
        throw AppException(QStringLiteral("Arquivo maior que %1 bytes: %2").arg(maxBytes).arg(path));
    if (file.error() != QFileDevice::NoError)
        throw AppException(QStringLiteral("Arquivo ilegível: ") + path);
    return content;
}
