#include "services/EscapedPath.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/TextConversion.h"

namespace talvor::sign {

namespace {

// Upper-case letters of the table; each lower-case one is 0x20 above.
constexpr std::array<unsigned char, 17> upperCaseCodes{0xC0, 0xC1, 0xC2, 0xC3, 0xC7, 0xC8, 0xC9, 0xCA, 0xCC,
                                                       0xCD, 0xCE, 0xD2, 0xD3, 0xD4, 0xD9, 0xDA, 0xDB};

constexpr std::string_view tokenStart = ";u00";
constexpr size_t tokenLength = 6;

int upperHexDigit(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

bool inTable(unsigned char code)
{
    const unsigned char upper = code >= 0xE0 ? static_cast<unsigned char>(code - 0x20) : code;
    return std::find(upperCaseCodes.begin(), upperCaseCodes.end(), upper) != upperCaseCodes.end();
}

// The byte a token at the start of `text` stands for, or -1.
int tokenCode(std::string_view text)
{
    if (text.size() < tokenLength || !text.starts_with(tokenStart))
        return -1;
    const int high = upperHexDigit(text[4]);
    const int low = upperHexDigit(text[5]);
    if (high < 0 || low < 0)
        return -1;
    const auto code = static_cast<unsigned char>(high * 16 + low);
    return inTable(code) ? code : -1;
}

} // namespace

// One pass from left to right gives the same text as one pass per token: a
// replacement is two bytes from 0x80 up, so it can neither form nor break a
// token.
std::string decodeEscapedPath(const std::string& escaped)
{
    std::string decoded;
    decoded.reserve(escaped.size());
    const std::string_view text(escaped);
    for (size_t at = 0; at < text.size();) {
        if (const int code = tokenCode(text.substr(at)); code >= 0) {
            decoded += latin1ToUtf8(std::string(1, static_cast<char>(code)));
            at += tokenLength;
        } else {
            decoded += text[at++];
        }
    }
    return decoded;
}

} // namespace talvor::sign
