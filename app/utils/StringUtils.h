#pragma once

#include <QString>

class StringUtils
{
public:
    // The key-file path as the native library reads it: each of the 34
    // accented Latin letters it knows becomes ";u00" + its ISO-8859-1 code in
    // two upper-case hex digits. Every other character, ";" included, stays.
    static QString escapeUnicode(const QString& text);
};
