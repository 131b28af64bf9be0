/*
 * Converts between byte strings and 16-bit strings one unit at a time. The only multi-byte
 * encoding is in latin1ToUtf8, which writes two UTF-8 bytes for each byte from 0x80 up.
 */
#include "core/TextConversion.h"

#include <algorithm>
#include <stdexcept>

namespace talvor::sign {

std::u16string widenBytes(std::string_view bytes)
{
    std::u16string wide(bytes.size(), u'\0');
    std::transform(bytes.begin(), bytes.end(), wide.begin(), [](char byte) {
        // Going through signed char and then int16_t turns byte 0xE9 into -23, and so into 0xFFE9.
        return static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(byte)));
    });
    return wide;
}

std::string narrow(std::u16string_view text)
{
    std::string bytes(text.size(), '\0');
    std::transform(text.begin(), text.end(), bytes.begin(), [](char16_t wide) {
        // Throwing inside std::transform discards the partly filled result.
        if (wide > 0xFF)
            throw std::range_error("bad conversion");
        return static_cast<char>(wide);
    });
    return bytes;
}

std::u16string widen(std::string_view bytes)
{
    std::u16string wide(bytes.size(), u'\0');
    std::transform(bytes.begin(), bytes.end(), wide.begin(),
                   [](char byte) { return static_cast<char16_t>(static_cast<unsigned char>(byte)); });
    return wide;
}

std::string latin1ToUtf8(std::string_view bytes)
{
    std::string utf8;
    // Each byte yields one or two bytes, so twice the input size is the most needed.
    utf8.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            // For 0xE9 this gives 0xC3 and then 0xA9.
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

} // namespace talvor::sign
