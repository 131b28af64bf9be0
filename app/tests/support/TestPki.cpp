/*
 * Builds keys, requests and certificates in memory with OpenSSL for tests, and reads subjects and
 * alternative names back out of PEM certificates as flat text. Each OpenSSL object is held by a
 * unique_ptr with its free function, so a thrown std::runtime_error leaves none behind. A root
 * from rootCaIdentity can be passed as the issuer of tlsIdentity, which then signs with the root's
 * key and links to it by key identifier; without an issuer the server certificate signs itself.
 * Each certificate gets a fresh 2048-bit RSA key and a serial from one process-wide counter.
 */
#include "support/TestPki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <openssl/x509v3.h>

#include <QStringList>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <utility>

namespace {

// Parses the first PEM certificate in pem through a read-only memory BIO over the array's own
// bytes. An encrypted block or a block that is not a certificate throws.
std::unique_ptr<X509, void (*)(X509*)> readCertificate(const QByteArray& pem)
{
    std::unique_ptr<BIO, void (*)(BIO*)> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())), BIO_free_all);
    std::unique_ptr<X509, void (*)(X509*)> certificate(PEM_read_bio_X509(bio.get(), nullptr, refusePassphrase, nullptr), X509_free);
    if (!certificate)
        throw std::runtime_error("not a PEM certificate");
    return certificate;
}

QString asText(const ASN1_STRING* value)
{
    // Takes the raw bytes with their stored length as UTF-8, whatever the ASN.1 string type.
    return QString::fromUtf8(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), ASN1_STRING_length(value));
}

} // namespace

int refusePassphrase(char*, int, int, void*)
{
    return -1;
}

QString subjectText(const QByteArray& certificatePem)
{
    const auto certificate = readCertificate(certificatePem);
    const X509_NAME* name = X509_get_subject_name(certificate.get());
    QStringList entries;
    // Entries come in the name's stored order, keyed by OpenSSL's short names. Values are joined
    // without escaping, so the subject requestPem makes reads "C=BR,CN=cn".
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        entries << QString::fromLatin1(OBJ_nid2sn(nid)) + QLatin1Char('=') + asText(X509_NAME_ENTRY_get_data(entry));
    }
    return entries.join(QLatin1Char(','));
}

QString alternativeNamesText(const QByteArray& certificatePem)
{
    const auto certificate = readCertificate(certificatePem);
    // Null when the certificate has no alternative-name extension, which the loop condition turns
    // into an empty result.
    std::unique_ptr<GENERAL_NAMES, void (*)(GENERAL_NAMES*)> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr)),
        GENERAL_NAMES_free);
    QStringList entries;
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names.get(), i);
        // Only e-mail and otherName entries are listed; DNS, IP and other kinds are skipped.
        if (entry->type == GEN_EMAIL) {
            entries << QStringLiteral("rfc822Name=") + asText(entry->d.rfc822Name);
        } else if (entry->type == GEN_OTHERNAME) {
            char oid[80];
            // The last argument 1 forces the dotted numeric form of the OID instead of a
            // registered name.
            OBJ_obj2txt(oid, sizeof oid, entry->d.otherName->type_id, 1);
            entries << QStringLiteral("otherName=") + QString::fromLatin1(oid) + QLatin1Char(':')
                    + asText(entry->d.otherName->value->value.octet_string);
        }
    }
    return entries.join(QLatin1Char(','));
}

TestKey::TestKey()
    : m_key(EVP_RSA_gen(2048), EVP_PKEY_free)
{
    // Throws when key generation fails, so m_key is never null afterwards.
    if (!m_key)
        throw std::runtime_error("RSA key generation failed");
}

TestKey::~TestKey() = default;

QByteArray TestKey::requestPem() const
{
    std::unique_ptr<X509_REQ, void (*)(X509_REQ*)> request(X509_REQ_new(), X509_REQ_free);
    X509_NAME* name = X509_REQ_get_subject_name(request.get());
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("BR"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("cn"), -1, -1, 0);
    X509_REQ_set_pubkey(request.get(), m_key.get());
    if (X509_REQ_sign(request.get(), m_key.get(), EVP_sha256()) <= 0)
        throw std::runtime_error("request signing failed");
    std::unique_ptr<BIO, void (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free_all);
    PEM_write_bio_X509_REQ(bio.get(), request.get());
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into the
    // QByteArray before the BIO is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

QByteArray TestKey::sign(const QByteArray& data) const
{
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t size = 0;
    EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, m_key.get());
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    // The first pass, with no buffer, only reports the largest signature size. The second pass
    // writes the signature and sets size to its real length, 256 bytes for this 2048-bit key.
    EVP_DigestSign(context.get(), nullptr, &size, bytes, static_cast<size_t>(data.size()));
    QByteArray signature(static_cast<qsizetype>(size), Qt::Uninitialized);
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytes,
                   static_cast<size_t>(data.size()));
    signature.truncate(static_cast<qsizetype>(size));
    return signature;
}

namespace {

// Carries the free function in the deleter type, so an Owned pointer is built from the raw pointer
// alone, unlike the function-pointer deleters above.
template<typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

QByteArray pemOf(const std::function<int(BIO*)>& write)
{
    Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    // write must return 1, the PEM writers' success value; any other result throws.
    if (!bio || write(bio.get()) != 1)
        throw std::runtime_error("PEM output failed");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

using OwnedKey = Owned<EVP_PKEY, EVP_PKEY_free>;
using OwnedCertificate = Owned<X509, X509_free>;

void addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    // Passing both issuer and subject lets values such as "keyid" and "hash" be computed from the
    // right certificate. A self-signed call passes the certificate as both.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    Owned<X509_EXTENSION, X509_EXTENSION_free> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1)
        throw std::runtime_error("certificate extension not added");
}

// A certificate for a fresh key, valid for a day from an hour ago (or, when
// expired, for a day that ended an hour ago), without extensions yet; signed
// by the caller.
std::pair<OwnedCertificate, OwnedKey> unsignedCertificate(const char* commonName, bool expired)
{
    // Shared by every certificate made in the process. The pre-increment makes the serials 1, 2, 3
    // and so on, distinct across calls.
    static std::atomic<long> serial = 0;
    OwnedKey key(EVP_RSA_gen(2048));
    OwnedCertificate certificate(X509_new());
    if (!key || !certificate)
        throw std::runtime_error("key or certificate not made");
    // Version field 2 means X.509 v3, which extensions require.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), ++serial);
    const long start = expired ? -25 * 3600 : -3600;
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), start);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), start + 24 * 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return {std::move(certificate), std::move(key)};
}

TlsIdentity signedIdentity(X509* certificate, EVP_PKEY* key, EVP_PKEY* signer)
{
    // X509_sign returns the signature length, or 0 on failure. The private key goes out as
    // unencrypted PEM.
    if (X509_sign(certificate, signer, EVP_sha256()) == 0)
        throw std::runtime_error("certificate not signed");
    return {pemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate); }),
            pemOf([&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); })};
}

} // namespace

TlsIdentity tlsIdentity(const TlsIdentityOptions& options)
{
    auto [certificate, key] = unsignedCertificate("canned test server", options.expired);
    if (!options.issuer) {
        X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
        addExtension(certificate.get(), certificate.get(), NID_subject_alt_name, options.altName.constData());
        return signedIdentity(certificate.get(), key.get(), key.get());
    }
    const auto issuer = readCertificate(options.issuer->certificatePem);
    Owned<BIO, BIO_free_all> issuerKeyPem(
        BIO_new_mem_buf(options.issuer->keyPem.constData(), static_cast<int>(options.issuer->keyPem.size())));
    // The issuer's key must be unencrypted PEM; a key protected by a pass phrase is refused and
    // throws.
    const OwnedKey issuerKey(PEM_read_bio_PrivateKey(issuerKeyPem.get(), nullptr, refusePassphrase, nullptr));
    if (!issuerKey)
        throw std::runtime_error("the issuer's key is not PEM");
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer.get()));
    addExtension(certificate.get(), issuer.get(), NID_subject_alt_name, options.altName.constData());
    // "keyid" copies the issuer's subject key identifier, which rootCaIdentity gives its
    // certificates.
    addExtension(certificate.get(), issuer.get(), NID_authority_key_identifier, "keyid");
    return signedIdentity(certificate.get(), key.get(), issuerKey.get());
}

TlsIdentity rootCaIdentity(const char* commonName)
{
    auto [certificate, key] = unsignedCertificate(commonName, false);
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
    // Marks the certificate as a CA and lets it sign certificates and revocation lists; both
    // extensions are critical.
    addExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // A hash subject key identifier, so that certificates issued through tlsIdentity can name this
    // one by keyid.
    addExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
    return signedIdentity(certificate.get(), key.get(), key.get());
}

QString hashedCertificateFileName(const QByteArray& certificatePem)
{
    const auto certificate = readCertificate(certificatePem);
    // Eight lower-case hex digits, zero-padded, then ".0": a hash of 0x1a2b3c gives "001a2b3c.0".
    // Two CAs with the same subject hash would get the same name.
    return QStringLiteral("%1.0").arg(X509_subject_name_hash(certificate.get()), 8, 16, QLatin1Char('0'));
}
