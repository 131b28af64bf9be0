#pragma once

#include <QDir>
#include <QDirIterator>
#include <QStringList>

// Every file below the folder, hidden ones included: for checking that
// nothing was written where it should not be.
inline QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}
