/*
 * Checks conversions between byte strings and UTF-16 through `widenBytes`, `widen` and `narrow`.
 */
#include <gtest/gtest.h>

#include "core/TextConversion.h"

using namespace talvor::sign;

namespace {

TEST(TextConversion, AsciiRoundTrips)
{
    EXPECT_EQ(widenBytes("abc"), (std::u16string{0x61, 0x62, 0x63}));
    EXPECT_EQ(narrow(widenBytes("abc")), "abc");
}

TEST(TextConversion, HighBytesWidenBySignExtensionAndFailToNarrow)
{
    // `widenBytes` sign-extends each char, so 0xE7 (-25 as a signed char) becomes 0xFFE7.
    EXPECT_EQ(widenBytes("\xE7"), std::u16string(1, char16_t(0xFFE7)));
    EXPECT_EQ(widenBytes("\x80"), std::u16string(1, char16_t(0xFF80)));
    for (const char* text : {"\xE7", "\xC3\xA7", "senha\xC3\xA7"}) {
        try {
            narrow(widenBytes(text));
            ADD_FAILURE() << "narrowed " << text;
        } catch (const std::range_error& e) {
            // Every failed narrowing reports `std::range_error` with the text "bad conversion".
            EXPECT_STREQ(e.what(), "bad conversion");
        }
    }
}

TEST(TextConversion, WidenKeepsByteValues)
{
    // `widen` keeps each byte's value as one code unit.
    EXPECT_EQ(widen("\xC3\xA7"), (std::u16string{0x00C3, 0x00A7}));
    EXPECT_EQ(narrow(widen("\xC3\xA7")), "\xC3\xA7");
    EXPECT_EQ(narrow(u""), "");
}

} // namespace
