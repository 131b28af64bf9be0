/*
 * Reads INI bytes line by line into a flat map: each line is cut out, checked for length and
 * UTF-8, then taken as blank, comment, section header or key=value, with the last section header
 * prefixing the keys after it.
 */
#include "utils/IniText.h"

#include "exception/AppException.h"

#include <QStringDecoder>

namespace ini_text {

namespace {

[[noreturn]] void badLine(qsizetype number, const QString& why)
{
    throw AppException(QStringLiteral("Linha %1: %2").arg(number).arg(why));
}

} // namespace

QMap<QString, QString> parse(const QByteArray& text)
{
    QMap<QString, QString> values;
    QString section;
    qsizetype number = 0;
    // A leading UTF-8 byte order mark is skipped and counts as no text.
    qsizetype start = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (start < text.size()) {
        ++number;
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        QByteArrayView raw(text.constData() + start, end - start);
        start = end + 1;
        if (raw.endsWith('\r'))
            raw.chop(1);
        // The limit is counted in bytes, after the carriage return is dropped and before decoding.
        if (raw.size() > maxLineBytes)
            badLine(number, QStringLiteral("mais longa que %1 bytes").arg(maxLineBytes));

        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString line = QString(utf8.decode(raw)).trimmed();
        if (utf8.hasError())
            badLine(number, QStringLiteral("texto que não é UTF-8"));
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // "[]" is refused, but "[ ]" gives an empty section, whose keys go unprefixed.
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3)
                badLine(number, QStringLiteral("o nome de uma seção deve estar entre [ e ]"));
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            badLine(number, QStringLiteral("não está na forma chave=valor"));
        const QString key = line.left(equals).trimmed();
        if (key.isEmpty())
            badLine(number, QStringLiteral("nenhuma chave antes do ="));
        // With section "net", the line "a = b=c" stores "net/a" as "b=c": only the first = splits.
        values.insert(section.isEmpty() ? key : section + QLatin1Char('/') + key, line.mid(equals + 1).trimmed());
    }
    return values;
}

} // namespace ini_text
