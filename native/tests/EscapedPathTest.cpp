#include <gtest/gtest.h>

#include <string>

#include "services/EscapedPath.h"

using namespace talvor::sign;

namespace {

TEST(EscapedPath, EachOfTheThirtyFourTokensBecomesItsLetterInUtf8)
{
    const std::string letters = "\xC0\xC1\xC2\xC3\xC7\xC8\xC9\xCA\xCC\xCD\xCE\xD2\xD3\xD4\xD9\xDA\xDB"
                                "\xE0\xE1\xE2\xE3\xE7\xE8\xE9\xEA\xEC\xED\xEE\xF2\xF3\xF4\xF9\xFA\xFB";
    ASSERT_EQ(letters.size(), 34u);
    static const char hex[] = "0123456789ABCDEF";
    for (const char letter : letters) {
        const auto code = static_cast<unsigned char>(letter);
        const std::string token = std::string(";u00") + hex[code >> 4] + hex[code & 0x0F];
        SCOPED_TRACE(token);
        const std::string utf8{static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
        EXPECT_EQ(unescapeLatin1("a" + token + "b"), "a" + utf8 + "b");
    }
}

TEST(EscapedPath, OnlyExactTokensOfTheTableAreReplaced)
{
    const struct {
        std::string escaped;
        std::string decoded;
    } cases[] = {
        {"C:\\Users\\Jo;u00E3o\\certificado_7.pfx", "C:\\Users\\Jo\xC3\xA3o\\certificado_7.pfx"},
        // Letters outside the table arrive as UTF-8 and keep every byte.
        {"/home/Sim\xC3\xB5" "es/\xC3\x91" "and;u00FA", "/home/Sim\xC3\xB5" "es/\xC3\x91" "and\xC3\xBA"},
        {"/home/\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD/x", "/home/\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD/x"},
        {"C:\\dados;u00e3\\x", "C:\\dados;u00e3\\x"},            // lower-case hexadecimal
        {";U00E9", ";U00E9"},                                    // upper-case U
        {";u00F5;u00D1;u00FC", ";u00F5;u00D1;u00FC"},            // same shape, not in the table
        {";u00C7;u00C3", "\xC3\x87\xC3\x83"},                    // two in a row
        {";u00;u00E9", ";u00\xC3\xA9"},                          // a broken token before a whole one
        {"x;u00E", "x;u00E"},                                    // cut short at the end
        {"sem acentos", "sem acentos"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unescapeLatin1(c.escaped), c.decoded) << c.escaped;
}

TEST(EscapedPath, DecodedPathsReachTheFileSystemByteForByte)
{
    for (const std::string path : {"/home/Jo\xC3\xA3o/certificado_7.pfx", "/home/Sim\xC3\xB5" "es/x", "/tmp/plain"})
        EXPECT_EQ(fileSystemPath(path).string(), path);
}

} // namespace
