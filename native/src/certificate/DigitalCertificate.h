#pragma once

// The library's certificate value and the small helpers on names and byte
// texts that the stores share.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/Bytes.h"
#include "core/OpenSsl.h"

namespace talvor::sign {

using Asn1ObjectPtr = OpenSslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;
using BasicConstraintsPtr = OpenSslPtr<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>;
using GeneralNamesPtr = OpenSslPtr<GENERAL_NAMES, GENERAL_NAMES_free>;

// One attribute of a distinguished name, in the order the name holds it.
struct NameEntry {
    std::string oid;   // dotted number, never a short or long name
    std::string value; // the string's raw bytes in its own encoding, cut at the first zero byte

    bool operator==(const NameEntry&) const = default;
};

struct CertificateName {
    std::vector<NameEntry> entries;
    Bytes der;
};

// A copyable handle over one parsed X.509 certificate; copies share it and
// nothing changes it after construction.
class DigitalCertificate {
public:
    // PEM, then raw DER, then Base64 of DER. A text that is none of them fails
    // with std::invalid_argument; a Base64 text the decoder cannot read fails
    // with the decoder's dataflow_exception.
    explicit DigitalCertificate(const std::string& text);

    // One DER certificate, as the stores read it. Bytes that are not a
    // certificate fail here with std::invalid_argument, so no handle is ever
    // without a certificate.
    DigitalCertificate(const unsigned char* der, std::int32_t length);

    // Takes ownership of a parsed certificate; pass a duplicate to keep yours.
    explicit DigitalCertificate(X509Ptr certificate);

    // SHA-1 of the DER certificate as a byte text; empty when it cannot be computed.
    std::string sha1Fingerprint() const;
    Bytes encoded() const;
    Bytes subjectDer() const;
    // The first commonName of the subject; SignBaseException "Name Entry Not Found" without one.
    std::string commonName() const;
    // The same entry as UTF-8 text whatever its string type; a value OpenSSL
    // cannot convert gives its bytes read as ISO-8859-1.
    std::string commonNameUtf8() const;
    // `hexText` of the serial number.
    std::string serialNumber() const;
    CertificateName subjectName() const;
    CertificateName issuerName() const;

    // True only for a certificate that is not a CA (`isCa`), that carries no
    // basicConstraints and whose issuer name has the entries of its subject
    // name. The signature is not checked.
    bool isSelfSigned() const;

    // OpenSSL's CA test (X509_check_ca) read from the extensions themselves:
    // OpenSSL 3 answers "no" for every certificate with one undecodable
    // extension, which would drop a CA from its chain. A keyUsage without
    // keyCertSign says no; else basicConstraints decides; else a version-1
    // self-signed root, a keyUsage, or a Netscape CA type says yes.
    bool isCa() const;

    // The keyUsage bits as OpenSSL numbers them (first content byte in bits 0
    // to 7, second in 8 to 15); none when the extension is absent or undecodable.
    std::optional<std::uint32_t> keyUsage() const;

    // The first extension of that kind, decoded; none when absent or undecodable.
    BasicConstraintsPtr basicConstraints() const;
    GeneralNamesPtr subjectAltNames() const;

    // The parsed certificate, for OpenSSL calls; owned by the handle.
    X509* x509() const;

private:
    DigitalCertificate(X509Ptr certificate, const std::string& text);

    struct DigitalCertificateImpl;
    std::shared_ptr<DigitalCertificateImpl> impl_;
};

// The value bytes of the certificate's first extension of that kind, or none.
ASN1_OCTET_STRING* firstExtensionValue(const X509* certificate, int nid);

// The first extension of that kind decoded with `Decode`; none when it is
// absent or its bytes do not decode.
template <class Result, auto Decode>
Result decodeFirstExtension(const X509* certificate, int nid)
{
    const ASN1_OCTET_STRING* value = firstExtensionValue(certificate, nid);
    if (value == nullptr)
        return nullptr;
    const unsigned char* cursor = ASN1_STRING_get0_data(value);
    Result decoded(Decode(nullptr, &cursor, ASN1_STRING_length(value)));
    if (!decoded)
        ERR_clear_error();
    return decoded;
}

std::vector<NameEntry> nameEntries(const X509_NAME* name);
CertificateName certificateName(const X509_NAME* name);

// A name's string value as UTF-8, read by its string type (TeletexString as
// ISO-8859-1, BMPString, UniversalString, UTF8String, ...); a value that does
// not convert gives its bytes, up to the first zero byte, read as ISO-8859-1.
std::string utf8Text(const ASN1_STRING* value);

// Same entries regardless of order, compared byte-wise.
bool sameNameEntries(const std::vector<NameEntry>& a, const std::vector<NameEntry>& b);

// Appends the name in slash form, "/CN=Ana/O=Org".
std::ostream& printName(std::ostream& out, const std::vector<NameEntry>& entries);

// Every byte of the string as two lower-case hex digits, pairs separated by one blank.
std::string hexText(const ASN1_STRING* string);

// A fingerprint or serial text typed as "AB:CD:EF" or "abcdef" brought into
// the form of `hexText`, "ab cd ef".
std::string normalizeText(std::string text);

} // namespace talvor::sign
