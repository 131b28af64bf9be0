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
    // The log line for a text that failed isFileNamePart.
    static QString fileNamePartRefused(const QString& text);
};
