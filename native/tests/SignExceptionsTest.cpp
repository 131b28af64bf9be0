/*
 * Checks the message formats and class relations of the signing exceptions. Most classes put
 * "Error - <area> - " before their detail. ArchiveException and CapiException instead append the
 * failing function in parentheses, and CapiException also trims its UTF-16 text and narrows it.
 * Further tests cover copies and moves, which handlers catch which classes, and rethrowAs, which
 * wraps a foreign exception's text in the target class.
 */
#include <gtest/gtest.h>

#include "core/SignExceptions.h"

using namespace talvor::sign;

namespace {

TEST(SignExceptions, PrefixesAndDetails)
{
    EXPECT_STREQ(SignBaseException("plain").what(), "plain");
    EXPECT_STREQ(RepositoryLoginException("x").what(), "Error - Login repository - x");
    EXPECT_STREQ(InitException("x").what(), "Error - Initialization - x");
    EXPECT_STREQ(SearchCertificateException("x").what(), "Error - Searching certificates - x");
    EXPECT_STREQ(KeyGenerationException("").what(), "Error - Generation key fail - ");
    EXPECT_STREQ(MemoryHardwareFullException("x").what(), "Error - Memory Hardware Full - x");
    EXPECT_STREQ(SignException("\xE3").what(), "Error - Signing - \xE3");
    EXPECT_STREQ(CertificateAddException("x").what(), "Error - Adding certificate - x");
    EXPECT_STREQ(SerializeException("x").what(), "Error - Serializing - x");
    EXPECT_STREQ(DecryptException("x").what(), "Error - Decrypt - x");
    EXPECT_STREQ(DigitalCertiNotFoundException("x").what(), "Error - Digital Certificate not found - x");
}

TEST(SignExceptions, ArchiveAndCapiTexts)
{
    // An empty or null function name adds no parentheses, and an empty detail still leaves the
    // leading space.
    EXPECT_STREQ(ArchiveException("", "PKCS12_parse").what(), " (PKCS12_parse)");
    EXPECT_STREQ(ArchiveException("bad", "").what(), "bad");
    EXPECT_STREQ(ArchiveException("bad", nullptr).what(), "bad");
    // Trailing CR/LF are trimmed before the function is appended. A text of whitespace alone, with
    // no function, leaves an empty message.
    EXPECT_STREQ(CapiException(u"Access is denied.\r\n", "CertOpenStore").what(), "Access is denied. (CertOpenStore)");
    EXPECT_STREQ(CapiException(u" \t\r\n", "").what(), "");
    // U+0100 cannot be narrowed, so construction itself throws std::range_error.
    EXPECT_THROW(CapiException(u"\u0100", "x"), std::range_error);
}

TEST(SignExceptions, CopiesAndMoves)
{
    const SerializeException original("detail");
    const SerializeException copy(original);
    EXPECT_STREQ(copy.what(), original.what());

    CapiException source(u"text", "Fn");
    const CapiException copied(source);
    const CapiException moved(std::move(source));
    EXPECT_STREQ(copied.what(), "text (Fn)");
    EXPECT_STREQ(moved.what(), "text (Fn)");
    // A moved-from CapiException reports an empty message.
    EXPECT_STREQ(source.what(), ""); // NOLINT(bugprone-use-after-move): moved-from state is the contract
}

TEST(SignExceptions, CatchRules)
{
    // Throws a copy of the argument. The SignBaseException handler is tried first, so false means
    // the object reached only the std::exception handler.
    auto caughtAsBase = [](auto&& failure) {
        try {
            throw failure;
        } catch (const SignBaseException&) {
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    EXPECT_TRUE(caughtAsBase(DigitalCertiNotFoundException("x")));
    EXPECT_TRUE(caughtAsBase(KeyGenerationException("x")));
    EXPECT_FALSE(caughtAsBase(CapiException(u"x", "")));
    EXPECT_FALSE(caughtAsBase(ArchiveException("x", "")));
}

TEST(SignExceptions, RethrowAsKeepsOwnClassAndWrapsOthers)
{
    auto translate = [](auto&& failure) -> std::string {
        try {
            try {
                throw failure;
            } catch (...) {
                // Called inside catch(...), so it acts on the exception being handled. A
                // KeyGenerationException passes through unchanged; anything else becomes its
                // what() text under the key-generation prefix.
                rethrowAs<KeyGenerationException>();
            }
        } catch (const KeyGenerationException& e) {
            return e.what();
        }
    };
    EXPECT_EQ(translate(KeyGenerationException("k")), "Error - Generation key fail - k");
    EXPECT_EQ(translate(SignException("s")), "Error - Generation key fail - Error - Signing - s");
    EXPECT_EQ(translate(std::range_error("bad conversion")), "Error - Generation key fail - bad conversion");
}

} // namespace
