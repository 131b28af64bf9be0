/*
 * Checks the Base64 codec in three ways. A parameterized table of texts that decodeBase64 accepts
 * is checked against the bytes each one yields. Texts it rejects must raise boost's
 * dataflow_exception with the char-set message. encodeBase64 must pad to a multiple of four, emit
 * no line breaks and round-trip 1000 bytes.
 */
#include <gtest/gtest.h>

#include <boost/archive/iterators/dataflow_exception.hpp>

#include "core/Base64.h"

using talvor::sign::Bytes;
using talvor::sign::decodeBase64;
using talvor::sign::encodeBase64;

namespace {

// Copies the characters as bytes, so expected values can be written as text; no terminator is
// added.
Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

struct DecodeCase {
    const char* text;
    Bytes expected;
};

// Lets gtest name a failing case by its input text instead of printing the struct's raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* out)
{
    *out << '"' << c.text << '"';
}

class DecodeBase64 : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBase64, Decodes)
{
    EXPECT_EQ(decodeBase64(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeBase64,
    testing::Values(DecodeCase{"QUJD", bytesOf("ABC")},
                    DecodeCase{"QUI=", bytesOf("AB")},
                    DecodeCase{"QQ==", bytesOf("A")},
                    DecodeCase{"QUI", bytesOf("AB")},
                    DecodeCase{"", {}},
                    DecodeCase{"QU JD", bytesOf("ABC")},
                    DecodeCase{" QUJD", bytesOf("ABC")},
                    DecodeCase{"QUJD\r\nQUJD", bytesOf("ABCABC")},
                    // "=" inside the text decodes as "A" and still shortens the result.
                    DecodeCase{"QQ==QUJD", Bytes{0x41, 0x00, 0x00, 0x41}},
                    // More "=" than bytes decoded: nothing is left.
                    DecodeCase{"====", {}},
                    DecodeCase{"QQ======", {}}));

// Spaces inside or before the text pass in the table above, yet a trailing newline fails. Five
// characters leave an odd remainder, and the UTF-8 bytes of a non-ASCII letter fall outside the
// alphabet.
TEST(DecodeBase64Failure, RejectsTrailingWhiteSpaceOddRemainderAndForeignCharacters)
{
    for (const char* text : {"QUJD\n", "QUJDR", "QUJD\r\n", "QU*D", "QUJ\xC3\xA7"}) {
        SCOPED_TRACE(text);
        try {
            decodeBase64(text);
            ADD_FAILURE() << "decoded";
        } catch (const boost::archive::iterators::dataflow_exception& e) {
            EXPECT_STREQ(e.what(), "attempt to decode a value not in base64 char set");
        }
    }
}

TEST(EncodeBase64, PadsToFourAndRoundTrips)
{
    EXPECT_EQ(encodeBase64(bytesOf("abc")), "YWJj");
    EXPECT_EQ(encodeBase64(bytesOf("ab")), "YWI=");
    EXPECT_EQ(encodeBase64(bytesOf("a")), "YQ==");
    EXPECT_EQ(encodeBase64({}), "");

    Bytes all(1000);
    // Since 7 is odd, i * 7 truncated to a byte covers all 256 values; for example, i = 37 gives
    // 259, stored as 3.
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<unsigned char>(i * 7);
    const std::string text = encodeBase64(all);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(decodeBase64(text), all);
}

} // namespace
