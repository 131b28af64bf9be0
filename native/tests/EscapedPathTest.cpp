#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "services/EscapedPath.h"
#include "services/KeyFileStorage.h"
#include "support/TempDir.h"

using namespace talvor::sign;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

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
        EXPECT_EQ(decodeEscapedPath("a" + token + "b"), "a" + utf8 + "b");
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
        EXPECT_EQ(decodeEscapedPath(c.escaped), c.decoded) << c.escaped;
}

// Folders named as the user's file manager shows them; the escaped form of a
// key-file path in each, decoded, reads and replaces that very file.
TEST(EscapedPath, DecodedPathsReachTheFilesTheirLettersName)
{
    const TempDir home;
    const struct {
        std::string folder; // on disk, UTF-8
        std::string escaped;
    } cases[] = {
        {"Jo\xC3\xA3o", "Jo;u00E3o"},
        {"\xC3\x87" "ac\xC3\xA1 Sim\xC3\xB5" "es", ";u00C7ac;u00E1 Sim\xC3\xB5" "es"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        std::filesystem::create_directory(home / c.folder);
        writeFile(home / c.folder / "certificado_7.pfx", c.folder);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        const std::string keyFile = decodeEscapedPath((home.path() / c.escaped / "certificado_7.pfx").string());
        EXPECT_EQ(readKeyFile(keyFile), c.folder);
        EXPECT_NO_THROW(replaceKeyFile(keyFile, "novo"));
        EXPECT_EQ(readFile(home / c.folder / "certificado_7.pfx"), "novo");
    }
    // Nothing was written beside them under another name.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
        entries += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, std::size(cases));
}

} // namespace
