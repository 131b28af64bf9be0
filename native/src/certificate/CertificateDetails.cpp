/*
 * Builds the texts a person reads about one certificate from its OpenSSL structure. readDetails
 * fills a CertificateDetails from the certificate's own accessors, the subject and issuer names,
 * the validity times, the email, the key usages and the ICP-Brasil data. The local helpers read
 * raw ASN.1 strings and times. displayValue chooses which name entry stands for a name;
 * displayName and displayNameUtf8 share it and differ only in how a string becomes text. Key
 * usages and policies are decoded from the extensions' own bytes through decodeFirstExtension, so
 * an extension that is absent or does not decode adds no entries.
 */
#include "certificate/CertificateDetails.h"

#include <cctype>
#include <cstring>
#include <utility>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/numeric/conversion/cast.hpp>
#include <openssl/objects.h>

#include "certificate/OidNames.h"
#include "certificate/TimeText.h"

namespace talvor::sign {

namespace {

using ExtendedKeyUsagePtr = OpenSslPtr<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>;
using CertificatePoliciesPtr = OpenSslPtr<CERTIFICATEPOLICIES, CERTIFICATEPOLICIES_free>;

// The string's bytes up to its first zero byte.
std::string stringData(const ASN1_STRING* string)
{
    const char* bytes = reinterpret_cast<const char*>(ASN1_STRING_get0_data(string));
    // strnlen is bounded by the ASN.1 length, so a value with no zero byte is read only within its
    // length, and an inner zero ends it: the bytes "ab\0c" give "ab".
    return std::string(bytes, strnlen(bytes, static_cast<size_t>(ASN1_STRING_length(string))));
}

std::string nameText(X509_NAME* name, int nid)
{
    // The zero-filled buffer gives an empty text when the name has no entry of that kind; only the
    // first such entry is read.
    char text[256] = {};
    X509_NAME_get_text_by_NID(name, nid, text, sizeof text);
    return text;
}

boost::posix_time::ptime readTime(const ASN1_TIME* time)
{
    const std::string text = stringData(time);
    // GeneralizedTime has a four-digit year, so 15 characters, as in "20240131120000Z".
    if (text.size() == 15)
        return parseTime(text, "%Y%m%d%H%M%SZ");
    // UTCTime: years 50 to 99 are 1950 to 1999 (RFC 5280), which the
    // two-digit format would read as 2050 to 2099.
    if (text.size() == 13 && std::isdigit(static_cast<unsigned char>(text[0])) &&
        std::isdigit(static_cast<unsigned char>(text[1])))
        return parseTime((text[0] >= '5' ? "19" : "20") + text, "%Y%m%d%H%M%SZ");
    // Any other length, or a UTCTime whose first two characters are not digits, is left to the
    // two-digit-year format.
    return parseTime(text, "%y%m%d%H%M%SZ");
}

// The version field plus one; the largest field value must not overflow.
std::string versionText(const X509* certificate)
{
    const long version = X509_get_version(certificate);
    // A negative field keeps its sign through the signed addition; any other value is added as
    // unsigned long, so even LONG_MAX gives its successor. The field is 0 for version 1 and 2 for
    // version 3, giving "1" and "3".
    if (version < 0)
        return std::to_string(version + 1);
    return std::to_string(static_cast<unsigned long>(version) + 1);
}

std::string emailOf(const DigitalCertificate& certificate)
{
    // The first rfc822Name among the subjectAltNames wins. Without one, the first emailAddress
    // entry of the subject is used, and without that the text is empty.
    if (const GeneralNamesPtr names = certificate.subjectAltNames()) {
        for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
            if (name->type == GEN_EMAIL)
                return stringData(name->d.rfc822Name);
        }
    }
    const X509_NAME* subject = X509_get_subject_name(certificate.x509());
    const int index = X509_NAME_get_index_by_NID(subject, NID_pkcs9_emailAddress, -1);
    if (index < 0)
        return {};
    return stringData(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
}

// The value a person reads a name by: the last commonName, else the last
// organizationalUnitName, else the last organizationName, each when its
// `text` is not empty.
const ASN1_STRING* displayValue(const X509_NAME* name, std::string (*text)(const ASN1_STRING*))
{
    // Each matching entry overwrites the one before, so the last entry of each kind is kept.
    const ASN1_STRING *common = nullptr, *unit = nullptr, *organisation = nullptr;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        switch (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry))) {
        case NID_commonName: common = X509_NAME_ENTRY_get_data(entry); break;
        case NID_organizationalUnitName: unit = X509_NAME_ENTRY_get_data(entry); break;
        case NID_organizationName: organisation = X509_NAME_ENTRY_get_data(entry); break;
        default: break;
        }
    }
    // A commonName or unit whose text is empty is skipped: for CN=A, OU=B, CN="", the last
    // commonName gives no text, so OU=B is returned.
    for (const ASN1_STRING* value : {common, unit})
        if (value != nullptr && !text(value).empty())
            return value;
    // The organisation is returned as it was found, and it is null when the name has none.
    return organisation;
}

} // namespace

DateTimePeriod::DateTimePeriod(boost::posix_time::ptime begin, boost::posix_time::ptime end)
    : impl_(std::make_shared<const DateTimePeriodImpl>(DateTimePeriodImpl{begin, end}))
{
}

CertificateDetails::CertificateDetails()
    : validity(boost::posix_time::second_clock::local_time(), boost::posix_time::second_clock::local_time())
{
}

std::unique_ptr<CertificateDetails> readDetails(const DigitalCertificate& certificate)
{
    X509* x509 = certificate.x509();
    auto details = std::make_unique<CertificateDetails>();
    details->serialNumber = certificate.serialNumber();
    details->fingerprint = certificate.sha1Fingerprint();
    for (const std::string& oid : policyOids(certificate))
        details->policyNames.push_back(oidName(oid));
    details->subjectDisplay = displayName(X509_get_subject_name(x509));
    details->issuerDisplay = displayName(X509_get_issuer_name(x509));

    X509_NAME* issuer = X509_get_issuer_name(x509);
    // Each part is empty when the issuer has no such entry, as in "CN=Root, OU=, O=Org".
    details->issuerSummary = "CN=" + nameText(issuer, NID_commonName) + ", " +
                             "OU=" + nameText(issuer, NID_organizationalUnitName) + ", " +
                             "O=" + nameText(issuer, NID_organizationName);
    details->version = versionText(x509);
    details->validity = DateTimePeriod(readTime(X509_get0_notBefore(x509)), readTime(X509_get0_notAfter(x509)));
    details->email = emailOf(certificate);
    details->keyUsage = keyUsageNames(certificate);

    IcpBrasilData icp = readIcpBrasilData(certificate);
    details->icpData = std::move(icp.data);
    details->icpKind = icp.kind;
    return details;
}

std::vector<std::string> keyUsageNames(const DigitalCertificate& certificate)
{
    // The order of this table fixes the order of the names. The masks follow keyUsage's numbering:
    // a usage of 0xC0 gives "Digital Signature" and then "Non-Repudiation".
    static constexpr std::pair<std::uint32_t, const char*> bits[] = {
        {KU_DIGITAL_SIGNATURE, "Digital Signature"}, {KU_NON_REPUDIATION, "Non-Repudiation"},
        {KU_KEY_ENCIPHERMENT, "Key Encipherment"},   {KU_DATA_ENCIPHERMENT, "Data Encipherment"},
        {KU_KEY_AGREEMENT, "Key Agreement"},         {KU_KEY_CERT_SIGN, "Key Cert Sign"},
        {KU_CRL_SIGN, "Key CRL Sign"},               {KU_ENCIPHER_ONLY, "Key Encipher Only"},
        {KU_DECIPHER_ONLY, "Key Decipher Only"},
    };
    X509* x509 = certificate.x509();
    std::vector<std::string> names;
    // Read from the extension itself: OpenSSL's cached usage is empty for a
    // certificate with any undecodable extension.
    if (const std::optional<std::uint32_t> usage = certificate.keyUsage()) {
        for (const auto& [mask, name] : bits) {
            if ((*usage & mask) != 0)
                names.emplace_back(name);
        }
    }
    // Extended key usages follow the bits, each given as its long name or its dotted number.
    if (const auto purposes = decodeFirstExtension<ExtendedKeyUsagePtr, d2i_EXTENDED_KEY_USAGE>(x509, NID_ext_key_usage)) {
        for (int i = 0; i < sk_ASN1_OBJECT_num(purposes.get()); ++i)
            names.push_back(objectText(sk_ASN1_OBJECT_value(purposes.get(), i)));
    }
    return names;
}

std::vector<std::string> policyOids(const DigitalCertificate& certificate)
{
    std::vector<std::string> oids;
    // Only the first certificatePolicies extension is read; only each policy's identifier is
    // taken, and its qualifiers are ignored.
    if (const auto policies = decodeFirstExtension<CertificatePoliciesPtr, d2i_CERTIFICATEPOLICIES>(
            certificate.x509(), NID_certificate_policies)) {
        for (int i = 0; i < sk_POLICYINFO_num(policies.get()); ++i)
            oids.push_back(objectText(sk_POLICYINFO_value(policies.get(), i)->policyid));
    }
    return oids;
}

std::string displayName(const X509_NAME* name)
{
    const ASN1_STRING* value = displayValue(name, stringData);
    return value != nullptr ? stringData(value) : std::string();
}

std::string displayNameUtf8(const X509_NAME* name)
{
    // utf8Text both chooses the entry, through its empty test, and gives the returned text.
    const ASN1_STRING* value = displayValue(name, utf8Text);
    return value != nullptr ? utf8Text(value) : std::string();
}

std::string objectText(const ASN1_OBJECT* object)
{
    // A call with no buffer returns the text's length, and numeric_cast throws when length plus
    // one does not fit an int.
    const int length = OBJ_obj2txt(nullptr, 0, object, 0);
    const int size = boost::numeric_cast<int>(static_cast<long long>(length) + 1);
    // std::max keeps a buffer of at least one byte. When OBJ_obj2txt fails with -1, size is 0,
    // nothing is written, and the text becomes empty.
    std::string text(static_cast<size_t>(std::max(size, 1)), '\0');
    OBJ_obj2txt(text.data(), size, object, 0);
    // This drops the terminating zero byte and anything after it.
    text.resize(strlen(text.c_str()));
    return text;
}

} // namespace talvor::sign
