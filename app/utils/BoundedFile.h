#pragma once

#include <QByteArray>
#include <QString>

// Reads a whole file that comes from outside the program (a setting names
// it). Only a regular file is opened, so a device or a FIFO can neither hang
// the caller nor make it read without end; a file larger than maxBytes is
// refused before it is read. Throws AppException with a text, in the user's
// language, that names the file and what is wrong with it.
QByteArray readBoundedFile(const QString& path, qint64 maxBytes);
