/*
 * Checks the exact text forms the backend accepts, refusing anything looser. Base64 passes only
 * when re-encoding its decoded bytes gives back the same text. A PEM block passes only when its
 * begin and end lines match, every line but the last is 64 columns, and the joined body passes
 * that Base64 check. A content type passes only as application/json with at most a UTF-8 charset,
 * and bytes pass only when UTF-8 decoding reports no error.
 */
#include "WireText.h"

#include <QList>
#include <QStringDecoder>

namespace sandbox {

std::optional<QByteArray> decodeStrictBase64(QByteArrayView text)
{
    // The decoder skips what it does not know and takes any pad bits, but its
    // encoder writes the one canonical text: only that comes back unchanged.
    QByteArray bytes = QByteArray::fromBase64(text.toByteArray());
    // For example, "QR==" decodes to the byte 'A', which re-encodes as "QQ==", so it is refused.
    if (bytes.toBase64() != text)
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> exactPemBody(QByteArrayView text, QByteArrayView label)
{
    const QByteArray begin = "-----BEGIN " + label.toByteArray() + "-----\n";
    const QByteArray end = "\n-----END " + label.toByteArray() + "-----";
    QByteArrayView rest = text;
    // Only one final line feed is dropped, so a second one stays and the end-line check fails.
    if (rest.endsWith('\n'))
        rest.chop(1);
    if (!rest.startsWith(begin) || !rest.endsWith(end))
        return std::nullopt;
    // The end marker carries the line feed before END, so the inside holds only the Base64 lines.
    const QByteArrayView inside = rest.sliced(begin.size(), rest.size() - begin.size() - end.size());
    if (inside.isEmpty())
        return std::nullopt;
    const QList<QByteArray> lines = inside.toByteArray().split('\n');
    QByteArray body;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size();
        // A blank line, as from "\n\n", or a short line before the last one is refused.
        if (lines[i].isEmpty() || lines[i].size() > 64 || (!last && lines[i].size() != 64))
            return std::nullopt;
        body += lines[i];
    }
    // What is returned is the joined Base64 text, not the decoded bytes.
    if (!decodeStrictBase64(body))
        return std::nullopt;
    return body;
}

bool isJsonContentType(QByteArrayView value)
{
    const QList<QByteArray> parts = value.toByteArray().split(';');
    if (parts.first().trimmed().toLower() != "application/json" || parts.size() > 2)
        return false;
    if (parts.size() == 1)
        return true;
    const QByteArray parameter = parts[1].trimmed().toLower();
    // The parameter is matched after case folding, so "Charset=UTF-8" passes, but any other
    // parameter, or a second one, does not.
    return parameter == "charset=utf-8" || parameter == "charset=\"utf-8\"";
}

bool isUtf8(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(bytes);
    return !utf8.hasError();
}

} // namespace sandbox
