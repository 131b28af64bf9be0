/*
 * Each function works on one text and returns a new text or a verdict, and none keeps state. Two
 * go together: a text that fails isFileNamePart is logged through fileNamePartRefused, which cuts
 * it and then runs it through escapeForLog.
 */
#include "utils/StringUtils.h"

#include <algorithm>

#include <QList>

namespace {

// The letters the library turns back into their UTF-8 form, in the
// order they are replaced (the order does not change the result: no token
// contains one of them).
constexpr char16_t escapedLetters[] = {
    u'À', u'Á', u'Â', u'Ã', u'È', u'É', u'Ê', u'Ì', u'Í', u'Î', u'Ò', u'Ó', u'Ô',
    u'Ù', u'Ú', u'Û', u'à', u'á', u'â', u'ã', u'è', u'é', u'ê',
    u'ì', u'í', u'î', u'ò', u'ó', u'ô', u'ù', u'ú', u'û', u'ç', u'Ç',
};

} // namespace

QString StringUtils::escapeUnicode(const QString& text)
{
    QString escaped = text;
    for (const char16_t letter : escapedLetters) {
        // The code is padded to two upper-case hex digits after the fixed ";u00", so 'Ç' (U+00C7)
        // becomes ";u00C7".
        const QString token =
            QStringLiteral(";u00") + QStringLiteral("%1").arg(static_cast<uint>(letter), 2, 16, QLatin1Char('0')).toUpper();
        escaped.replace(QChar(letter), token);
    }
    return escaped;
}

bool StringUtils::isFileNamePart(const QString& text)
{
    // A long text is refused before any character is looked at.
    if (text.size() > 64)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'
            || c == u'_';
    });
}

QString StringUtils::fileNamePartRefused(const QString& text)
{
    // The text is cut before it is escaped, so the quoted part stays bounded: 64 characters, each
    // at most ten long once escaped, as in "\U0001F600".
    return QStringLiteral("Número de protocolo impróprio para nome de arquivo: \"") + escapeForLog(text.left(64))
        + QStringLiteral("\"");
}

QString StringUtils::escapeForLog(const QString& text)
{
    QString escaped;
    for (const char32_t c : text.toUcs4()) {
        const auto category = QChar::category(c);
        if (c == U'\\' || c == U'"') {
            escaped += QLatin1Char('\\');
            escaped += QLatin1Char(static_cast<char>(c));
        } else if (c == U'\n') {
            escaped += QStringLiteral("\\n");
        } else if (c == U'\r') {
            escaped += QStringLiteral("\\r");
        } else if (c == U'\t') {
            escaped += QStringLiteral("\\t");
        } else if (QChar::isPrint(c) && category != QChar::Separator_Line && category != QChar::Separator_Paragraph) {
            escaped += QString::fromUcs4(&c, 1);
        } else if (c <= 0xFF) {
            // The hex digits come out in lower case, so U+00AD gives "\xad".
            escaped += QStringLiteral("\\x%1").arg(static_cast<uint>(c), 2, 16, QLatin1Char('0'));
        } else if (c <= 0xFFFF) {
            escaped += QStringLiteral("\\u%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'));
        } else {
            escaped += QStringLiteral("\\U%1").arg(static_cast<uint>(c), 8, 16, QLatin1Char('0'));
        }
    }
    return escaped;
}

QString StringUtils::oneLine(const QString& text, qsizetype maxLength)
{
    // Cut first: the text may be as long as an answer may be.
    return text.left(4 * maxLength).simplified().left(maxLength);
}
