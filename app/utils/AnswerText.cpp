/*
 * Turns an answer body into text using the charset named in its Content-Type. decode gets the
 * charset from charsetOf and then takes one of three paths. With no charset it tries strict UTF-8
 * and falls back to Latin-1. UTF-16 and UTF-32 names go to decodeUnits, which handles the byte
 * order mark and checks each code unit. Any other name goes to QStringDecoder, and its output is
 * then scanned for unpaired surrogates. Every rejection of the bytes comes from invalid, which
 * throws DecodingException with a message naming the charset.
 */
#include "utils/AnswerText.h"

#include "exception/AppException.h"

#include <QList>
#include <QStringDecoder>

#include <optional>
#include <utility>

namespace answer_text {

namespace {

// Marked [[noreturn]] so that decodeUnits and decode can call it in a branch without writing a
// return or a break after it.
[[noreturn]] void invalid(const QByteArray& charset, const char* why)
{
    throw DecodingException(QStringLiteral("Invalid ") + QString::fromLatin1(charset)
                            + QStringLiteral(" data in the answer: ") + QLatin1String(why));
}

// UTF-16 and UTF-32 in any byte order, decoded here: the toolkit's decoders
// pass cut-off units and lone surrogates without reporting them.
struct UnitForm
{
    int width;                      // bytes per code unit
    std::optional<bool> bigEndian;  // none: a byte order mark decides, else big-endian
};

// The names are compared exactly, and charsetOf has already lower-cased them. A spelling not in
// the table, such as "utf16", is passed on to QStringDecoder instead.
std::optional<UnitForm> unitForm(const QByteArray& charset)
{
    static const std::pair<const char*, UnitForm> forms[] = {
        {"utf-16", {2, std::nullopt}}, {"utf-16be", {2, true}}, {"utf-16le", {2, false}},
        {"utf-32", {4, std::nullopt}}, {"utf-32be", {4, true}}, {"utf-32le", {4, false}},
    };
    for (const auto& [name, form] : forms) {
        if (charset == name)
            return form;
    }
    return std::nullopt;
}

// Builds one code unit from width bytes, shifting in the most significant byte first. For example,
// the bytes FF FE at width 2 give 0xFFFE when read big-endian and 0xFEFF when read little-endian.
// The caller must keep at + width within bytes.
char32_t unitAt(const QByteArray& bytes, qsizetype at, int width, bool bigEndian)
{
    char32_t unit = 0;
    for (int i = 0; i < width; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[at + (bigEndian ? i : width - 1 - i)]);
        unit = (unit << 8) | byte;
    }
    return unit;
}

QString decodeUnits(const QByteArray& charset, const UnitForm& form, const QByteArray& body)
{
    // Because of this check, every unitAt read below stays inside body.
    if (body.size() % form.width != 0)
        invalid(charset, "the last code unit is cut off");

    qsizetype at = 0;
    // When the form has no fixed order and the body has no mark, big-endian is assumed.
    bool bigEndian = form.bigEndian.value_or(true);
    if (!form.bigEndian && !body.isEmpty()) {
        // Big-endian is tried first. A mark that is found is skipped, so it never appears in the
        // text. At width 4, the little-endian mark FF FE 00 00 reads big-endian as 0xFFFE0000, so
        // only the second test matches it.
        if (unitAt(body, 0, form.width, true) == 0xFEFF) {
            at = form.width;
        } else if (unitAt(body, 0, form.width, false) == 0xFEFF) {
            bigEndian = false;
            at = form.width;
        }
    }

    QString text;
    // This counts code units. A UTF-32 character above U+FFFF takes two QChars, so at width 4 the
    // reserve is only a lower bound.
    text.reserve((body.size() - at) / form.width);
    for (; at < body.size(); at += form.width) {
        const char32_t unit = unitAt(body, at, form.width, bigEndian);
        if (form.width == 4) {
            // A UTF-32 unit must be a Unicode scalar value, so anything above U+10FFFF and
            // anything in the surrogate range is refused. fromUcs4 turns a value above U+FFFF into
            // a surrogate pair.
            if (unit > 0x10FFFF || QChar::isSurrogate(unit))
                invalid(charset, "a value outside Unicode");
            text += QChar::fromUcs4(unit);
            continue;
        }
        // Any low surrogate reached here has no high one before it, because the branch below
        // consumes the unit that follows each high surrogate.
        if (QChar::isLowSurrogate(unit))
            invalid(charset, "a lone surrogate");
        text += QChar(static_cast<char16_t>(unit));
        if (QChar::isHighSurrogate(unit)) {
            at += form.width;
            // When a high surrogate is the last unit, 0 stands in for the missing unit; 0 is not a
            // low surrogate, so the pair is rejected.
            const char32_t low = at < body.size() ? unitAt(body, at, form.width, bigEndian) : 0;
            if (!QChar::isLowSurrogate(low))
                invalid(charset, "a lone surrogate");
            text += QChar(static_cast<char16_t>(low));
        }
    }
    return text;
}

// Walks the UTF-16 text and steps over each well-formed high-low pair. Any other surrogate counts
// as lone, such as a low one first or a high one at the end.
bool hasLoneSurrogate(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return true;
    }
    return false;
}

} // namespace

QByteArray charsetOf(const QByteArray& contentType)
{
    // Part 0 is the media type, so parameters start at index 1. For example, 'application/json;
    // Charset="UTF-8"' gives "utf-8".
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        // Lower-casing here makes the table lookup in unitForm and the later name checks
        // case-insensitive.
        return value.toLower();
    }
    return {};
}

QString decode(const QByteArray& contentType, const QByteArray& body)
{
    const QByteArray charset = charsetOf(contentType);
    if (charset.isEmpty()) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(body);
        // Latin-1 maps every byte to a character, so this fallback cannot fail.
        return utf8.hasError() ? QString::fromLatin1(body) : text;
    }
    if (const auto form = unitForm(charset))
        return decodeUnits(charset, *form, body);

    QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
    // isValid is false when Qt knows no converter under that name.
    if (!decoder.isValid())
        throw DecodingException(QStringLiteral("Unsupported charset: ") + QString::fromLatin1(charset));
    const QString text = decoder.decode(body);
    // The surrogate scan also catches converters that pass lone surrogates through without setting
    // an error.
    if (decoder.hasError() || hasLoneSurrogate(text))
        invalid(charset, "bytes the charset does not allow");
    return text;
}

} // namespace answer_text
