/*
 * Builds RSA keys and X.509 certificates for tests with OpenSSL, and turns every failed call into
 * a std::runtime_error prefixed "TestPki". issueCertificate does the work: it sets version,
 * serial, names, validity and public key. For version 3 it then adds the configuration-syntax
 * extensions, certificatePolicies, subjectAltName and an optional undecodable extension, and it
 * signs last with SHA-256. makeRoot, makeIntermediate and makeEndEntity only fill
 * CertificateOptions before calling it, while the serializers and olderEdition work on finished
 * certificates.
 */
#include "support/TestPki.h"

#include <map>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "certificate/DigitalCertificate.h"
#include "core/Base64.h"

namespace testsupport {

using talvor::sign::BignumPtr;
using talvor::sign::BioPtr;
using talvor::sign::Asn1ObjectPtr;
using talvor::sign::Bytes;
using talvor::sign::GeneralNamesPtr;
using talvor::sign::OpenSslPtr;

namespace {

// Each message reads "TestPki: <what>: " followed by the text takeOpenSslError gives, with "no
// OpenSSL error" passed as its fallback.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error("TestPki: " + what + ": " + talvor::sign::takeOpenSslError("no OpenSSL error"));
}

// OpenSSL reports success as 1 and failure as 0 or a negative value, so anything at or below zero
// fails; pointer results arrive as a comparison worth 1 or 0.
void check(int result, const char* what)
{
    if (result <= 0)
        fail(what);
}

using Asn1StringPtr = OpenSslPtr<ASN1_STRING, ASN1_STRING_free>;
using Asn1TypePtr = OpenSslPtr<ASN1_TYPE, ASN1_TYPE_free>;
using GeneralNamePtr = OpenSslPtr<GENERAL_NAME, GENERAL_NAME_free>;
using ExtensionPtr = OpenSslPtr<X509_EXTENSION, X509_EXTENSION_free>;

// Each field is appended at position -1, so the vector's order is the name's order:
// {{"C","BR"},{"CN","Teste"}} gives C first, then CN.
void setName(X509_NAME* name, const std::vector<NameField>& fields)
{
    for (const NameField& field : fields) {
        check(X509_NAME_add_entry_by_txt(name, field.field.c_str(), field.type,
                                         reinterpret_cast<const unsigned char*>(field.value.data()),
                                         static_cast<int>(field.value.size()), -1, 0),
              "name entry");
    }
}

// Empty text means now plus defaultDays whole days, so -1 gives a day ago and 365 a year ahead;
// other text must parse as ASN.1 time or fail throws.
void setTime(ASN1_TIME* time, const std::string& text, long defaultDays)
{
    if (text.empty()) {
        if (X509_time_adj_ex(time, static_cast<int>(defaultDays), 0, nullptr) == nullptr)
            fail("validity");
    } else {
        check(ASN1_TIME_set_string(time, text.c_str()), "validity text");
    }
}

void addConfExtension(X509* certificate, X509V3_CTX* context, int nid, const std::string& value)
{
    if (value.empty())
        return;
    // A value OpenSSL cannot parse yields null, and the message then names that value.
    const ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str()));
    if (!extension)
        fail("extension " + value);
    check(X509_add_ext(certificate, extension.get(), -1), "add extension");
}

Asn1StringPtr stringOf(int type, const std::string& value)
{
    Asn1StringPtr string(ASN1_STRING_type_new(type));
    if (!string)
        fail("string");
    check(ASN1_STRING_set(string.get(), value.data(), static_cast<int>(value.size())), "string value");
    return string;
}

// Takes ownership of name and releases it only after the stack accepted it, so on failure the
// parameter still frees it while fail's exception unwinds.
void pushName(GENERAL_NAMES* names, GeneralNamePtr name)
{
    if (!name || sk_GENERAL_NAME_push(names, name.get()) == 0)
        fail("general name");
    name.release();
}

void addPolicies(X509* certificate, const std::vector<std::string>& oids)
{
    if (oids.empty())
        return;
    using PoliciesPtr = OpenSslPtr<CERTIFICATEPOLICIES, CERTIFICATEPOLICIES_free>;
    // Each policy is pushed before its identifier is set, so the stack frees it if a later step
    // throws.
    const PoliciesPtr policies(sk_POLICYINFO_new_null());
    for (const std::string& oid : oids) {
        POLICYINFO* policy = POLICYINFO_new();
        if (policy == nullptr || sk_POLICYINFO_push(policies.get(), policy) == 0) {
            POLICYINFO_free(policy);
            fail("policy");
        }
        ASN1_OBJECT_free(policy->policyid);
        policy->policyid = OBJ_txt2obj(oid.c_str(), 1);
        if (policy->policyid == nullptr)
            fail("policy " + oid);
    }
    check(X509_add1_ext_i2d(certificate, NID_certificate_policies, policies.get(), 0, X509V3_ADD_DEFAULT),
          "certificatePolicies");
}

void addAltNames(X509* certificate, const CertificateOptions& options)
{
    if (options.otherNames.empty() && options.emails.empty() && options.dnsNames.empty() && options.ipAddresses.empty())
        return;
    const GeneralNamesPtr names(sk_GENERAL_NAME_new_null());
    for (const OtherNameField& other : options.otherNames) {
        Asn1ObjectPtr oid(OBJ_txt2obj(other.oid.c_str(), 1));
        Asn1TypePtr value(ASN1_TYPE_new());
        if (!oid || !value)
            fail("otherName");
        ASN1_TYPE_set(value.get(), other.type, stringOf(other.type, other.value).release());
        GeneralNamePtr name(GENERAL_NAME_new());
        // On success the name owns oid and value, so both are released only after the check
        // passes.
        check(GENERAL_NAME_set0_othername(name.get(), oid.get(), value.get()), "otherName");
        oid.release();
        value.release();
        pushName(names.get(), std::move(name));
    }
    auto addString = [&](int kind, const std::string& text) {
        GeneralNamePtr name(GENERAL_NAME_new());
        GENERAL_NAME_set0_value(name.get(), kind, stringOf(V_ASN1_IA5STRING, text).release());
        pushName(names.get(), std::move(name));
    };
    for (const std::string& email : options.emails)
        addString(GEN_EMAIL, email);
    for (const std::string& dns : options.dnsNames)
        addString(GEN_DNS, dns);
    for (const std::string& address : options.ipAddresses) {
        Asn1StringPtr octets(a2i_IPADDRESS(address.c_str()));
        if (!octets)
            fail("IP address " + address);
        GeneralNamePtr name(GENERAL_NAME_new());
        GENERAL_NAME_set0_value(name.get(), GEN_IPADD, octets.release());
        pushName(names.get(), std::move(name));
    }
    check(X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT), "subjectAltName");
}

} // namespace

EvpPkeyPtr makeRsaKey(int bits)
{
    EvpPkeyPtr key(EVP_RSA_gen(static_cast<unsigned int>(bits)));
    if (!key)
        fail("RSA key");
    return key;
}

talvor::sign::Bytes rsaNumber(EVP_PKEY* key, const char* name)
{
    // EVP_PKEY_get_bn_param allocates the BIGNUM it returns, so BignumPtr frees it after the bytes
    // are copied.
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1)
        fail(name);
    const talvor::sign::BignumPtr owned(number);
    // BN_num_bytes gives the shortest big-endian length with no sign byte: the exponent 65537
    // comes out as the three bytes 01 00 01.
    talvor::sign::Bytes bytes(static_cast<size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    return bytes;
}

EVP_PKEY* sharedRsaKey(int slot)
{
    // operator[] inserts an empty pointer for a new slot, so only the first call per slot
    // generates a key and later calls return the same pointer.
    static std::map<int, EvpPkeyPtr> keys;
    EvpPkeyPtr& key = keys[slot];
    if (!key)
        key = makeRsaKey(2048);
    return key.get();
}

X509Ptr issueCertificate(const CertificateOptions& options, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey)
{
    X509Ptr certificate(X509_new());
    if (!certificate)
        fail("X509_new");
    X509* cert = certificate.get();
    // version1 writes the value 0 (version 1) and otherwise 2 (version 3); a non-negative
    // versionField then overwrites that with its raw value.
    check(X509_set_version(cert, options.version1 ? X509_VERSION_1 : X509_VERSION_3), "version");
    if (options.versionField >= 0)
        check(X509_set_version(cert, options.versionField), "version");

    BIGNUM* serialNumber = nullptr;
    // BN_hex2bn returns how many characters it read and 0 for text that is not hex; a leading "-"
    // makes the serial negative, so "-05" gives -5.
    check(BN_hex2bn(&serialNumber, options.serialHex.c_str()), "serial");
    const BignumPtr serial(serialNumber);
    check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr, "serial");

    setName(X509_get_subject_name(cert), options.subject);
    // Without an issuer, the issuer name is copied from the subject just set, which makes the
    // certificate self-issued, so setName must run first.
    check(X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : X509_get_subject_name(cert)),
          "issuer");
    setTime(X509_getm_notBefore(cert), options.notBefore, -1);
    setTime(X509_getm_notAfter(cert), options.notAfter, 365);
    check(X509_set_pubkey(cert, key), "public key");

    if (!options.version1) {
        X509V3_CTX context;
        X509V3_set_ctx(&context, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
        addConfExtension(cert, &context, NID_basic_constraints, options.basicConstraints);
        addConfExtension(cert, &context, NID_key_usage, options.keyUsage);
        addConfExtension(cert, &context, NID_ext_key_usage, options.extendedKeyUsage);
        addPolicies(cert, options.certificatePolicies);
        addAltNames(cert, options);
        if (options.undecodableExtension != NID_undef) {
            // A SEQUENCE whose announced length runs past its end.
            static const unsigned char truncated[] = {0x30, 0x05, 0x06, 0x01};
            const Asn1StringPtr value(ASN1_OCTET_STRING_new());
            check(value && ASN1_OCTET_STRING_set(value.get(), truncated, sizeof truncated), "extension value");
            // X509_EXTENSION_create_by_NID stores the octets without parsing them, so the
            // extension goes in even though its value does not decode.
            check(X509_add_ext(cert, ExtensionPtr(X509_EXTENSION_create_by_NID(
                                         nullptr, options.undecodableExtension, 0, value.get())).get(), -1),
                  "undecodable extension");
        }
    }

    // Signing comes after every field is set because the signature covers them; without issuerKey
    // the certificate signs itself with key.
    check(X509_sign(cert, issuerKey != nullptr ? issuerKey : key, EVP_sha256()), "sign");
    return certificate;
}

X509Ptr makeRoot(EVP_PKEY* key, const std::string& commonName)
{
    CertificateOptions options;
    options.subject = {{"C", "BR"}, {"O", "PKI de Teste"}, {"CN", commonName}};
    options.basicConstraints = "critical,CA:TRUE";
    options.keyUsage = "critical,keyCertSign,cRLSign";
    return issueCertificate(options, key);
}

X509Ptr makeIntermediate(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, const std::string& commonName)
{
    CertificateOptions options;
    options.subject = {{"C", "BR"}, {"O", "PKI de Teste"}, {"CN", commonName}};
    options.serialHex = "02";
    options.basicConstraints = "critical,CA:TRUE,pathlen:0";
    options.keyUsage = "critical,keyCertSign,cRLSign";
    return issueCertificate(options, key, issuer, issuerKey);
}

X509Ptr makeEndEntity(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, CertificateOptions options)
{
    if (!options.version1) {
        if (options.basicConstraints.empty())
            options.basicConstraints = "critical,CA:FALSE";
        if (options.keyUsage.empty())
            options.keyUsage = "critical,digitalSignature,keyEncipherment";
    }
    return issueCertificate(options, key, issuer, issuerKey);
}

std::string toPem(X509* certificate)
{
    const BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), certificate), "PEM");
    char* data = nullptr;
    // The pointer refers into the memory BIO's own buffer, so the bytes are copied into the string
    // before bio is freed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

Bytes toDer(X509* certificate)
{
    unsigned char* data = nullptr;
    // With data null, i2d_X509 allocates the buffer and returns its length, or a negative value
    // that check rejects; the copy lets OPENSSL_free release the buffer.
    const int length = i2d_X509(certificate, &data);
    check(length, "DER");
    Bytes der(data, data + length);
    OPENSSL_free(data);
    return der;
}

std::string toBase64(X509* certificate)
{
    return talvor::sign::encodeBase64(toDer(certificate));
}

X509Ptr olderEdition(X509* certificate, EVP_PKEY* issuerKey, const std::string& notBefore)
{
    // The copy keeps subject, issuer, serial, key, extensions and notAfter. Only notBefore
    // changes, which leaves the old signature invalid, so the certificate is signed again.
    X509Ptr older = duplicate(certificate);
    setTime(X509_getm_notBefore(older.get()), notBefore, -1);
    check(X509_sign(older.get(), issuerKey, EVP_sha256()) > 0, "signature");
    return older;
}

X509Ptr duplicate(X509* certificate)
{
    return X509Ptr(X509_dup(certificate));
}

} // namespace testsupport
