/*
 * Tests DigitalCertificate against certificates built by the test PKI helpers: reading from PEM,
 * DER, Base64 or an owned X509, the exceptions for unreadable input and the empty OpenSSL error
 * queue they leave, the field queries, and the self-signed and CA rules, which read the extensions
 * directly. A root, intermediate and leaf chain is built once for the fixture and freed after the
 * last test. Free helpers for typed fingerprints and subject name entries are tested at the end.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <boost/archive/iterators/dataflow_exception.hpp>
#include <openssl/err.h>

#include "certificate/DigitalCertificate.h"
#include "core/Digest.h"
#include "core/SignExceptions.h"
#include "support/TestPki.h"

using namespace talvor::sign;
using namespace testsupport;

namespace {

class DigitalCertificateTest : public testing::Test {
protected:
    // Each certificate is signed by the one before it with that issuer's shared key, so root,
    // intermediate and leaf must be made in this order; release hands ownership to the raw
    // statics, which TearDownTestSuite frees.
    static void SetUpTestSuite()
    {
        root_ = makeRoot(sharedRsaKey(0)).release();
        intermediate_ = makeIntermediate(sharedRsaKey(1), root_, sharedRsaKey(0)).release();
        CertificateOptions options;
        // Two CN entries: commonName is expected to return the first, Primeiro.
        options.subject = {{"C", "BR"}, {"CN", "Primeiro"}, {"O", "Org"}, {"CN", "Segundo"}};
        options.serialHex = "0A1BFF";
        // The address becomes the leaf's single subject alternative name, an e-mail entry, as
        // checked in ExtensionsDecodeOrAreNone.
        options.emails = {"ana@example.com"};
        leaf_ = makeEndEntity(sharedRsaKey(2), intermediate_, sharedRsaKey(1), options).release();
    }
    static void TearDownTestSuite()
    {
        X509_free(leaf_);
        X509_free(intermediate_);
        X509_free(root_);
    }

    // The fingerprint computed apart from the class under test.
    static std::string expectedFingerprint(X509* certificate)
    {
        // SHA-1 gives 20 bytes; each becomes two lower-case hex digits, separated by single
        // spaces, so 20 * 2 + 19 = 59 characters.
        const Bytes der = toDer(certificate);
        const Bytes sha1 = digest(der.data(), der.size(), "SHA1");
        std::ostringstream text;
        for (size_t i = 0; i < sha1.size(); ++i) {
            char pair[4];
            // pair holds a space, two digits and the terminator; the first byte has no leading
            // space.
            snprintf(pair, sizeof pair, i == 0 ? "%02x" : " %02x", sha1[i]);
            text << pair;
        }
        return text.str();
    }

    static X509* root_;
    static X509* intermediate_;
    static X509* leaf_;
};

X509* DigitalCertificateTest::root_ = nullptr;
X509* DigitalCertificateTest::intermediate_ = nullptr;
X509* DigitalCertificateTest::leaf_ = nullptr;

const std::string kReplacement = "\xEF\xBF\xBD";

TEST_F(DigitalCertificateTest, EveryFormOfOneCertificateGivesOneFingerprint)
{
    const Bytes der = toDer(leaf_);
    const std::string pem = toPem(leaf_);
    // Skip the BEGIN line, cut at the END marker and drop the final line break, leaving Base64
    // that still has line breaks inside it.
    std::string pemBody = pem.substr(pem.find('\n') + 1);
    pemBody.resize(pemBody.find("-----END"));
    pemBody.pop_back(); // the body's last line break

    const struct {
        const char* form;
        std::string text;
    } texts[] = {
        {"PEM", pem},
        {"PEM after other text, then a second certificate", "Issued:\n" + pem + toPem(root_)},
        {"raw DER", std::string(der.begin(), der.end())},
        {"Base64 on one line", toBase64(leaf_)},
        {"Base64 with inner line breaks", pemBody},
    };
    const std::string expected = expectedFingerprint(leaf_);
    ASSERT_EQ(expected.size(), 59u);
    for (const auto& [form, text] : texts) {
        SCOPED_TRACE(form);
        EXPECT_EQ(DigitalCertificate(text).sha1Fingerprint(), expected);
    }
    // The byte-pointer constructor takes a signed 32-bit length, hence the cast.
    EXPECT_EQ(DigitalCertificate(der.data(), static_cast<int32_t>(der.size())).sha1Fingerprint(), expected);
    EXPECT_EQ(DigitalCertificate(duplicate(leaf_)).sha1Fingerprint(), expected);
}

TEST_F(DigitalCertificateTest, UnreadableTextsFailWithTheirOwnFailure)
{
    const std::string pem = toPem(leaf_);
    std::string damagedPem = pem;
    // Removing eight characters from the middle of the body breaks the Base64 inside the PEM.
    damagedPem.erase(damagedPem.size() / 2, 8);

    // Valid Base64 that is no certificate gets the message; what the decoder
    // cannot read fails in the decoder.
    const struct {
        std::string text;
        bool decoderFailure;
    } cases[] = {
        {"QUJD", false},
        {"", false},
        {toBase64(leaf_) + "\n", true},
        {"QUJDR", true},
        {damagedPem, true},
        {"-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n", true},
    };
    for (const auto& [text, decoderFailure] : cases) {
        SCOPED_TRACE(text);
        try {
            DigitalCertificate certificate(text);
            ADD_FAILURE() << "parsed";
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(decoderFailure);
            // The message quotes the input text as given, between square brackets.
            EXPECT_EQ(std::string(e.what()), "Base64 passado [" + text + "] n" + kReplacement + "o " + kReplacement +
                                                 " v" + kReplacement + "lido");
        } catch (const boost::archive::iterators::dataflow_exception& e) {
            EXPECT_TRUE(decoderFailure);
            EXPECT_STREQ(e.what(), "attempt to decode a value not in base64 char set");
        }
        // The failed readings leave nothing for a later failure to report.
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
}

TEST_F(DigitalCertificateTest, BytesThatAreNoCertificateFailInTheConstructor)
{
    const Bytes der = toDer(leaf_);
    // The first 100 bytes of a real certificate, the rest cut off.
    const Bytes truncated(der.begin(), der.begin() + 100);
    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    EXPECT_THROW(DigitalCertificate(truncated.data(), static_cast<int32_t>(truncated.size())), std::invalid_argument);
    EXPECT_THROW(DigitalCertificate(junk, sizeof junk), std::invalid_argument);
    // Zero length, null data with a nonzero length and an empty X509Ptr are each refused with the
    // same exception as malformed bytes.
    EXPECT_THROW(DigitalCertificate(junk, 0), std::invalid_argument);
    EXPECT_THROW(DigitalCertificate(nullptr, 5), std::invalid_argument);
    EXPECT_THROW(DigitalCertificate{X509Ptr{}}, std::invalid_argument);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(DigitalCertificateTest, QueriesAnswerFromTheParsedCertificate)
{
    const DigitalCertificate certificate(toPem(leaf_));
    const DigitalCertificate copy = certificate;
    // Copying shares the same X509 object rather than duplicating it.
    EXPECT_EQ(copy.x509(), certificate.x509());

    EXPECT_EQ(certificate.encoded(), toDer(leaf_));
    unsigned char* subject = nullptr;
    // With a null output pointer, i2d allocates the buffer, which OPENSSL_free below releases.
    const int length = i2d_X509_NAME(X509_get_subject_name(leaf_), &subject);
    EXPECT_EQ(certificate.subjectDer(), Bytes(subject, subject + length));
    OPENSSL_free(subject);

    EXPECT_EQ(certificate.commonName(), "Primeiro");
    // Serial 0A1BFF comes back in lower case as pairs separated by spaces.
    EXPECT_EQ(certificate.serialNumber(), "0a 1b ff");
    // The leaf's issuer entries equal the intermediate's subject entries.
    EXPECT_EQ(certificate.issuerName().entries, DigitalCertificate(duplicate(intermediate_)).subjectName().entries);

    CertificateOptions withoutCommonName;
    withoutCommonName.subject = {{"O", "Org"}};
    try {
        // A subject with no CN makes commonName throw instead of returning an empty string.
        DigitalCertificate(issueCertificate(withoutCommonName, sharedRsaKey(2))).commonName();
        ADD_FAILURE() << "no failure";
    } catch (const SignBaseException& e) {
        EXPECT_STREQ(e.what(), "Name Entry Not Found");
    }
}

TEST_F(DigitalCertificateTest, SerialNumberTexts)
{
    const struct {
        const char* serialHex;
        std::string expected;
    } cases[] = {
        {"FA12", "fa 12"}, // DER content 00 FA 12: the sign byte is not shown
        {"05", "05"},
        {"-05", "05"},
        {"7F0102030405060708090A0B0C0D0E0F", "7f 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"},
    };
    for (const auto& [serialHex, expected] : cases) {
        SCOPED_TRACE(serialHex);
        CertificateOptions options;
        options.serialHex = serialHex;
        EXPECT_EQ(DigitalCertificate(issueCertificate(options, sharedRsaKey(2))).serialNumber(), expected);
    }
}

TEST(NormalizeText, BringsTypedFingerprintsIntoPairs)
{
    // Colons and spaces are dropped, letters lowered and the hex digits regrouped in pairs; an odd
    // count leaves the last digit alone, as in ab c, and separators alone give an empty string.
    const std::pair<std::string, std::string> cases[] = {
        {"3F:0A:B1", "3f 0a b1"}, {"3f0a b1", "3f 0a b1"}, {"AB:CD:EF", "ab cd ef"}, {"abcdef", "ab cd ef"},
        {"ABC", "ab c"},          {"AB", "ab"},            {"", ""},                 {" : ", ""},
    };
    for (const auto& [typed, expected] : cases)
        EXPECT_EQ(normalizeText(typed), expected) << typed;
}

TEST_F(DigitalCertificateTest, SelfSignedOnlyWithoutCaMarksAndWithEqualNames)
{
    // Issued over its own subject with one shared key, so subject and issuer names match.
    auto selfIssued = [](CertificateOptions options) {
        options.subject = {{"CN", "Proprio"}, {"O", "Org"}};
        return DigitalCertificate(issueCertificate(options, sharedRsaKey(2)));
    };
    CertificateOptions keyUsageOnly;
    keyUsageOnly.keyUsage = "digitalSignature";
    CertificateOptions certSign;
    certSign.keyUsage = "keyCertSign";
    CertificateOptions notCa;
    notCa.basicConstraints = "CA:FALSE";
    CertificateOptions ca;
    ca.basicConstraints = "critical,CA:TRUE";
    CertificateOptions version1;
    version1.version1 = true;
    CertificateOptions plain;
    // OpenSSL 3 answers its CA test with "no" once any extension fails to decode.
    CertificateOptions certSignAndBroken = certSign;
    certSignAndBroken.undecodableExtension = NID_crl_distribution_points;
    CertificateOptions plainAndBroken;
    plainAndBroken.undecodableExtension = NID_subject_key_identifier;

    const struct {
        const char* kind;
        DigitalCertificate certificate;
        bool selfSigned;
    } cases[] = {
        {"version 3 without extensions", selfIssued(plain), true},
        {"keyUsage without keyCertSign", selfIssued(keyUsageOnly), true},
        {"keyUsage with keyCertSign", selfIssued(certSign), false},
        {"keyUsage with keyCertSign, one extension undecodable", selfIssued(certSignAndBroken), false},
        {"version 3, one extension undecodable", selfIssued(plainAndBroken), true},
        {"basicConstraints not a CA", selfIssued(notCa), false},
        {"basicConstraints CA", selfIssued(ca), false},
        {"version 1 root", selfIssued(version1), false},
        {"root CA", DigitalCertificate(duplicate(root_)), false},
        {"intermediate", DigitalCertificate(duplicate(intermediate_)), false},
        {"other issuer, no extensions",
         DigitalCertificate(issueCertificate(plain, sharedRsaKey(2), root_, sharedRsaKey(0))), false},
    };
    for (const auto& [kind, certificate, selfSigned] : cases)
        EXPECT_EQ(certificate.isSelfSigned(), selfSigned) << kind;
}

TEST_F(DigitalCertificateTest, CaTestReadsTheExtensionsThemselves)
{
    // Each certificate carries an undecodable CRL distribution points extension, so OpenSSL's
    // X509_check_ca answers 0 for all of them.
    auto withBrokenExtension = [](CertificateOptions options) {
        options.undecodableExtension = NID_crl_distribution_points;
        return DigitalCertificate(issueCertificate(options, sharedRsaKey(2), root_, sharedRsaKey(0)));
    };
    const struct {
        const char* kind;
        CertificateOptions options;
        bool ca;
    } cases[] = {
        {"basicConstraints CA", {.basicConstraints = "critical,CA:TRUE", .keyUsage = "keyCertSign,cRLSign"}, true},
        {"basicConstraints CA, no keyUsage", {.basicConstraints = "CA:TRUE"}, true},
        {"keyUsage without keyCertSign", {.basicConstraints = "CA:TRUE", .keyUsage = "digitalSignature"}, false},
        {"basicConstraints not a CA", {.basicConstraints = "CA:FALSE"}, false},
        {"keyUsage keyCertSign alone", {.keyUsage = "keyCertSign"}, true},
        {"no extension but the broken one", {}, false},
    };
    for (const auto& c : cases) {
        const DigitalCertificate certificate = withBrokenExtension(c.options);
        EXPECT_EQ(X509_check_ca(certificate.x509()), 0) << c.kind; // OpenSSL's own answer
        EXPECT_EQ(certificate.isCa(), c.ca) << c.kind;
    }
    EXPECT_TRUE(DigitalCertificate(duplicate(root_)).isCa());
    CertificateOptions version1;
    version1.version1 = true;
    // A version 1 certificate, which has no extensions, counts as a CA.
    EXPECT_TRUE(DigitalCertificate(issueCertificate(version1, sharedRsaKey(2))).isCa());
}

TEST_F(DigitalCertificateTest, ExtensionsDecodeOrAreNone)
{
    const DigitalCertificate intermediate(duplicate(intermediate_));
    const BasicConstraintsPtr constraints = intermediate.basicConstraints();
    ASSERT_TRUE(constraints);
    EXPECT_NE(constraints->ca, 0);
    ASSERT_NE(constraints->pathlen, nullptr);
    // The intermediate's path length is 0, so it may sign only end-entity certificates.
    EXPECT_EQ(ASN1_INTEGER_get(constraints->pathlen), 0);
    EXPECT_FALSE(intermediate.subjectAltNames());

    const DigitalCertificate leaf(duplicate(leaf_));
    const GeneralNamesPtr names = leaf.subjectAltNames();
    ASSERT_TRUE(names);
    ASSERT_EQ(sk_GENERAL_NAME_num(names.get()), 1);
    EXPECT_EQ(sk_GENERAL_NAME_value(names.get(), 0)->type, GEN_EMAIL);

    CertificateOptions version1;
    version1.version1 = true;
    // Absent extensions come back as empty pointers rather than throwing.
    EXPECT_FALSE(DigitalCertificate(issueCertificate(version1, sharedRsaKey(2))).basicConstraints());
}

TEST(NameEntries, DottedOidsAndRawValues)
{
    const X509NamePtr name(X509_NAME_new());
    const unsigned char bmp[] = {0x00, 'A', 0x00, 'n'}; // raw UTF-16: cut at its first zero byte
    const unsigned char withZero[] = {'a', 'b', 0x00, 'c'};
    X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Jos\xC3\xA9"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name.get(), "O", V_ASN1_BMPSTRING, bmp, sizeof bmp, -1, 0);
    X509_NAME_add_entry_by_txt(name.get(), "2.16.76.1.3.1", V_ASN1_UTF8STRING, withZero, sizeof withZero, -1, 0);

    // Types become dotted OIDs; values are the raw bytes cut at the first zero byte, so the BMP
    // value is empty and the UTF-8 value with an embedded zero gives ab.
    const std::vector<NameEntry> expected = {
        {"2.5.4.3", "Jos\xC3\xA9"}, {"2.5.4.10", ""}, {"2.16.76.1.3.1", "ab"}};
    EXPECT_EQ(nameEntries(name.get()), expected);

    std::ostringstream printed;
    printName(printed, expected);
    // Printing uses the short name where the OID has one and the dotted OID otherwise.
    EXPECT_EQ(printed.str(), "/CN=Jos\xC3\xA9/O=/2.16.76.1.3.1=ab");

    const X509NamePtr empty(X509_NAME_new());
    EXPECT_TRUE(nameEntries(empty.get()).empty());
    EXPECT_TRUE(certificateName(empty.get()).entries.empty());
}

TEST(NameEntries, SameEntriesInAnyOrder)
{
    const NameEntry cnA{"2.5.4.3", "A"}, oB{"2.5.4.10", "B"}, cnB{"2.5.4.3", "B"};
    const struct {
        std::vector<NameEntry> a, b;
        bool same;
    } cases[] = {
        {{cnA, oB}, {oB, cnA}, true},
        {{cnA}, {cnA, oB}, false},
        {{cnA, oB}, {cnA}, false},
        {{cnA}, {cnB}, false},
        {{}, {}, true},
        // Each entry answers once: a repeated entry does not stand for a missing one.
        {{cnA, cnA}, {cnA, oB}, false},
    };
    for (const auto& [a, b, same] : cases) {
        EXPECT_EQ(sameNameEntries(a, b), same);
        EXPECT_EQ(sameNameEntries(b, a), same);
    }
    std::ostringstream printed;
    printName(printed, {{"2.5.4.3", "Ana"}, {"2.5.4.10", "Org"}});
    EXPECT_EQ(printed.str(), "/CN=Ana/O=Org");
}

} // namespace
