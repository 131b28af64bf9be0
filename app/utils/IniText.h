#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// The INI text of the deployment settings, read as written: a value is the
// text after the first "=" with the blanks around it removed, nothing more.
// Commas, ";", quotes, "@" and back slashes inside a value are its own
// characters. Lines that are empty or start with ";" or "#" are skipped;
// "[section]" starts a section, whose keys read as "section/key".
namespace ini_text {

constexpr qsizetype maxLineBytes = 4096;

// Throws AppException naming the line for text that is not UTF-8, a line
// longer than maxLineBytes, a line that is neither a section, a comment nor
// "key=value", and an empty key. A key given twice keeps its last value.
QMap<QString, QString> parse(const QByteArray& text);

} // namespace ini_text
