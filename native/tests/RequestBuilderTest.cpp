/*
 * Builds certificate signing requests through FileRepository::generateCsr and its overloads, then
 * takes each result apart with OpenSSL to check its signature, subject, extensions, alternative
 * names and separate data signature. The helpers above the tests turn a request into values that
 * are easy to compare: DER bytes, a subject string from printName, extension short names with "!"
 * for critical ones, and alternative names as "kind:content". Each test makes its own
 * FileRepository, whose impl() exposes the key and label of the latest call, so those are read
 * right after the call that made them. Two tests check isEmailAddress directly on long and
 * pathological inputs.
 */
#include <regex>
#include <sstream>
#include <stdexcept>

#include <boost/archive/iterators/dataflow_exception.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "certificate/DigitalCertificate.h"
#include "core/Base64.h"
#include "core/Digest.h"
#include "core/KeyPairInfo.h"
#include "core/Settings.h"
#include "core/SignExceptions.h"
#include "core/TextConversion.h"
#include "repository/EmailAddress.h"
#include "repository/FileRepository.h"

namespace {

using namespace talvor::sign;

// Key size passed to every generateCsr call here, so each RSA signature is 128 bytes, which
// expectSignedByItsOwnKey checks against EVP_PKEY_get_size.
constexpr int keyBits = 1024;

// Lowercase hex, two digits per byte, high nibble first: the bytes 0x0A 0xFF give "0aff". The
// length is an int because ASN1_STRING_length returns one.
std::string hex(const unsigned char* data, int length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < length; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0F];
    }
    return text;
}

Bytes requestDer(X509_REQ* request)
{
    // The first i2d call, with a null output, only reports the length. The second writes into the
    // buffer and advances the pointer it is given, so a copy (out) is passed and der keeps its
    // start.
    Bytes der(static_cast<size_t>(i2d_X509_REQ(request, nullptr)));
    unsigned char* out = der.data();
    i2d_X509_REQ(request, &out);
    return der;
}

// The request's own key verifies the signature over the body's DER, and the
// algorithm is sha256WithRSAEncryption with no parameters field at all.
void expectSignedByItsOwnKey(X509_REQ* request)
{
    // get0 borrows the key from the request, so it is not freed here.
    EVP_PKEY* key = X509_REQ_get0_pubkey(request);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(X509_REQ_verify(request, key), 1);

    const ASN1_BIT_STRING* signature = nullptr;
    const X509_ALGOR* algorithm = nullptr;
    X509_REQ_get0_signature(request, &signature, &algorithm);
    const ASN1_OBJECT* object = nullptr;
    int parameterType = 0;
    // A parameter type of V_ASN1_UNDEF means the parameters field is absent altogether, which
    // differs from an explicit ASN.1 NULL (V_ASN1_NULL).
    X509_ALGOR_get0(&object, &parameterType, nullptr, algorithm);
    EXPECT_EQ(OBJ_obj2nid(object), NID_sha256WithRSAEncryption);
    EXPECT_EQ(parameterType, V_ASN1_UNDEF);

    // Re-encodes the to-be-signed body to get the exact bytes the signature must cover. It uses
    // the same two passes, length then write, as requestDer.
    Bytes body(static_cast<size_t>(i2d_re_X509_REQ_tbs(request, nullptr)));
    unsigned char* out = body.data();
    i2d_re_X509_REQ_tbs(request, &out);
    const Bytes signatureBytes(ASN1_STRING_get0_data(signature),
                               ASN1_STRING_get0_data(signature) + ASN1_STRING_length(signature));
    // An RSA signature is as long as the modulus in bytes: 128 for keyBits of 1024.
    EXPECT_EQ(signatureBytes.size(), static_cast<size_t>(EVP_PKEY_get_size(key)));
    // A second check, through the project's own verifyRsaSignature over a SHA-256 digest of that
    // body, so both OpenSSL and the project's routine must accept the signature.
    EXPECT_TRUE(verifyRsaSignature(publicKeyBytes(key), signatureBytes, "SHA256",
                                   digest(body.data(), body.size(), "SHA256")));

    // In the encoding: the algorithm identifier without a NULL, then the bit string with 0 unused bits.
    const Bytes der = requestDer(request);
    const Bytes tail = {0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B, 0x03};
    // std::search returns der.end() when the sequence appears nowhere in the encoding.
    const auto at = std::search(der.begin(), der.end(), tail.begin(), tail.end());
    ASSERT_NE(at, der.end());
    // The signature bit string ends the DER, so the byte just before its last
    // signatureBytes.size() bytes is the bit string's unused-bits count, required to be zero.
    EXPECT_EQ(Bytes(der.end() - static_cast<long>(signatureBytes.size()) - 1, der.end() - static_cast<long>(signatureBytes.size())),
              Bytes{0x00});
}

std::string subjectText(X509_REQ* request)
{
    std::ostringstream out;
    // Renders the subject through the same printName used for directory names, so expected
    // subjects read like "/C=BR/O=.../CN=...".
    printName(out, nameEntries(X509_REQ_get_subject_name(request)));
    return out.str();
}

// The request's extensions by short name, in order, with "!" for critical ones.
std::vector<std::string> extensionNames(X509_REQ* request)
{
    // The caller owns the returned stack, hence the pop_free below. If there is no stack,
    // sk_X509_EXTENSION_num gives -1 and nothing is added.
    STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(request);
    std::vector<std::string> names;
    for (int i = 0; i < sk_X509_EXTENSION_num(extensions); ++i) {
        X509_EXTENSION* extension = sk_X509_EXTENSION_value(extensions, i);
        // The critical flag comes first, then the short name: a critical key usage becomes
        // "!keyUsage".
        names.push_back(std::string(X509_EXTENSION_get_critical(extension) ? "!" : "") +
                        OBJ_nid2sn(OBJ_obj2nid(X509_EXTENSION_get_object(extension))));
    }
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    return names;
}

// Each alternative name as "kind:content".
std::vector<std::string> altNames(X509_REQ* request)
{
    STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(request);
    // Decodes the subjectAltName extension into a stack of GENERAL_NAME that this function owns
    // and frees at the end. The extension stack is freed first, since the decoded names do not
    // point into it.
    auto* names = static_cast<GENERAL_NAMES*>(X509V3_get_d2i(extensions, NID_subject_alt_name, nullptr, nullptr));
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    std::vector<std::string> result;
    // With no subjectAltName, names is null, sk_GENERAL_NAME_num returns -1 and the result stays
    // empty. An extension holding an empty sequence also gives no entries.
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        int type = 0;
        void* value = GENERAL_NAME_get0_value(name, &type);
        std::string text = std::to_string(type) + ":";
        // Big enough for the dotted identifiers in these cases. OBJ_obj2txt truncates to the
        // buffer size it is given.
        char oid[128];
        switch (type) {
        case GEN_OTHERNAME: {
            const auto* other = static_cast<OTHERNAME*>(value);
            OBJ_obj2txt(oid, sizeof oid, other->type_id, 1);
            const ASN1_STRING* content = other->value->value.asn1_string;
            // The content's ASN.1 type number sits between "=" and ":" (12 for a UTF8String),
            // giving "0:2.16.76.1.3.1=12:12345678900".
            text += std::string(oid) + "=" + std::to_string(other->value->type) + ":" +
                    std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(content)),
                                static_cast<size_t>(ASN1_STRING_length(content)));
            break;
        }
        case GEN_DIRNAME: {
            std::ostringstream out;
            // A directory name is printed like a subject, for example "4:/CN=Ana/O=Org".
            printName(out, nameEntries(static_cast<X509_NAME*>(value)));
            text += out.str();
            break;
        }
        case GEN_IPADD:
            text += hex(ASN1_STRING_get0_data(static_cast<ASN1_STRING*>(value)),
                        ASN1_STRING_length(static_cast<ASN1_STRING*>(value)));
            break;
        case GEN_RID:
            // Only the object identifier of a registeredID is kept, as dotted numbers.
            OBJ_obj2txt(oid, sizeof oid, static_cast<ASN1_OBJECT*>(value), 1);
            text += oid;
            break;
        default:
            // The remaining kinds these cases produce (email, DNS, URI) hold string text, copied
            // byte for byte.
            text += std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(static_cast<ASN1_STRING*>(value))),
                                static_cast<size_t>(ASN1_STRING_length(static_cast<ASN1_STRING*>(value))));
        }
        result.push_back(text);
    }
    GENERAL_NAMES_free(names);
    return result;
}

// Shorthand for one subjectAltName entry. The parameters take value before objectId, while the
// aggregate takes kind, objectId, value and directory, so the order is swapped here.
AltNameEntry entry(std::string kind, std::string value, std::string objectId = {},
                   std::vector<SubjectField> directory = {})
{
    return {"subjectAltName", std::move(kind), std::move(objectId), std::move(value), std::move(directory)};
}

// The organization expected in the built-in subject, taken from settings and narrowed to match
// subjectText.
const std::string organization = narrow(settings::defaultOrganization());

TEST(RequestBuilder, EveryVariantIsSignedByItsOwnKeyWithItsSubject)
{
    FileRepository store;
    const std::string defaults = "/C=BR/ST=Sao Paulo/L=Sao Paulo/O=" + organization + "/OU=Produtos/CN=Talvor Varentis SA";
    const struct {
        const char* name;
        std::function<CsrWithSignature()> make;
        std::string subject;
        std::vector<std::string> extensions;
    } cases[] = {
        {"built-in subject", [&] { return store.generateCsr(u"rotulo", keyBits); }, defaults, {"!keyUsage"}},
        {"empty lists", [&] { return store.generateCsr(u"rotulo", {}, {}, keyBits); },
         "/C=BR/ST=Sao Paulo/O=" + organization + "/OU=Produtos/CN=Talvor Varentis SA", {"!keyUsage"}},
        {"subject list",
         [&] { return store.generateCsr(u"rotulo", {{"CN", "", "Ana"}, {"XYZ", "", "v"}, {"2.5.4.10", "", "Org"}},
                                         {entry("2", "a.example")}, keyBits); },
         "/CN=Ana/OU=v/O=Org", {"subjectAltName", "!keyUsage"}},
        {"data and subject texts",
         [&] { return store.generateCsr("QUJD", u"rotulo", u"BR", u"SP", u"location", u"Talvor", u"ou", u"cn",
                                        keyBits); },
         "/C=BR/ST=SP/L=location/O=Talvor/OU=ou/CN=cn", {"!keyUsage"}},
        {"empty subject texts", [&] { return store.generateCsr("", u"rotulo", u"", u"", u"", u"", u"", u"", keyBits); },
         defaults, {"!keyUsage"}},
        {"no data", [&] { return store.generateCsr(u"rotulo", u"BRA", u"", u"", u"", u"", u"x", keyBits); },
         // OpenSSL refuses a country of three letters; it is left out.
         "/ST=Sao Paulo/L=Sao Paulo/O=" + organization + "/OU=Produtos/CN=x", {"!keyUsage"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CsrWithSignature result = c.make();
        X509_REQ* request = result.request.get();
        expectSignedByItsOwnKey(request);
        // Read back from its encoding: version 0 and still verifying.
        const Bytes der = requestDer(request);
        const unsigned char* cursor = der.data();
        // d2i advances cursor past the bytes it reads. Verifying this parsed copy proves the
        // encoding itself is sound, not just the request in memory.
        const X509ReqPtr parsed(d2i_X509_REQ(nullptr, &cursor, static_cast<long>(der.size())));
        ASSERT_TRUE(parsed);
        // X509_REQ_get_version returns 0 for v1, the only defined request version.
        EXPECT_EQ(X509_REQ_get_version(parsed.get()), 0);
        EXPECT_EQ(X509_REQ_verify(parsed.get(), X509_REQ_get0_pubkey(parsed.get())), 1);
        EXPECT_EQ(subjectText(request), c.subject);
        EXPECT_EQ(extensionNames(request), c.extensions);
        // The public key is the store's new key.
        EXPECT_EQ(publicKeyBytes(X509_REQ_get0_pubkey(request)), publicKeyBytes(store.impl()->key.get()));
        EXPECT_EQ(store.impl()->keyLabel, u"rotulo");
    }
}

TEST(RequestBuilder, KeyUsageIsCriticalForSigningAndKeyEncipherment)
{
    FileRepository store;
    const CsrWithSignature result = store.generateCsr(u"rotulo", keyBits);
    STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(result.request.get());
    // The key-usage bits are decoded into a new bit string, freed after the check. The extension
    // stack can be freed first because the decode does not depend on it.
    auto* usage = static_cast<ASN1_BIT_STRING*>(X509V3_get_d2i(extensions, NID_key_usage, nullptr, nullptr));
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    ASSERT_NE(usage, nullptr);
    // Only the content bytes are compared, in hex, against the expected flag byte.
    EXPECT_EQ(hex(ASN1_STRING_get0_data(usage), ASN1_STRING_length(usage)), "a0");
    ASN1_BIT_STRING_free(usage);
}

TEST(RequestBuilder, DataSignatureVerifiesAgainstTheDecodedData)
{
    FileRepository store;
    const struct {
        std::string data;
        Bytes decoded;
    } cases[] = {
        {"QUJD", {'A', 'B', 'C'}},
        {"", {}},                                 // the variant without data signs the empty message
        {"QQ==QUJD", {0x41, 0x00, 0x00, 0x41}},    // "=" inside decodes as "A" and still counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        // Empty data selects the overload with the seven texts but no data argument. That variant
        // still signs, over the empty message, unlike the two overloads checked after the loop.
        const CsrWithSignature result =
            c.data.empty() ? store.generateCsr(u"k", u"", u"", u"", u"", u"", u"", keyBits)
                           : store.generateCsr(c.data, u"k", u"", u"", u"", u"", u"", u"", keyBits);
        ASSERT_FALSE(result.signature.empty());
        // The data signature comes back as base64. It is decoded and checked with the request's
        // own public key against the SHA-256 of the decoded bytes.
        EXPECT_TRUE(verifyRsaSignature(publicKeyBytes(X509_REQ_get0_pubkey(result.request.get())),
                                       decodeBase64(result.signature), "SHA256",
                                       digest(c.decoded.data(), c.decoded.size(), "SHA256")));
    }
    // The label-and-size overload and the list overload return no data signature at all.
    EXPECT_TRUE(store.generateCsr(u"k", keyBits).signature.empty());
    EXPECT_TRUE(store.generateCsr(u"k", {}, {}, keyBits).signature.empty());
}

TEST(RequestBuilder, BadInputFailsWithItsOwnText)
{
    FileRepository store;
    try {
        // A newline is outside the base64 alphabet, so decoding throws the boost archive exception
        // unwrapped, with its own text.
        store.generateCsr("QUJD\n", u"k", u"", u"", u"", u"", u"", u"", keyBits);
        ADD_FAILURE() << "no failure";
    } catch (const boost::archive::iterators::dataflow_exception& e) {
        EXPECT_STREQ(e.what(), "attempt to decode a value not in base64 char set");
    }
    try {
        // Here the data is valid. The failure comes from converting the common-name text built by
        // widenBytes, and it surfaces as std::range_error.
        store.generateCsr("QUJD", u"k", u"", u"", u"", u"", u"", widenBytes("Jos\xC3\xA9"), keyBits);
        ADD_FAILURE() << "no failure";
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "bad conversion");
    }
    // A key the store cannot generate fails before any request is built.
    try {
        FileRepository tooSmall;
        tooSmall.generateCsr(u"k", 100);
        ADD_FAILURE() << "no failure";
    } catch (const SignBaseException& e) {
        // The store reports the 100-bit key with this SignBaseException text.
        EXPECT_STREQ(e.what(), "Cannot extract modulus");
    }
}

// The cases record which entries the builder keeps. An rfc822Name must pass the address check,
// which upper case and a 50,000-character address fail. An otherName needs a type. A registeredID
// needs three "="-separated parts, and only the first, an identifier, is kept. Kinds 3 and 5, and
// entries for other extensions, are dropped. A kind that is not a number is read as otherName.
TEST(RequestBuilder, AlternativeNamesOfEveryKind)
{
    FileRepository store;
    const struct {
        const char* name;
        std::vector<AltNameEntry> entries;
        std::vector<std::string> expected;
    } cases[] = {
        {"rfc822Name", {entry("1", "ana.silva+x@mail.example.com.br")}, {"1:ana.silva+x@mail.example.com.br"}},
        {"rfc822Name with upper case is skipped", {entry("1", "Ana@example.com")}, {}},
        {"empty rfc822Name", {entry("1", "")}, {"1:"}},
        {"rfc822Name to an address literal", {entry("1", "a@[10.0.0.1]")}, {"1:a@[10.0.0.1]"}},
        {"rfc822Name of 50,000 characters is skipped", {entry("1", std::string(50000, 'a') + "@example.com")}, {}},
        {"dNSName", {entry("2", "www.example.com")}, {"2:www.example.com"}},
        {"uniformResourceIdentifier", {entry("6", "https://example.com/a")}, {"6:https://example.com/a"}},
        {"iPAddress with mask", {entry("7", "10.0.0.1/255.255.255.0")}, {"7:0a000001ffffff00"}},
        {"iPAddress broadcast", {entry("7", "255.255.255.255")}, {"7:ffffffff"}},
        {"otherName", {entry("0", "12345678900", "2.16.76.1.3.1")}, {"0:2.16.76.1.3.1=12:12345678900"}},
        {"otherName by name", {entry("0", "x", "CN")}, {"0:2.5.4.3=12:x"}},
        {"kind that is no number is otherName", {entry("abc", "y", "2.16.76.1.3.2")}, {"0:2.16.76.1.3.2=12:y"}},
        {"otherName without type is skipped", {entry("0", "z")}, {}},
        {"directoryName drops unknown fields",
         {entry("4", "", "", {{"CN", "", "Ana"}, {"XYZ", "", "v"}, {"O", "", "Org"}})},
         {"4:/CN=Ana/O=Org"}},
        {"registeredID", {entry("8", "", "1.3.6.1.4.1.55555.1=tstRid=Test registered id")},
         {"8:1.3.6.1.4.1.55555.1"}},
        {"registeredID again", {entry("8", "", "1.3.6.1.4.1.55555.1=tstRid=Test registered id")},
         {"8:1.3.6.1.4.1.55555.1"}},
        {"registeredID not in three parts is skipped", {entry("8", "", "1.3.6.1.4.1.55555.2")}, {}},
        {"x400Address and ediPartyName are skipped", {entry("3", "a"), entry("5", "b")}, {}},
        {"other extensions are skipped", {{"keyUsage", "2", "", "a.example", {}}}, {}},
        {"list order is kept",
         {entry("2", "b.example"), entry("1", "c@d.example"), entry("7", "192.168.0.1")},
         {"2:b.example", "1:c@d.example", "7:c0a80001"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each list goes in as the alternative names, with an empty subject list, through the list
        // overload.
        const CsrWithSignature result = store.generateCsr(u"k", {}, c.entries, keyBits);
        expectSignedByItsOwnKey(result.request.get());
        // An all-skipped list still gives the (empty) extension, before key usage.
        EXPECT_EQ(extensionNames(result.request.get()), (std::vector<std::string>{"subjectAltName", "!keyUsage"}));
        // Skipped entries leave no trace, and kept ones keep their list order, as the last case
        // shows.
        EXPECT_EQ(altNames(result.request.get()), c.expected);
    }
}

// Outside input: the check costs no more than a mailbox may be long, and
// anything longer is no address.
TEST(EmailAddress, LongestMailboxAndBeyond)
{
    const std::string domain = "@example.com";
    // 254 characters in all: 242 letters plus the 12 of the domain. The next case adds one letter
    // to make 255, which fails.
    const std::string longest = std::string(254 - domain.size(), 'a') + domain;
    // A quoted local part of 250 x's makes 256 characters and fails, while 248 makes 254 and
    // passes. The long-domain case totals 255.
    const struct {
        std::string value;
        bool address;
    } cases[] = {
        {longest, true},
        {"a" + longest, false},
        {"\"" + std::string(250, 'x') + "\"@a.b", false},
        {"\"" + std::string(248, 'x') + "\"@a.b", true},
        {"a@" + std::string(251, 'b') + ".c", false},
        {std::string(50000, 'a') + domain, false},
        {"\"" + std::string(50000, 'x') + "\"" + domain, false},
        {"a@" + std::string(50000, 'b') + ".com", false},
    };
    // On failure, the message shows only the length, not the long value.
    for (const auto& c : cases)
        EXPECT_EQ(isEmailAddress(c.value), c.address) << c.value.size();
}

// The tagged content of an address literal, where a back slash is both a
// character and a quoted pair: checked against the two-alternative form for
// every short content over the characters that matter, and at once on the
// runs that make a backtracking matcher take exponential time.
TEST(EmailAddress, TaggedLiteralContentIsCheckedInLinearTime)
{
    // The reference form: each content character is either one allowed character or a backslash
    // followed by one. std::regex backtracks, so it is used only on short inputs.
    const std::regex twoAlternatives(
        R"re(a@\[1\.1\.1\.t:(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x5a\x53-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+\])re");
    // Six characters: backslash, space, tab, closing bracket, a letter and \x01, with the length
    // given explicitly.
    const std::string alphabet = std::string("\\ \t]a\x01", 6);
    std::vector<std::string> contents{""};
    // Breadth-first: each pass appends every alphabet character to each string of the previous
    // length, the slice [first, last). Lengths 0 to 5 give 1+6+36+216+1296+7776 = 9331 contents.
    for (std::size_t length = 1, first = 0; length <= 5; ++length) {
        const std::size_t last = contents.size();
        for (std::size_t i = first; i < last; ++i)
            for (const char c : alphabet)
                contents.push_back(contents[i] + c);
        first = last;
    }
    for (const std::string& content : contents) {
        const std::string value = "a@[1.1.1.t:" + content + "]";
        // ASSERT stops at the first disagreement and prints the offending value escaped.
        ASSERT_EQ(isEmailAddress(value), std::regex_match(value, twoAlternatives)) << testing::PrintToString(value);
    }

    // Each "\a" can be read as a quoted pair or as two single characters, so a backtracking
    // matcher has 2^120 ways to split the 120 pairs before it can reject.
    std::string slow = "a@[1.1.1.a:";
    for (int i = 0; i < 120; ++i)
        slow += "\\a";
    // Without a closing bracket the value must be rejected, and with one it must be accepted, both
    // without that search.
    EXPECT_FALSE(isEmailAddress(slow + "\x01"));
    EXPECT_TRUE(isEmailAddress(slow + "]"));
}

TEST(RequestBuilder, AlternativeNamesThatCannotBeBuiltFail)
{
    FileRepository store;
    const struct {
        AltNameEntry entry;
        std::string text;
    } cases[] = {
        {entry("9", "x"), "Error - Generation key fail - Error creating X509_EXTENSION - default case"},
        {entry("-1", "x"), "Error - Generation key fail - Error creating X509_EXTENSION - default case"},
        {entry("0", "x", "not an oid"), "Error - Generation key fail - Error creating X509_EXTENSION - otherName"},
        {entry("8", "", "not an oid=nao=Nao"),
         "Error - Generation key fail - Error creating X509_EXTENSION - registeredID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            // One failing entry makes the whole call throw KeyGenerationException, whose text
            // names the branch for that kind. Kinds 9 and -1 both reach the default case.
            store.generateCsr(u"k", {}, {c.entry}, keyBits);
            ADD_FAILURE() << "no failure";
        } catch (const KeyGenerationException& e) {
            EXPECT_EQ(e.what(), c.text);
        }
    }
    // An IPv4 octet above 255 fails differently, with boost::system::system_error instead of
    // KeyGenerationException.
    EXPECT_THROW(store.generateCsr(u"k", {}, {entry("7", "10.0.0.300")}, keyBits), boost::system::system_error);
}

} // namespace
