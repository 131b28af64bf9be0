#include "utils/StringUtils.h"

#include <algorithm>

namespace {

// The letters the library turns back into single ISO-8859-1 bytes, in the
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
        const QString token =
            QStringLiteral(";u00") + QStringLiteral("%1").arg(static_cast<uint>(letter), 2, 16, QLatin1Char('0')).toUpper();
        escaped.replace(QChar(letter), token);
    }
    return escaped;
}

bool StringUtils::isFileNamePart(const QString& text)
{
    if (text.size() > 64)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'
            || c == u'_';
    });
}

QString StringUtils::fileNamePartRefused(const QString& text)
{
    return QStringLiteral("Número de protocolo impróprio para nome de arquivo: \"") + text.left(64)
        + QStringLiteral("\"");
}
