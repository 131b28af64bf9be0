/*
 * Holds one parsed OpenSSL X509 in a copyable handle whose copies share it, and reads names, key
 * usage, CA status and byte texts from it. Each constructor throws rather than build a handle
 * without a certificate. The text constructor tries PEM, then raw DER, then Base64 of DER, and it
 * clears OpenSSL's error queue on both success and failure, so failed attempts are never reported
 * by a later call. The extension readers go through firstExtensionValue and decodeFirstExtension
 * instead of OpenSSL's cached extension data, so an extension that does not decode affects only
 * its own reader.
 */
#include "certificate/DigitalCertificate.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include "core/Base64.h"
#include "core/SignExceptions.h"
#include "core/TextConversion.h"

namespace talvor::sign {

namespace {

using BitStringPtr = OpenSslPtr<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;

// Callers compare the failure text byte for byte: its accented letters stand
// as U+FFFD.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

std::invalid_argument unreadableText(const std::string& text)
{
    // The given text appears unchanged between the brackets, and kReplacement stands in for each
    // accented letter.
    return std::invalid_argument("Base64 passado [" + text + "] n" + kReplacement + "o " + kReplacement + " v" +
                                 kReplacement + "lido");
}

std::string hexBytes(const unsigned char* bytes, size_t length)
{
    // Two digits per byte, with a blank between pairs: the bytes {0xAB, 0x01} give "ab 01".
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // The reservation of three characters per byte is one more than the text needs.
    text.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        if (i != 0)
            text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

X509Ptr parseDer(const unsigned char* der, long length)
{
    // d2i_X509 moves the pointer it is given past what it read, so it gets a copy and the caller's
    // pointer stays put.
    const unsigned char* cursor = der;
    return X509Ptr(d2i_X509(nullptr, &cursor, length));
}

X509Ptr parseText(const std::string& text)
{
    const BioPtr bio(BIO_new(BIO_s_mem()));
    // BIO_puts copies only up to the first zero byte, but the raw DER attempt below gets the whole
    // string, zero bytes included.
    if (bio && BIO_puts(bio.get(), text.c_str()) >= 0) {
        if (X509Ptr pem{PEM_read_bio_X509(bio.get(), nullptr, refusePassphrase, nullptr)})
            return pem;
    }
    if (X509Ptr der = parseDer(reinterpret_cast<const unsigned char*>(text.data()), static_cast<long>(text.size())))
        return der;
    // Base64 is tried last; an exception from the decoder propagates through parseTextQuietly,
    // which clears the error queue first.
    const Bytes decoded = decodeBase64(text);
    return parseDer(decoded.data(), static_cast<long>(decoded.size()));
}

// The failed readings queue errors; a later failure elsewhere must not report them.
X509Ptr parseTextQuietly(const std::string& text)
{
    ensureOpenSsl();
    try {
        X509Ptr certificate = parseText(text);
        ERR_clear_error();
        return certificate;
    } catch (...) {
        ERR_clear_error();
        throw;
    }
}

} // namespace

struct DigitalCertificate::DigitalCertificateImpl {
    X509Ptr certificate;
};

// Parsing happens before the delegation, so a failed parse reaches the private constructor as
// null, and it throws with the original text.
DigitalCertificate::DigitalCertificate(const std::string& text) : DigitalCertificate(parseTextQuietly(text), text)
{
}

DigitalCertificate::DigitalCertificate(const unsigned char* der, std::int32_t length)
{
    ensureOpenSsl();
    // A null pointer or a length of zero or less never reaches the parser.
    X509Ptr certificate = der != nullptr && length > 0 ? parseDer(der, length) : nullptr;
    ERR_clear_error();
    if (!certificate)
        throw std::invalid_argument("The DER bytes are not a certificate");
    impl_ = std::make_shared<DigitalCertificateImpl>(DigitalCertificateImpl{std::move(certificate)});
}

DigitalCertificate::DigitalCertificate(X509Ptr certificate)
{
    if (!certificate)
        throw std::invalid_argument("no certificate");
    impl_ = std::make_shared<DigitalCertificateImpl>(DigitalCertificateImpl{std::move(certificate)});
}

DigitalCertificate::DigitalCertificate(X509Ptr certificate, const std::string& text)
{
    if (!certificate)
        throw unreadableText(text);
    impl_ = std::make_shared<DigitalCertificateImpl>(DigitalCertificateImpl{std::move(certificate)});
}

X509* DigitalCertificate::x509() const
{
    return impl_->certificate.get();
}

std::string DigitalCertificate::sha1Fingerprint() const
{
    ensureOpenSsl();
    // The digest is looked up once per process. When it is unavailable, or the digest fails, the
    // fingerprint is empty.
    static const EVP_MD* const sha1 = EVP_get_digestbyname("sha1");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (sha1 == nullptr || X509_digest(x509(), sha1, digest, &length) != 1) {
        ERR_clear_error();
        return {};
    }
    return hexBytes(digest, length);
}

Bytes DigitalCertificate::encoded() const
{
    // The first call only measures the encoding. The second call writes it and advances `out`,
    // which is why a copy of der.data() is passed.
    const int length = i2d_X509(x509(), nullptr);
    if (length <= 0)
        return {};
    Bytes der(static_cast<size_t>(length), 0);
    unsigned char* out = der.data();
    i2d_X509(x509(), &out);
    return der;
}

CertificateName DigitalCertificate::subjectName() const
{
    return certificateName(X509_get_subject_name(x509()));
}

CertificateName DigitalCertificate::issuerName() const
{
    return certificateName(X509_get_issuer_name(x509()));
}

Bytes DigitalCertificate::subjectDer() const
{
    return subjectName().der;
}

std::string DigitalCertificate::commonName() const
{
    // Entries hold dotted numbers, so each is turned back into a NID for the test; the first
    // commonName wins.
    for (const NameEntry& entry : subjectName().entries) {
        if (OBJ_txt2nid(entry.oid.c_str()) == NID_commonName)
            return entry.value;
    }
    throw SignBaseException("Name Entry Not Found");
}

std::string DigitalCertificate::serialNumber() const
{
    return hexText(X509_get0_serialNumber(x509()));
}

std::string DigitalCertificate::commonNameUtf8() const
{
    // The call throws when there is no commonName. After it, the index search finds the same first
    // commonName, so the index is never negative.
    commonName(); // fails without one
    const X509_NAME* subject = X509_get_subject_name(x509());
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    return utf8Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
}

std::optional<std::uint32_t> DigitalCertificate::keyUsage() const
{
    const auto bits = decodeFirstExtension<BitStringPtr, d2i_ASN1_BIT_STRING>(x509(), NID_key_usage);
    if (!bits)
        return std::nullopt;
    const int length = ASN1_STRING_length(bits.get());
    const unsigned char* data = ASN1_STRING_get0_data(bits.get());
    // Only the first two content bytes count. For the single byte 0x86 the usage is 0x86:
    // digitalSignature (0x80), keyCertSign (0x04) and cRLSign (0x02).
    std::uint32_t usage = length > 0 ? data[0] : 0;
    if (length > 1)
        usage |= static_cast<std::uint32_t>(data[1]) << 8;
    return usage;
}

bool DigitalCertificate::isCa() const
{
    const std::optional<std::uint32_t> usage = keyUsage();
    // A keyUsage without keyCertSign says no even when basicConstraints says CA.
    if (usage && (*usage & KU_KEY_CERT_SIGN) == 0)
        return false;
    // Once basicConstraints is present it alone decides, and a basicConstraints that does not
    // decode says no.
    if (firstExtensionValue(x509(), NID_basic_constraints) != nullptr) {
        const BasicConstraintsPtr constraints = basicConstraints();
        return constraints && constraints->ca != 0;
    }
    // A version-1 certificate has no extensions to spoil OpenSSL's own answer.
    if (X509_get_version(x509()) == X509_VERSION_1)
        return X509_check_ca(x509()) != 0;
    // A keyUsage that reaches here has keyCertSign set and there is no basicConstraints, so the
    // answer is yes.
    if (usage)
        return true;
    const auto netscapeType = decodeFirstExtension<BitStringPtr, d2i_ASN1_BIT_STRING>(x509(), NID_netscape_cert_type);
    // Only the first byte of the Netscape type is tested against the CA bits.
    return netscapeType && ASN1_STRING_length(netscapeType.get()) > 0 &&
           (ASN1_STRING_get0_data(netscapeType.get())[0] & NS_ANY_CA) != 0;
}

bool DigitalCertificate::isSelfSigned() const
{
    if (isCa())
        return false;
    // Any basicConstraints that decodes rules out self-signed here, even one with ca false.
    if (basicConstraints())
        return false;
    return sameNameEntries(issuerName().entries, subjectName().entries);
}

BasicConstraintsPtr DigitalCertificate::basicConstraints() const
{
    return decodeFirstExtension<BasicConstraintsPtr, d2i_BASIC_CONSTRAINTS>(x509(), NID_basic_constraints);
}

GeneralNamesPtr DigitalCertificate::subjectAltNames() const
{
    return decodeFirstExtension<GeneralNamesPtr, d2i_GENERAL_NAMES>(x509(), NID_subject_alt_name);
}

ASN1_OCTET_STRING* firstExtensionValue(const X509* certificate, int nid)
{
    // Extensions are searched in certificate order and are not decoded here, so presence alone is
    // reported.
    const int count = X509_get_ext_count(certificate);
    for (int i = 0; i < count; ++i) {
        X509_EXTENSION* extension = X509_get_ext(certificate, i);
        if (OBJ_obj2nid(X509_EXTENSION_get_object(extension)) == nid)
            return X509_EXTENSION_get_data(extension);
    }
    return nullptr;
}

std::vector<NameEntry> nameEntries(const X509_NAME* name)
{
    std::vector<NameEntry> entries;
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        char oid[256] = {};
        // With the last argument set to 1, the number is always dotted. An identifier longer than
        // 255 characters is cut to fit the buffer.
        OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(entry), 1);
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
        const char* bytes = reinterpret_cast<const char*>(ASN1_STRING_get0_data(data));
        const size_t length = static_cast<size_t>(ASN1_STRING_length(data));
        entries.push_back({oid, std::string(bytes, strnlen(bytes, length))});
    }
    return entries;
}

CertificateName certificateName(const X509_NAME* name)
{
    // der stays empty when the name cannot be encoded.
    CertificateName result{nameEntries(name), {}};
    const int length = i2d_X509_NAME(name, nullptr);
    if (length > 0) {
        result.der.resize(static_cast<size_t>(length));
        unsigned char* out = result.der.data();
        i2d_X509_NAME(name, &out);
    }
    return result;
}

std::string utf8Text(const ASN1_STRING* value)
{
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    // When conversion fails, the error queue is cleared and the raw bytes up to the first zero are
    // taken as ISO-8859-1.
    if (length < 0) {
        ERR_clear_error();
        const char* bytes = reinterpret_cast<const char*>(ASN1_STRING_get0_data(value));
        return latin1ToUtf8(std::string(bytes, strnlen(bytes, static_cast<size_t>(ASN1_STRING_length(value)))));
    }
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

bool sameNameEntries(const std::vector<NameEntry>& a, const std::vector<NameEntry>& b)
{
    // Each entry of b answers for one entry of a only, so [CN=A, CN=A] and
    // [CN=A, O=B] are different names.
    return &a == &b || (a.size() == b.size() && std::is_permutation(a.begin(), a.end(), b.begin()));
}

std::ostream& printName(std::ostream& out, const std::vector<NameEntry>& entries)
{
    for (const NameEntry& entry : entries) {
        const Asn1ObjectPtr object(OBJ_txt2obj(entry.oid.c_str(), 0));
        const int nid = object ? OBJ_obj2nid(object.get()) : NID_undef;
        const char* shortName = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
        std::string label;
        if (shortName != nullptr) {
            label = shortName;
        } else {
            char text[80] = {};
            if (object)
                i2t_ASN1_OBJECT(text, sizeof text, object.get());
            label = text;
        }
        // The value is written as its raw bytes, with no escaping of '/' or '='.
        out << '/' << label << '=' << entry.value;
    }
    // OBJ_txt2obj can queue errors for identifiers it cannot parse, so they are cleared before
    // returning.
    ERR_clear_error();
    return out;
}

std::string hexText(const ASN1_STRING* string)
{
    // A serial with the content bytes 0x01 0x0A gives "01 0a".
    return hexBytes(ASN1_STRING_get0_data(string), static_cast<size_t>(ASN1_STRING_length(string)));
}

std::string normalizeText(std::string text)
{
    // Traced: "AB:CD:EF" loses its separators to become "ABCDEF", and the loop gives "ab cd ef".
    std::erase(text, ' ');
    std::erase(text, ':');
    std::string result;
    result.reserve(text.size() * 3 / 2);
    for (const char c : text) {
        // A blank goes in before every third character, that is, after each pair. An odd count
        // leaves a lone digit at the end: "ABC" gives "ab c".
        if (!result.empty() && result.size() % 3 == 2)
            result += ' ';
        result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

} // namespace talvor::sign
