/*
 * Builds the path of an asset file lying beside the executable.
 */
#include "utils/AssetPaths.h"

#include <QCoreApplication>

QString assetFile(const QString& relativePath)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + relativePath;
}
