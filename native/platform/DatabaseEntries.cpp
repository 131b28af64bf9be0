/*
 * Reads and writes the NSS database's certificate and trust objects as PKCS#11 attribute sets,
 * through the Database wrapper's findObjects, attribute, createObject and setAttributes.
 * CertificateRecord decodes a certificate's DER into an arena-backed CERTCertificate, entered
 * nowhere, and supplies the issuer, subject, DER serial, validity start and key identifier that
 * the object functions put in their templates. editionOf, nicknamesOfSubject and certificatesNamed
 * find objects by attribute values; addCertificate, renameCertificate and writeTrust write them.
 * Every template points into caller-owned bytes and strings, so these must outlive the database
 * call that takes them.
 */
#include "DatabaseEntries.h"

#include <cctype>

#include <certdb.h>
#include <pkcs11n.h>
#include <secder.h>

#include "StoreError.h"

namespace talvor::platform::nss {

namespace {

Bytes bytesOf(const SECItem& item)
{
    return Bytes(item.data, item.data + item.len);
}

CK_ATTRIBUTE attributeOf(CK_ATTRIBUTE_TYPE type, const Bytes& value)
{
    // The attribute borrows the buffer of value rather than copying it, so value must stay alive
    // and unchanged until the call that takes the attribute returns; an empty value gives a zero
    // length.
    return {type, const_cast<unsigned char*>(value.data()), value.size()};
}

CK_ATTRIBUTE attributeOf(CK_ATTRIBUTE_TYPE type, const std::string& value)
{
    return {type, const_cast<char*>(value.data()), value.size()};
}

std::string lowerCase(std::string text)
{
    // Each byte goes through unsigned char because std::tolower on a negative char is undefined;
    // in the C locale only ASCII letters change, and UTF-8 bytes pass through.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// NSS's name for a certificate's e-mail address: the first of the subject's,
// then of its alternative names (directory names' first, rfc822 names), lower case.
std::string emailAddress(CERTCertificate* certificate)
{
    // Yields an empty string both when the name has no address and when lookup fails; TextPtr
    // frees what NSS returned.
    const auto ofName = [](const CERTName* name) {
        const TextPtr found(CERT_GetCertEmailAddress(name));
        return found ? lowerCase(found.get()) : std::string();
    };
    if (std::string email = ofName(&certificate->subject); !email.empty())
        return email;
    ItemContents extension;
    // A certificate without a subject alternative name extension has no address beyond its
    // subject's.
    if (CERT_FindCertExtension(certificate, SEC_OID_X509_SUBJECT_ALT_NAME, &extension.item) != SECSuccess)
        return {};
    const ArenaPtr arena(PORT_NewArena(DER_DEFAULT_CHUNKSIZE));
    // When the arena cannot be made, first is null and the loop below ends at once with no
    // address.
    CERTGeneralName* const first = arena ? CERT_DecodeAltNameExtension(arena.get(), &extension.item) : nullptr;
    CERTGeneralName* name = first;
    do {
        if (name == nullptr)
            break;
        std::string email = name->type == certDirectoryName ? ofName(&name->name.directoryName)
                            : name->type == certRFC822Name
                                ? lowerCase(std::string(reinterpret_cast<const char*>(name->name.other.data),
                                                        name->name.other.len))
                                : std::string();
        // An rfc822 name holding a NUL byte is passed over and the next name is tried.
        if (!email.empty() && email.find('\0') == std::string::npos)
            return email;
        name = CERT_GetNextGeneralName(name);
    } while (name != first);
    return {};
}

// The SHA-1 of the public key's value, as NSS identifies keys and their certificates.
Bytes publicKeyId(CERTCertificate* certificate)
{
    const PublicKeyPtr key(CERT_ExtractPublicKey(certificate));
    if (!key)
        return {};
    // Picks the field whose SHA-1 NSS uses as the key's identifier; any other key type gives no
    // identifier and an empty result.
    SECItem* value = key->keyType == rsaKey  ? &key->u.rsa.modulus
                     : key->keyType == ecKey ? &key->u.ec.publicValue
                     : key->keyType == dsaKey ? &key->u.dsa.publicValue
                     : key->keyType == dhKey  ? &key->u.dh.publicValue
                                              : nullptr;
    const ItemPtr id(value != nullptr ? PK11_MakeIDFromPubKey(value) : nullptr);
    return id ? bytesOf(*id) : Bytes();
}

// The database's certificate objects with these attribute values.
std::vector<CK_OBJECT_HANDLE> certificatesWith(const Database& database, std::vector<CK_ATTRIBUTE> values)
{
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    // The class is appended to a copy of the caller's values, so only certificate objects match;
    // certificateClass lives until findObjects returns.
    values.push_back({CKA_CLASS, &certificateClass, sizeof certificateClass});
    return database.findObjects(std::move(values));
}

std::string textOf(const std::optional<Bytes>& value)
{
    // A missing attribute reads as an empty string.
    return value ? std::string(value->begin(), value->end()) : std::string();
}

} // namespace

CertificateRecord::CertificateRecord(Bytes der) : der_(std::move(der)), arena_(PORT_NewArena(DER_DEFAULT_CHUNKSIZE))
{
    // The item points into der_ and the quick decoder does not copy, so the decoded fields point
    // into der_ and arena_; that is why the record cannot be copied.
    SECItem item{siDERCertBuffer, der_.data(), static_cast<unsigned int>(der_.size())};
    if (!arena_ || SEC_QuickDERDecodeItem(arena_.get(), &certificate_, SEC_SignedCertificateTemplate, &item) !=
                       SECSuccess)
        throw StoreError(StoreFailure::BadData, "The certificate cannot be read: " + nssErrorText());
    // derCert is set to the whole encoding so NSS calls given decoded() can read the certificate's
    // bytes.
    certificate_.derCert = item;
    issuer_ = bytesOf(certificate_.derIssuer);
    subject_ = bytesOf(certificate_.derSubject);
    serial_ = serialNumberDer(certificate_.serialNumber);
}

PRTime CertificateRecord::notBefore()
{
    PRTime notBefore = 0, notAfter = 0;
    if (CERT_GetCertTimes(&certificate_, &notBefore, &notAfter) != SECSuccess)
        throw StoreError(StoreFailure::BadData, "The certificate's validity cannot be read: " + nssErrorText());
    return notBefore;
}

const Bytes& CertificateRecord::keyId()
{
    // The result is cached even when empty, so an unreadable key is tried once per record.
    if (!keyId_)
        keyId_ = publicKeyId(&certificate_);
    return *keyId_;
}

std::optional<Edition> editionOf(const Database& database, const CertificateRecord& certificate)
{
    const std::vector<CK_OBJECT_HANDLE> found = certificatesWith(
        database, {attributeOf(CKA_ISSUER, certificate.issuer()), attributeOf(CKA_SERIAL_NUMBER, certificate.serial())});
    // Issuer and serial number identify an edition; when several objects match, only the first
    // found is used.
    if (found.empty())
        return std::nullopt;
    std::optional<Bytes> der = database.attribute(found.front(), CKA_VALUE);
    // An object whose value cannot be read counts as no edition at all.
    if (!der)
        return std::nullopt;
    return Edition{found.front(), std::move(*der), textOf(database.attribute(found.front(), CKA_LABEL))};
}

void addCertificate(Database& database, CertificateRecord& certificate, const std::string& nickname)
{
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    CK_BBOOL onToken = CK_TRUE;
    // An unreadable key gives a zero-length CKA_ID rather than failing the add.
    const Bytes& id = certificate.keyId();
    const std::string email = emailAddress(certificate.decoded());
    std::vector<CK_ATTRIBUTE> attributes{
        {CKA_TOKEN, &onToken, sizeof onToken},
        {CKA_CLASS, &certificateClass, sizeof certificateClass},
        {CKA_CERTIFICATE_TYPE, &type, sizeof type},
        attributeOf(CKA_ID, id),
        attributeOf(CKA_LABEL, nickname),
        attributeOf(CKA_VALUE, certificate.der()),
        attributeOf(CKA_ISSUER, certificate.issuer()),
        attributeOf(CKA_SUBJECT, certificate.subject()),
        attributeOf(CKA_SERIAL_NUMBER, certificate.serial()),
    };
    // CKA_NSS_EMAIL is written only when an address was found; email stays alive until
    // createObject returns.
    if (!email.empty())
        attributes.push_back(attributeOf(CKA_NSS_EMAIL, email));
    database.createObject(std::move(attributes));
}

void renameCertificate(Database& database, CK_OBJECT_HANDLE object, const std::string& nickname)
{
    database.setAttributes(object, {attributeOf(CKA_LABEL, nickname)});
}

void writeTrust(Database& database, const CertificateRecord& certificate, const StoredTrust& trust)
{
    unsigned char sha1[SHA1_LENGTH], md5[MD5_LENGTH];
    const Bytes& der = certificate.der();
    // Both hashes are taken before anything is written, so a hashing failure throws
    // StoreFailure::Database with the database unchanged.
    if (PK11_HashBuf(SEC_OID_SHA1, sha1, der.data(), static_cast<PRInt32>(der.size())) != SECSuccess ||
        PK11_HashBuf(SEC_OID_MD5, md5, der.data(), static_cast<PRInt32>(der.size())) != SECSuccess)
        throw StoreError(StoreFailure::Database, "The certificate's trust cannot be set: " + nssErrorText());
    CK_OBJECT_CLASS trustClass = CKO_NSS_TRUST;
    CK_BBOOL onToken = CK_TRUE;
    // A copy, because the template needs writable pointers while trust is const; stepUp turns the
    // flag into a CK_BBOOL of the size PKCS#11 expects.
    StoredTrust values = trust;
    CK_BBOOL stepUp = trust.stepUpApproved ? CK_TRUE : CK_FALSE;
    // An existing trust object of the issuer and serial number takes these values.
    database.createObject({
        {CKA_TOKEN, &onToken, sizeof onToken},
        {CKA_CLASS, &trustClass, sizeof trustClass},
        attributeOf(CKA_ISSUER, certificate.issuer()),
        attributeOf(CKA_SERIAL_NUMBER, certificate.serial()),
        {CKA_CERT_SHA1_HASH, sha1, sizeof sha1},
        {CKA_CERT_MD5_HASH, md5, sizeof md5},
        {CKA_TRUST_SERVER_AUTH, &values.serverAuth, sizeof values.serverAuth},
        {CKA_TRUST_CLIENT_AUTH, &values.clientAuth, sizeof values.clientAuth},
        {CKA_TRUST_CODE_SIGNING, &values.codeSigning, sizeof values.codeSigning},
        {CKA_TRUST_EMAIL_PROTECTION, &values.emailProtection, sizeof values.emailProtection},
        {CKA_TRUST_STEP_UP_APPROVED, &stepUp, sizeof stepUp},
    });
}

bool anyTrust(const std::optional<StoredTrust>& trust)
{
    // CKT_NSS_MUST_VERIFY_TRUST and any other value count as undecided. Example: rootTrust() is
    // decided through emailProtection, while a trust with every use set to must-verify and no
    // step-up gives false, as does an absent trust.
    const auto decided = [](CK_ULONG value) {
        return value == CKT_NSS_TRUSTED || value == CKT_NSS_TRUSTED_DELEGATOR || value == CKT_NSS_NOT_TRUSTED ||
               value == CKT_NSS_VALID_DELEGATOR;
    };
    return trust && (decided(trust->serverAuth) || decided(trust->clientAuth) || decided(trust->emailProtection) ||
                     decided(trust->codeSigning) || trust->stepUpApproved);
}

StoredTrust rootTrust()
{
    // Server and client authentication are left to chain verification, while e-mail and code
    // signing trust the certificate as an issuer, which is the ",C,C" a Root gets.
    return {.serverAuth = CKT_NSS_MUST_VERIFY_TRUST,
            .clientAuth = CKT_NSS_MUST_VERIFY_TRUST,
            .emailProtection = CKT_NSS_TRUSTED_DELEGATOR,
            .codeSigning = CKT_NSS_TRUSTED_DELEGATOR};
}

std::vector<std::string> nicknamesOfSubject(const Database& database, const Bytes& subject)
{
    std::vector<std::string> nicknames;
    // One entry per object, so duplicate labels repeat, and an object without a label adds an
    // empty string.
    for (const CK_OBJECT_HANDLE object : certificatesWith(database, {attributeOf(CKA_SUBJECT, subject)}))
        nicknames.push_back(textOf(database.attribute(object, CKA_LABEL)));
    return nicknames;
}

std::vector<NamedCertificate> certificatesNamed(const Database& database, const std::string& nickname)
{
    std::vector<NamedCertificate> named;
    for (const CK_OBJECT_HANDLE object : certificatesWith(database, {attributeOf(CKA_LABEL, nickname)}))
        named.push_back({object, database.attribute(object, CKA_SUBJECT).value_or(Bytes())});
    return named;
}

} // namespace talvor::platform::nss
