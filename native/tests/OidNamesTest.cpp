/*
 * Tests oidName, which gives a title for identifiers in a fixed set of arcs and otherwise hands
 * the input back in parentheses, and oidLess, which compares dotted identifiers number by number.
 * The first test walks kRanges to check that every covered key has a title and that the key one
 * past each range is a miss. The second checks listed titles and misses, and the third checks how
 * accented letters are stored. The last checks oidLess on ordered pairs, including components that
 * do not parse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certificate/OidNames.h"
#include "core/TextConversion.h"

using namespace talvor::sign;

namespace {

// The identifiers the table covers: each arc or group, then its numbered members.
struct Range {
    std::string arc;
    // When last is below first, as in the {0, -1} entry, only the arc itself is covered and no
    // numbered member is added.
    int first;
    int last;
};

// The arcs plus their members come to 175 keys. For example, 2.16.76.1.1 with 0 to 35 gives 1 + 36
// = 37.
const Range kRanges[] = {
    {"2.16.76.1.1", 0, 35},     {"2.16.76.1.2", 0, -1},     {"2.16.76.1.2.1", 1, 30},   {"2.16.76.1.2.2", 1, 7},
    {"2.16.76.1.2.3", 1, 27},   {"2.16.76.1.2.4", 1, 12},   {"2.16.76.1.2.101", 1, 9},  {"2.16.76.1.2.102", 1, 6},
    {"2.16.76.1.2.103", 1, 8},  {"2.16.76.1.2.104", 1, 6},  {"2.16.76.1.2.201", 1, 7},  {"2.16.76.1.2.303", 1, 7},
    {"2.16.76.1.2.304", 1, 7},
};

std::u16string wide(const std::string& text)
{
    return widen(text);
}

// Titles hold UTF-8 bytes one per wide character.
bool isUtf8Bytes(const std::u16string& name)
{
    // Any character above 0xFF cannot be a single byte, so the title cannot hold one byte per
    // character.
    for (const char16_t c : name) {
        if (c > 0xFF)
            return false;
    }
    // narrow is reached only after every character has been shown to fit in one byte.
    const std::string bytes = narrow(name);
    for (size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // The lead byte decides the length. 0xC3 >> 5 is 0x6, giving 2, and 0xE2 >> 4 is 0xE,
        // giving 3. Four-byte leads and stray continuation bytes give 0 and fail.
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 0;
        if (length == 0 || i + length > bytes.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            // Each following byte must have the form 10xxxxxx. For example, 0xAD >> 6 is 0x2.
            if ((static_cast<unsigned char>(bytes[i + k]) >> 6) != 0x2)
                return false;
        }
        i += length;
    }
    return true;
}

TEST(OidName, EveryIdentifierOfTheRangesHasATitleAndTheirNeighboursNone)
{
    int titled = 0;
    for (const Range& range : kRanges) {
        std::vector<std::string> keys{range.arc};
        for (int n = range.first; n <= range.last; ++n)
            keys.push_back(range.arc + "." + std::to_string(n));
        for (const std::string& key : keys) {
            const std::u16string name = oidName(key);
            ASSERT_FALSE(name.empty()) << key;
            // A title must not start with '(', or it could not be told apart from a miss.
            EXPECT_NE(name.front(), u'(') << key;
            EXPECT_TRUE(isUtf8Bytes(name)) << key;
            ++titled;
        }
        // This is skipped for arcs with no members, so no neighbour is checked for them.
        if (range.last >= range.first) {
            const std::string next = range.arc + "." + std::to_string(range.last + 1);
            // For example, 2.16.76.1.1.36, one past 35, must come back as "(2.16.76.1.1.36)".
            EXPECT_EQ(oidName(next), u"(" + wide(next) + u")");
        }
    }
    // This guards against a range being dropped or its bounds changing without the table
    // following.
    EXPECT_EQ(titled, 175);
}

TEST(OidName, ListedTitlesAndMisses)
{
    const std::pair<const char*, std::u16string> cases[] = {
        {"2.16.76.1.1", u"DPC"},
        {"2.16.76.1.1.0", u"DPC da AC Raiz"},
        {"2.16.76.1.1.31", u"VAGO"},
        {"2.16.76.1.2", u"PC"},
        {"2.16.76.1.2.1", u"A1"},
        {"2.16.76.1.2.4", u"A4"},
        {"2.16.76.1.2.4.9", u"VAGO"},
        {"2.16.76.1.2.4.11", u"VAGO"},
        {"2.16.76.1.2.101", u"S1"},
        {"2.16.76.1.2.103.2", u"VAGO"},
        {"2.16.76.1.2.104", u"S4"},
        {"2.16.76.1.2.104.2", u"VAGO"},
        {"2.16.76.1.2.201", u"PC de AC"},
        {"2.16.76.1.2.303", u"PC de Carimbo de Tempo T3"},
        {"2.16.76.1.2.303.5", u"PC de Carimbo de Tempo T3"},
        {"2.16.76.1.2.304.7", u"PC de Carimbo de Tempo T4"},
        // Misses come back in parentheses.
        {"2.16.76.1.2.1.31", u"(2.16.76.1.2.1.31)"},
        {"2.16.76.1.3.1", u"(2.16.76.1.3.1)"},
        {"2.16.76.1.2.01", u"(2.16.76.1.2.01)"}, // finds 2.16.76.1.2.1 by number, not by text
        {"2.16.76.1.1.", u"(2.16.76.1.1.)"},
        {"X509v3 Any Policy", u"(X509v3 Any Policy)"},
        {"1.2", u"(1.2)"},
        {"", u"()"},
    };
    for (const auto& [oid, name] : cases)
        EXPECT_EQ(oidName(oid), name) << oid;
}

TEST(OidName, TitlesKeepTheirLettersAsUtf8Bytes)
{
    // "Política" as the bytes of its UTF-8 form, one wide character each.
    const std::u16string title = oidName("2.16.76.1.2.1.1");
    // rfind(..., 0) == 0 holds only when the title starts with the text. Here í appears as its two
    // UTF-8 bytes, C3 and AD.
    EXPECT_EQ(title.rfind(u"Pol\u00C3\u00ADtica de Certificado", 0), 0u);
    EXPECT_NE(title.find(u"A1"), std::u16string::npos);
}

TEST(OidLess, ComparesComponentByComponent)
{
    const struct {
        const char16_t* a;
        const char16_t* b;
        bool less;
    } cases[] = {
        {u"2.16.76.1.2.4.12", u"2.16.76.1.2.101", true},
        {u"2.16.76.1.2.101", u"2.16.76.1.2.4.12", false},
        {u"2.16.76.1.1", u"2.16.76.1.1.0", true},
        {u"2.16.76.1.1.0", u"2.16.76.1.1", false},
        {u"2.16.76.1.1", u"2.16.76.1.1", false},
        {u"2.16.76.1.2.1", u"2.16.76.1.2.01", false}, // equal as numbers
        {u"2.16.76.1.2.01", u"2.16.76.1.2.1", false},
        {u"1..2.", u"1.2", false}, // empty components are dropped
        {u"1.+2", u"1.3", true},
        {u"1.-2", u"1.1", true},
        // A component that is no 16-bit number answers true either way.
        {u"2.16.76.1.2.70000", u"2.16.76.1.2.1", true},
        {u"2.16.76.1.2.1", u"2.16.76.1.2.70000", true},
        {u"1.a", u"1.2", true},
        {u"1.2", u"1.a", true},
        {u"1.32767", u"1.32766", false},
        {u"1.-32768", u"1.0", true},
        {u"1.32768", u"1.0", true}, // just out of range
        // Components of any shape or length end in true without overflowing.
        {u"1.(12345", u"1.2", true},
        {u"1.2", u"1.(12345", true},
        {u"1.99999999999999999999999999", u"1.2", true},
        {u"1.-99999999999999999999999999", u"1.2", true},
        {u"1.+", u"1.2", true},
        {u"1.--1", u"1.2", true},
    };
    // narrow is used only to print the failing pair. All of these inputs are plain ASCII.
    for (const auto& [a, b, less] : cases)
        EXPECT_EQ(oidLess(a, b), less) << narrow(a) << " < " << narrow(b);
}

} // namespace
