#pragma once

#include <QString>

// Asset files are read from disk beside the executable, e.g.
// assetFile("assets/images/logo.svg").
QString assetFile(const QString& relativePath);
