/*
 * Creates the keys and certificates of a test backend with OpenSSL, and reports failures as
 * PkiError carrying OpenSSL's earliest queued error. newCertificate fills the shared fields with a
 * random serial; callers then add extensions through addExtension and sign with SHA-256.
 * makeTlsCertificate makes a self-signed server certificate and makeCaCertificate a root or
 * subordinate CA. issueFromRequest makes an end-entity certificate for the key of a verified PEM
 * request, with names parsed by splitAssignments.
 */
#include "Pki.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <QRegularExpression>
#include <QStringList>

namespace sandbox {

namespace {

// Deleters that let std::unique_ptr free each OpenSSL object with its own free function.
struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };
struct NameFree { void operator()(X509_NAME* n) const { X509_NAME_free(n); } };
struct ReqFree { void operator()(X509_REQ* r) const { X509_REQ_free(r); } };
struct ExtFree { void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); } };
struct NamesFree { void operator()(GENERAL_NAMES* n) const { GENERAL_NAMES_free(n); } };
struct MdCtxFree { void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); } };
struct BnFree { void operator()(BIGNUM* b) const { BN_free(b); } };
using BioPtr = std::unique_ptr<BIO, BioFree>;
using NamePtr = std::unique_ptr<X509_NAME, NameFree>;
using ReqPtr = std::unique_ptr<X509_REQ, ReqFree>;

// An encrypted PEM block must fail the request, not make OpenSSL ask for a
// pass phrase on the terminal and wait.
int refusePassphrase(char*, int, int, void*)
{
    return -1;
}

std::string openSslError(const char* fallback)
{
    // ERR_get_error takes the earliest queued error, and the rest are cleared so they cannot
    // surface in a later message; with none queued, only the fallback is returned.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return fallback;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return std::string(fallback) + ": " + text;
}

void check(int ok, const char* what)
{
    if (ok <= 0)
        throw PkiError(openSslError(what));
}

QByteArray bioBytes(BIO* bio)
{
    char* data = nullptr;
    // The pointer refers into the BIO's own buffer, so the bytes are copied before the BIO is
    // freed.
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    // Without an issuer the certificate is its own issuer in the context. "keyid:always" reads the
    // issuer certificate and "hash" reads this certificate's public key, so newCertificate must
    // have set the key first.
    X509V3_set_ctx(&context, issuer ? issuer : certificate, certificate, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtFree> extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
    if (!extension)
        throw PkiError(openSslError("extension"));
    check(X509_add_ext(certificate, extension.get(), -1), "add extension");
}

X509Ptr newCertificate(X509_NAME* subject, EVP_PKEY* key, X509_NAME* issuerName, int days)
{
    X509Ptr certificate(X509_new());
    check(X509_set_version(certificate.get(), X509_VERSION_3), "version");
    unsigned char serialBytes[16];
    // Sixteen random bytes form the serial, which makes a repeat between runs unlikely.
    check(RAND_bytes(serialBytes, sizeof serialBytes), "serial");
    // Clearing the top bit means the DER INTEGER needs no leading zero byte, so it stays within 16
    // octets.
    serialBytes[0] &= 0x7f;
    std::unique_ptr<BIGNUM, BnFree> serial(BN_bin2bn(serialBytes, sizeof serialBytes, nullptr));
    check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) != nullptr, "serial");
    // Validity starts 300 seconds in the past and ends days later, for example 30 days is
    // 2,592,000 seconds.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -300);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 60L * 60 * 24 * days);
    check(X509_set_subject_name(certificate.get(), subject), "subject");
    check(X509_set_issuer_name(certificate.get(), issuerName ? issuerName : subject), "issuer");
    check(X509_set_pubkey(certificate.get(), key), "public key");
    return certificate;
}

} // namespace

QList<QPair<QString, QString>> splitAssignments(const QString& text)
{
    // A key starts with a letter, continues with letters or digits and ends at "="; after
    // splitting on every comma, a piece without such a start belongs to the previous value.
    static const QRegularExpression keyStart(QStringLiteral("^[A-Za-z][A-Za-z0-9]*="));
    QList<QPair<QString, QString>> pairs;
    for (const QString& piece : text.split(QLatin1Char(','))) {
        // For example, "CN=A, B,O=X" splits into "CN=A", " B" and "O=X"; " B" starts with a space,
        // so CN gets "A, B" and O gets "X". Keys are trimmed and values are not.
        if (keyStart.match(piece).hasMatch() || pairs.isEmpty()) {
            const qsizetype equals = piece.indexOf(QLatin1Char('='));
            pairs.append({piece.left(equals).trimmed(), piece.mid(equals + 1)});
        } else {
            pairs.last().second += QLatin1Char(',') + piece;
        }
    }
    return pairs;
}

namespace {

NamePtr parseDn(const QString& dn)
{
    // Only these six short names are accepted; any other key throws, and so does a name that ends
    // up with no entries.
    static const QStringList known{QStringLiteral("C"), QStringLiteral("ST"), QStringLiteral("L"),
                                   QStringLiteral("O"), QStringLiteral("OU"), QStringLiteral("CN")};
    NamePtr name(X509_NAME_new());
    for (const auto& [key, value] : splitAssignments(dn)) {
        if (!known.contains(key))
            throw PkiError("unknown dn attribute: " + key.toStdString());
        const QByteArray utf8 = value.toUtf8();
        check(X509_NAME_add_entry_by_txt(name.get(), key.toLatin1().constData(), MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(utf8.constData()),
                                         static_cast<int>(utf8.size()), -1, 0),
              ("dn attribute " + key.toStdString()).c_str());
    }
    if (X509_NAME_entry_count(name.get()) == 0)
        throw PkiError("empty dn");
    return name;
}

std::unique_ptr<GENERAL_NAMES, NamesFree> parseSan(const QString& san)
{
    std::unique_ptr<GENERAL_NAMES, NamesFree> names(sk_GENERAL_NAME_new_null());
    for (const auto& [kind, value] : splitAssignments(san)) {
        GENERAL_NAME* entry = GENERAL_NAME_new();
        // Only rfc822Name and otherName are understood; any other kind throws after freeing the
        // entry, which is not yet on the stack.
        if (kind == QLatin1String("rfc822Name")) {
            ASN1_IA5STRING* email = ASN1_IA5STRING_new();
            const QByteArray bytes = value.toUtf8();
            ASN1_STRING_set(email, bytes.constData(), static_cast<int>(bytes.size()));
            GENERAL_NAME_set0_value(entry, GEN_EMAIL, email);
        } else if (kind == QLatin1String("otherName")) {
            const qsizetype colon = value.indexOf(QLatin1Char(':'));
            ASN1_OBJECT* oid = colon > 0 ? OBJ_txt2obj(value.left(colon).toLatin1().constData(), 1) : nullptr;
            if (!oid) {
                GENERAL_NAME_free(entry);
                throw PkiError("bad otherName: " + value.toStdString());
            }
            // ICP-Brasil data fields travel as OCTET STRING.
            const QByteArray bytes = value.mid(colon + 1).toUtf8();
            ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
            ASN1_OCTET_STRING_set(octets, reinterpret_cast<const unsigned char*>(bytes.constData()),
                                  static_cast<int>(bytes.size()));
            ASN1_TYPE* typed = ASN1_TYPE_new();
            ASN1_TYPE_set(typed, V_ASN1_OCTET_STRING, octets);
            GENERAL_NAME_set0_othername(entry, oid, typed);
        } else {
            GENERAL_NAME_free(entry);
            throw PkiError("unknown san kind: " + kind.toStdString());
        }
        sk_GENERAL_NAME_push(names.get(), entry);
    }
    return names;
}

} // namespace

QByteArray toPem(X509* certificate)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), certificate), "certificate PEM");
    return bioBytes(bio.get());
}

QByteArray KeyAndCertificate::certificatePem() const
{
    return toPem(certificate.get());
}

QByteArray KeyAndCertificate::privateKeyPem() const
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // Written with no cipher and no pass phrase, so the key PEM is unencrypted.
    check(PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), "key PEM");
    return bioBytes(bio.get());
}

PkeyPtr generateRsaKey(int bits)
{
    PkeyPtr key(EVP_RSA_gen(static_cast<unsigned int>(bits)));
    if (!key)
        throw PkiError(openSslError("RSA key generation"));
    return key;
}

KeyAndCertificate makeTlsCertificate()
{
    KeyAndCertificate made{generateRsaKey(2048), nullptr};
    NamePtr subject(X509_NAME_new());
    X509_NAME_add_entry_by_txt(subject.get(), "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject.get(), "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Sandbox backend"), -1, -1, 0);
    made.certificate = newCertificate(subject.get(), made.key.get(), nullptr, 30);
    addExtension(made.certificate.get(), nullptr, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(made.certificate.get(), nullptr, NID_ext_key_usage, "serverAuth");
    check(X509_sign(made.certificate.get(), made.key.get(), EVP_sha256()), "sign TLS certificate");
    return made;
}

KeyAndCertificate makeCaCertificate(const QString& commonName, const KeyAndCertificate* issuer, int pathLength)
{
    KeyAndCertificate made{generateRsaKey(2048), nullptr};
    NamePtr subject(X509_NAME_new());
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(subject.get(), "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("BR"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject.get(), "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("ICP-Brasil"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject.get(), "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()), -1, -1, 0);
    X509* issuerCertificate = issuer ? issuer->certificate.get() : nullptr;
    made.certificate = newCertificate(subject.get(), made.key.get(),
                                      issuerCertificate ? X509_get_subject_name(issuerCertificate) : nullptr, 3650);
    const std::string constraints = "critical,CA:TRUE,pathlen:" + std::to_string(pathLength);
    addExtension(made.certificate.get(), issuerCertificate, NID_basic_constraints, constraints.c_str());
    addExtension(made.certificate.get(), issuerCertificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(made.certificate.get(), issuerCertificate, NID_subject_key_identifier, "hash");
    // keyid:always needs the issuer's subjectKeyIdentifier, which every CA made here carries.
    if (issuerCertificate)
        addExtension(made.certificate.get(), issuerCertificate, NID_authority_key_identifier, "keyid:always");
    check(X509_sign(made.certificate.get(), issuer ? issuer->key.get() : made.key.get(), EVP_sha256()), "sign CA");
    return made;
}

IssuedCertificate issueFromRequest(const QByteArray& requestPem, const QString& dn, const QString& san,
                                   const KeyAndCertificate& issuer)
{
    BioPtr bio(BIO_new_mem_buf(requestPem.constData(), static_cast<int>(requestPem.size())));
    ReqPtr request(PEM_read_bio_X509_REQ(bio.get(), nullptr, refusePassphrase, nullptr));
    if (!request)
        throw PkiError(openSslError("certificate request is not PEM"));
    PkeyPtr requestKey(X509_REQ_get_pubkey(request.get()));
    // Verifying the request with its own public key shows that the requester holds the matching
    // private key.
    if (!requestKey || X509_REQ_verify(request.get(), requestKey.get()) != 1)
        throw PkiError(openSslError("certificate request signature does not verify"));

    // Subject and alternative names come from dn and san rather than from the request; only the
    // request's public key is used.
    NamePtr subject = parseDn(dn);
    auto altNames = parseSan(san);
    X509Ptr certificate = newCertificate(subject.get(), requestKey.get(),
                                         X509_get_subject_name(issuer.certificate.get()), 365);
    X509* caCertificate = issuer.certificate.get();
    addExtension(certificate.get(), caCertificate, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), caCertificate, NID_key_usage, "critical,digitalSignature,nonRepudiation,keyEncipherment");
    addExtension(certificate.get(), caCertificate, NID_ext_key_usage, "clientAuth,emailProtection");
    addExtension(certificate.get(), caCertificate, NID_subject_key_identifier, "hash");
    addExtension(certificate.get(), caCertificate, NID_authority_key_identifier, "keyid:always");
    // subjectAltName is added only when san yielded at least one name.
    if (sk_GENERAL_NAME_num(altNames.get()) > 0)
        check(X509_add1_ext_i2d(certificate.get(), NID_subject_alt_name, altNames.get(), 0, X509V3_ADD_DEFAULT),
              "subject alternative names");
    check(X509_sign(certificate.get(), issuer.key.get(), EVP_sha256()), "sign certificate");
    return {std::move(certificate), std::move(requestKey)};
}

bool verifySignature(EVP_PKEY* key, const QByteArray& data, const QByteArray& signature)
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    // The digest is SHA-256; a key that cannot be set up for verification gives false rather than
    // an exception.
    if (EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
        return false;
    const int result = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                        static_cast<size_t>(signature.size()),
                                        reinterpret_cast<const unsigned char*>(data.constData()),
                                        static_cast<size_t>(data.size()));
    // A failed verification leaves errors queued, and clearing them keeps a later openSslError
    // from reporting them; only a result of 1 counts as valid.
    ERR_clear_error();
    return result == 1;
}

void checkRequestDer(const QByteArray& der)
{
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    ReqPtr request(d2i_X509_REQ(nullptr, &cursor, static_cast<long>(der.size())));
    if (!request)
        throw PkiError(openSslError("certificate request is not DER"));
    // d2i_X509_REQ moves cursor past the bytes it used, so a 300-byte buffer whose request ends at
    // byte 290 leaves cursor 10 short and throws.
    if (cursor != reinterpret_cast<const unsigned char*>(der.constData()) + der.size())
        throw PkiError("certificate request has bytes after its end");
}

} // namespace sandbox
