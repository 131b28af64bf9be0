#pragma once

#include <QString>

class StringUtils
{
public:
    // The key-file path as the native library reads it: each of the 34
    // accented Latin letters it knows becomes ";u00" + its ISO-8859-1 code in
    // two upper-case hex digits. Every other character, ";" included, stays.
    static QString escapeUnicode(const QString& text);

    // Whether a text from the backend may become part of a file name: at
    // most 64 ASCII letters, digits, "-" and "_", so it can never reach
    // another folder. The empty text passes (an order without the value).
    static bool isFileNamePart(const QString& text);
    // The log line for a text that failed isFileNamePart: its first 64
    // characters, escaped by escapeForLog.
    static QString fileNamePartRefused(const QString& text);

    // A text from outside as it may stand inside a quoted log line: control,
    // format and line-separator characters become \n, \r, \t, \xNN, \uNNNN or
    // \UNNNNNNNN, so the text can never start a line of its own, and "\" and
    // '"' are escaped, so the quoted text ends where it seems to.
    static QString escapeForLog(const QString& text);

    // A text from outside as one line on the screen: runs of blanks and line
    // breaks become one blank, and at most maxLength characters are kept.
    static QString oneLine(const QString& text, qsizetype maxLength);
};
