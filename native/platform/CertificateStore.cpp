#include "CertificateStore.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <cert.h>
#include <certdb.h>
#include <cryptohi.h>
#include <sechash.h>
#include <string.h>

#include "NssDatabase.h"

namespace talvor::platform {

struct StoredCertificate::Held {
    std::shared_ptr<nss::Database> database; // first: released last
    nss::CertificatePtr certificate;
    Bytes der;
};

struct StoreKey::Held {
    std::shared_ptr<nss::Database> database;
    nss::PrivateKeyPtr key;
};

SecretBytes::~SecretBytes()
{
    explicit_bzero(bytes.data(), bytes.size());
}

namespace {

using nss::CertificatePtr;

[[noreturn]] void databaseFailure(const std::string& what)
{
    throw StoreError(StoreFailure::Database, what + ": " + nss::nssErrorText());
}

StoredCertificate stored(const std::shared_ptr<nss::Database>& database, CertificatePtr certificate)
{
    Bytes der(certificate->derCert.data, certificate->derCert.data + certificate->derCert.len);
    return StoredCertificate(std::make_shared<const StoredCertificate::Held>(
        StoredCertificate::Held{database, std::move(certificate), std::move(der)}));
}

// The certificate's fields as NSS reads them, entered nowhere: NSS refuses a
// temporary certificate with the issuer and serial number of one it holds.
// It points into the bytes it was read from.
class Decoded {
public:
    explicit Decoded(const Bytes& der) : arena_(PORT_NewArena(DER_DEFAULT_CHUNKSIZE))
    {
        SECItem item = nss::itemOf(der, siDERCertBuffer);
        if (!arena_ || SEC_QuickDERDecodeItem(arena_.get(), &certificate_, SEC_SignedCertificateTemplate, &item) !=
                           SECSuccess)
            throw StoreError(StoreFailure::BadData, "The certificate cannot be read: " + nss::nssErrorText());
        certificate_.derCert = item;
    }
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;

    CERTCertificate* get() { return &certificate_; }

private:
    nss::ArenaPtr arena_;
    CERTCertificate certificate_{};
};

bool inDatabase(const nss::Database& database, CERTCertificate* certificate)
{
    return PK11_FindCertInSlot(database.slot(), certificate, nullptr) != CK_INVALID_HANDLE;
}

std::string nicknameOf(const nss::Database& database, const CERTCertificate* certificate)
{
    std::string nickname = certificate->nickname != nullptr ? certificate->nickname : "";
    const std::string prefix = database.tokenName() + ":";
    if (nickname.starts_with(prefix))
        nickname.erase(0, prefix.size());
    return nickname;
}

using StoredTrust = nss::Database::StoredTrust;

// A use that a user or a program decided on: trusted, distrusted or valid.
bool decided(CK_ULONG value)
{
    return value == CKT_NSS_TRUSTED || value == CKT_NSS_TRUSTED_DELEGATOR || value == CKT_NSS_NOT_TRUSTED ||
           value == CKT_NSS_VALID_DELEGATOR;
}

bool anyTrust(const std::optional<StoredTrust>& trust)
{
    return trust && (decided(trust->serverAuth) || decided(trust->clientAuth) || decided(trust->emailProtection) ||
                     decided(trust->codeSigning) || trust->stepUpApproved);
}

bool trustedAsIssuer(const std::optional<StoredTrust>& trust)
{
    return trust && (trust->serverAuth == CKT_NSS_TRUSTED_DELEGATOR ||
                     trust->emailProtection == CKT_NSS_TRUSTED_DELEGATOR ||
                     trust->codeSigning == CKT_NSS_TRUSTED_DELEGATOR);
}

// The stored trust as NSS takes it to set it again on another certificate.
CERTCertTrust certificateTrust(const StoredTrust& trust)
{
    const auto flags = [](CK_ULONG value) -> unsigned {
        switch (value) {
        case CKT_NSS_TRUSTED: return CERTDB_TRUSTED | CERTDB_TERMINAL_RECORD;
        case CKT_NSS_TRUSTED_DELEGATOR: return CERTDB_VALID_CA | CERTDB_TRUSTED_CA;
        case CKT_NSS_NOT_TRUSTED: return CERTDB_TERMINAL_RECORD;
        case CKT_NSS_VALID_DELEGATOR: return CERTDB_VALID_CA;
        default: return 0;
        }
    };
    CERTCertTrust result{flags(trust.serverAuth), flags(trust.emailProtection), flags(trust.codeSigning)};
    unsigned client = flags(trust.clientAuth);
    if ((client & CERTDB_TRUSTED_CA) != 0) {
        client &= ~CERTDB_TRUSTED_CA;
        result.sslFlags |= CERTDB_TRUSTED_CLIENT_CA;
    }
    result.sslFlags |= client;
    if (trust.stepUpApproved)
        result.sslFlags |= CERTDB_GOVT_APPROVED_CA;
    return result;
}

bool hasFlags(const CERTCertTrust& trust)
{
    return (trust.sslFlags | trust.emailFlags | trust.objectSigningFlags) != 0;
}

void setTrust(CERTCertificate* certificate, CERTCertTrust trust)
{
    if (CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), certificate, &trust) != SECSuccess)
        databaseFailure("The certificate's trust cannot be set");
}

CERTCertTrust rootTrust()
{
    // Issuer of e-mail and code-signing certificates only: never of TLS servers.
    CERTCertTrust trust{};
    CERT_DecodeTrustString(&trust, ",C,C");
    return trust;
}

// The database's private key for the certificate's public key, wherever the certificate is.
nss::PrivateKeyPtr keyOf(const nss::Database& database, CERTCertificate* certificate)
{
    const nss::ItemPtr id(PK11_GetLowLevelKeyIDForCert(nullptr, certificate, nullptr));
    return nss::PrivateKeyPtr(id ? PK11_FindKeyByKeyID(database.slot(), id.get(), nullptr) : nullptr);
}

// Every NSS program reads "A:B" as the nickname B on the token A.
std::string usableNickname(const std::string& name)
{
    std::string nickname;
    for (const char c : name)
        nickname += c == ':' ? std::string(" - ") : std::string(1, c);
    return nickname;
}

// NSS gives one nickname to all certificates of a subject and refuses it to other subjects.
bool takenByAnotherSubject(const nss::Database& database, const std::string& nickname, const SECItem& subject)
{
    const std::string qualified = database.tokenName() + ":" + nickname;
    const nss::CertificateListPtr named(PK11_FindCertsFromNickname(qualified.c_str(), nullptr));
    if (!named)
        return false;
    for (CERTCertListNode* node = CERT_LIST_HEAD(named.get()); !CERT_LIST_END(node, named.get());
         node = CERT_LIST_NEXT(node)) {
        if (SECITEM_CompareItem(&node->cert->derSubject, &subject) != SECEqual)
            return true;
    }
    return false;
}

std::string freeNickname(const nss::Database& database, const std::string& wanted, const SECItem& subject)
{
    std::string candidate = wanted;
    for (int n = 2; n < 100 && takenByAnotherSubject(database, candidate, subject); ++n)
        candidate = wanted + " (" + std::to_string(n) + ")";
    return candidate;
}

// The nickname other certificates of the subject already have in this database.
std::string subjectNickname(const nss::Database& database, CERTCertificate* certificate)
{
    const nss::CertificateListPtr same(
        CERT_CreateSubjectCertList(nullptr, CERT_GetDefaultCertDB(), &certificate->derSubject, PR_Now(), PR_FALSE));
    if (!same)
        return {};
    for (CERTCertListNode* node = CERT_LIST_HEAD(same.get()); !CERT_LIST_END(node, same.get());
         node = CERT_LIST_NEXT(node)) {
        if (std::string nickname = nicknameOf(database, node->cert); !nickname.empty() && inDatabase(database, node->cert))
            return nickname;
    }
    return {};
}

std::string nicknameFor(const nss::Database& database, CERTCertificate* certificate, const std::string& name)
{
    if (std::string shared = subjectNickname(database, certificate); !shared.empty())
        return shared;
    std::string wanted = usableNickname(name);
    if (wanted.empty()) {
        const nss::TextPtr subject(CERT_NameToAscii(&certificate->subject));
        wanted = usableNickname(subject ? subject.get() : "");
    }
    return freeNickname(database, wanted, certificate->derSubject);
}

void importKey(const nss::Database& database, const SecretBytes& pkcs8, const std::string& nickname)
{
    SECItem der = nss::itemOf(pkcs8.bytes);
    SECItem name = nss::itemOf(nickname, siUTF8String);
    SECKEYPrivateKey* imported = nullptr;
    const SECStatus status = PK11_ImportDERPrivateKeyInfoAndReturnKey(
        database.slot(), &der, nickname.empty() ? nullptr : &name, nullptr, PR_TRUE, PR_TRUE, KU_ALL, &imported,
        nullptr);
    const nss::PrivateKeyPtr key(imported);
    if (status != SECSuccess || !key)
        databaseFailure("The private key cannot be added");
}

// The database's certificate with the issuer and serial number of `certificate`.
CertificatePtr findEdition(const nss::Database& database, CERTCertificate* certificate)
{
    CERTIssuerAndSN issuerAndSerial{};
    issuerAndSerial.derIssuer = certificate->derIssuer;
    issuerAndSerial.serialNumber = certificate->serialNumber;
    PK11SlotInfo* slot = nullptr;
    CertificatePtr found(PK11_FindCertByIssuerAndSN(&slot, &issuerAndSerial, nullptr));
    const nss::SlotPtr foundIn(slot);
    if (!found || !inDatabase(database, found.get()))
        return nullptr;
    return found;
}

// An older edition taken out of the database for a newer one: the nickname
// and trust the newer one takes over, and what puts the older one back when
// the newer one cannot be added. Kept across tries, for after the first try
// the older edition is no longer there to read.
struct ReplacedEdition {
    Bytes der;
    std::string nickname;
    std::optional<CERTCertTrust> trust; // only when it had any
};

// The older edition's entry goes first: NSS keeps one certificate per issuer and serial number.
ReplacedEdition replaceEdition(const nss::Database& database, CERTCertificate* older)
{
    const std::optional<StoredTrust> kept = database.trustOf(older);
    ReplacedEdition replaced{Bytes(older->derCert.data, older->derCert.data + older->derCert.len),
                             nicknameOf(database, older),
                             anyTrust(kept) ? std::optional(certificateTrust(*kept)) : std::nullopt};
    if (SEC_DeletePermCertificate(older) != SECSuccess)
        databaseFailure("The older edition of the certificate cannot be replaced");
    return replaced;
}

// Puts a replaced older edition back as it was, when its place stayed empty.
void restoreEdition(const nss::Database& database, const ReplacedEdition& older)
{
    Decoded certificate(older.der);
    if (findEdition(database, certificate.get()))
        return;
    SECItem der = nss::itemOf(older.der, siDERCertBuffer);
    std::string nickname = older.nickname;
    if (PK11_ImportDERCert(database.slot(), &der, CK_INVALID_HANDLE, nickname.data(), PR_FALSE) != SECSuccess ||
        !older.trust)
        return;
    CERTCertTrust trust = *older.trust;
    if (const CertificatePtr back{PK11_FindCertFromDERCertItem(database.slot(), &der, nullptr)})
        CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), back.get(), &trust);
}

AddResult addOnce(const std::shared_ptr<nss::Database>& database, StoreKind kind, const NewCertificate& added,
                  std::optional<ReplacedEdition>& replaced)
{
    SECItem der = nss::itemOf(added.der, siDERCertBuffer);
    const SecretBytes* key = kind == StoreKind::My ? added.pkcs8 : nullptr;
    if (const CertificatePtr present{PK11_FindCertFromDERCertItem(database->slot(), &der, nullptr)}) {
        // An earlier try added it in the older edition's place, but not its trust.
        if (replaced && replaced->trust && !anyTrust(database->trustOf(present.get()))) {
            setTrust(present.get(), *replaced->trust);
            return AddResult::Added;
        }
        if (kind == StoreKind::Root && !anyTrust(database->trustOf(present.get())) && !keyOf(*database, present.get())) {
            setTrust(present.get(), rootTrust());
            return AddResult::Added;
        }
        // A certificate that arrived before its key (an import cut short): the key completes it.
        if (key != nullptr && !keyOf(*database, present.get())) {
            importKey(*database, *key, nicknameOf(*database, present.get()));
            return AddResult::Added;
        }
        return AddResult::AlreadyPresent;
    }

    Decoded certificate(added.der);
    if (const CertificatePtr edition = findEdition(*database, certificate.get())) {
        PRTime newer = 0, older = 0, ignored = 0;
        if (CERT_GetCertTimes(certificate.get(), &newer, &ignored) != SECSuccess ||
            CERT_GetCertTimes(edition.get(), &older, &ignored) != SECSuccess || older >= newer)
            return AddResult::AlreadyPresent;
        replaced = replaceEdition(*database, edition.get());
    }
    std::string nickname;
    CERTCertTrust trust = kind == StoreKind::Root ? rootTrust() : CERTCertTrust{};
    if (replaced) {
        nickname = freeNickname(*database, replaced->nickname, certificate.get()->derSubject);
        if (replaced->trust)
            trust = *replaced->trust;
    }
    if (nickname.empty())
        nickname = nicknameFor(*database, certificate.get(), added.name);

    // Key first: a certificate in the database always finds its key there.
    if (key != nullptr && !keyOf(*database, certificate.get()))
        importKey(*database, *key, nickname);
    if (PK11_ImportDERCert(database->slot(), &der, CK_INVALID_HANDLE, nickname.data(), PR_FALSE) != SECSuccess)
        databaseFailure("The certificate cannot be added");
    if (hasFlags(trust)) {
        const CertificatePtr imported{PK11_FindCertFromDERCertItem(database->slot(), &der, nullptr)};
        if (!imported)
            databaseFailure("The added certificate cannot be found");
        setTrust(imported.get(), trust);
    }
    return AddResult::Added;
}

std::optional<SECOidTag> hashTag(Hash hash)
{
    switch (hash) {
    case Hash::Sha1: return SEC_OID_SHA1;
    case Hash::Sha224: return SEC_OID_SHA224;
    case Hash::Sha256: return SEC_OID_SHA256;
    case Hash::Sha384: return SEC_OID_SHA384;
    case Hash::Sha512: return SEC_OID_SHA512;
    case Hash::None: break;
    }
    return std::nullopt;
}

bool timeValid(const CERTCertificate* certificate)
{
    return CERT_CheckCertValidTimes(certificate, PR_Now(), PR_FALSE) == secCertTimeValid;
}

bool signedBy(CERTCertificate* certificate, CERTCertificate* issuer)
{
    return CERT_VerifySignedDataWithPublicKeyInfo(&certificate->signatureWrap, &issuer->subjectPublicKeyInfo,
                                                  nullptr) == SECSuccess;
}

bool issuerTrusted(const nss::Database& database, CERTCertificate* certificate)
{
    return trustedAsIssuer(database.trustOf(certificate));
}

} // namespace

const Bytes& StoredCertificate::der() const
{
    return held_->der;
}

std::string StoredCertificate::nickname() const
{
    return nicknameOf(*held_->database, held_->certificate.get());
}

bool StoredCertificate::hasKey() const
{
    return keyOf(*held_->database, held_->certificate.get()) != nullptr;
}

bool StoredCertificate::trustedAsIssuer() const
{
    return issuerTrusted(*held_->database, held_->certificate.get());
}

StoreKey StoredCertificate::key() const
{
    nss::PrivateKeyPtr key = keyOf(*held_->database, held_->certificate.get());
    if (!key)
        throw StoreError(StoreFailure::NoKey, "The certificate has no private key.");
    return StoreKey(std::make_shared<const StoreKey::Held>(StoreKey::Held{held_->database, std::move(key)}));
}

Bytes StoreKey::sign(Hash hash, const Bytes& digest) const
{
    SECItem input = nss::itemOf(digest);
    nss::ItemContents signature;
    SECStatus status = SECFailure;
    if (const std::optional<SECOidTag> tag = hashTag(hash)) {
        status = SGN_Digest(held_->key.get(), *tag, &signature.item, &input);
    } else {
        const int size = PK11_SignatureLen(held_->key.get());
        if (size > 0 && SECITEM_AllocItem(nullptr, &signature.item, static_cast<unsigned int>(size)) != nullptr)
            status = PK11_SignWithMechanism(held_->key.get(), CKM_RSA_PKCS, nullptr, &signature.item, &input);
    }
    if (status != SECSuccess)
        throw StoreError(StoreFailure::BadData, "The data cannot be signed with this key.");
    return Bytes(signature.item.data, signature.item.data + signature.item.len);
}

Bytes StoreKey::decrypt(const Bytes& data) const
{
    const int size = PK11_SignatureLen(held_->key.get());
    SecretBytes plain(Bytes(static_cast<size_t>(std::max(size, 0))));
    unsigned int length = 0;
    if (size <= 0 || PK11_PrivDecryptPKCS1(held_->key.get(), plain.bytes.data(), &length, static_cast<unsigned int>(size),
                                           const_cast<unsigned char*>(data.data()),
                                           static_cast<unsigned int>(data.size())) != SECSuccess)
        throw StoreError(StoreFailure::BadData, "The data cannot be decrypted with this key.");
    return Bytes(plain.bytes.begin(), plain.bytes.begin() + length);
}

StoreKey::Sealed StoreKey::exportSealed() const
{
    // A sensitive key leaves the database only encrypted.
    Sealed sealed{{}, SecretBytes(Bytes(32))};
    if (PK11_GenerateRandom(sealed.password.bytes.data(), static_cast<int>(sealed.password.bytes.size())) != SECSuccess)
        throw StoreError(StoreFailure::Database, "No random password for the key: " + nss::nssErrorText());
    SECItem password = nss::itemOf(sealed.password.bytes);
    const nss::EncryptedKeyPtr encrypted(PK11_ExportEncryptedPrivKeyInfoV2(
        held_->database->slot(), SEC_OID_PKCS5_PBES2, SEC_OID_AES_256_CBC, SEC_OID_HMAC_SHA256,
        &password, held_->key.get(), 1, nullptr));
    nss::ItemContents der;
    if (!encrypted || SEC_ASN1EncodeItem(nullptr, &der.item, encrypted.get(), SECKEY_EncryptedPrivateKeyInfoTemplate) ==
                          nullptr)
        throw StoreError(StoreFailure::BadData, "The key cannot be exported: " + nss::nssErrorText());
    sealed.encryptedPkcs8.assign(der.item.data, der.item.data + der.item.len);
    return sealed;
}

CertificateStore CertificateStore::open(const std::filesystem::path& folder, bool create)
{
    return CertificateStore(nss::Database::open(folder, create));
}

std::vector<StoredCertificate> CertificateStore::list() const
{
    std::vector<StoredCertificate> certificates;
    const nss::CertificateListPtr listed(PK11_ListCertsInSlot(database_->slot()));
    if (!listed)
        return certificates;
    for (CERTCertListNode* node = CERT_LIST_HEAD(listed.get()); !CERT_LIST_END(node, listed.get());
         node = CERT_LIST_NEXT(node))
        certificates.push_back(stored(database_, CertificatePtr(CERT_DupCertificate(node->cert))));
    return certificates;
}

std::optional<StoredCertificate> CertificateStore::find(const Bytes& der) const
{
    SECItem item = nss::itemOf(der, siDERCertBuffer);
    CertificatePtr certificate(PK11_FindCertFromDERCertItem(database_->slot(), &item, nullptr));
    if (!certificate)
        return std::nullopt;
    return stored(database_, std::move(certificate));
}

std::optional<StoredCertificate> CertificateStore::findByFingerprint(const Bytes& sha1) const
{
    for (StoredCertificate& certificate : list()) {
        unsigned char hash[SHA1_LENGTH];
        const Bytes& der = certificate.der();
        if (PK11_HashBuf(SEC_OID_SHA1, hash, der.data(), static_cast<PRInt32>(der.size())) == SECSuccess &&
            Bytes(hash, hash + SHA1_LENGTH) == sha1)
            return std::move(certificate);
    }
    return std::nullopt;
}

std::optional<StoredCertificate> CertificateStore::findByIssuerAndSerial(const Bytes& der) const
{
    CertificatePtr found = findEdition(*database_, Decoded(der).get());
    if (!found)
        return std::nullopt;
    return stored(database_, std::move(found));
}

AddResult CertificateStore::add(StoreKind kind, const NewCertificate& certificate)
{
    std::optional<ReplacedEdition> replaced;
    for (int attempt = 0;; ++attempt) {
        try {
            return addOnce(database_, kind, certificate, replaced);
        } catch (const StoreError& e) {
            // Another process may be writing the database at this moment (a
            // browser, a second installation): the next try sees its change.
            if (e.failure() != StoreFailure::Database || attempt == 4) {
                if (replaced)
                    restoreEdition(*database_, *replaced);
                throw;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20 << attempt));
        }
    }
}

Chain StoredCertificate::chain() const
{
    const nss::Database& database = *held_->database;
    Chain chain{{der()}, 0};
    CertificatePtr current(CERT_DupCertificate(held_->certificate.get()));
    bool currentTrusted = issuerTrusted(database, current.get());
    for (;;) {
        if (!timeValid(current.get()))
            chain.problems |= chainProblem::notTimeValid;
        if (SECITEM_CompareItem(&current->derIssuer, &current->derSubject) == SECEqual) {
            if (!signedBy(current.get(), current.get()))
                chain.problems |= chainProblem::notSignatureValid;
            if (!currentTrusted)
                chain.problems |= chainProblem::untrustedRoot;
            return chain;
        }
        // Candidates named as the issuer, trusted roots first; a CA that
        // verifies the link first, then any that verifies (no valid chain).
        std::vector<CertificatePtr> candidates;
        if (const nss::CertificateListPtr named{CERT_CreateSubjectCertList(
                nullptr, CERT_GetDefaultCertDB(), &current->derIssuer, PR_Now(), PR_FALSE)}) {
            for (CERTCertListNode* node = CERT_LIST_HEAD(named.get()); !CERT_LIST_END(node, named.get());
                 node = CERT_LIST_NEXT(node)) {
                if (inDatabase(database, node->cert) && signedBy(current.get(), node->cert))
                    candidates.emplace_back(CERT_DupCertificate(node->cert));
            }
        }
        std::stable_partition(candidates.begin(), candidates.end(),
                              [&](const CertificatePtr& c) { return issuerTrusted(database, c.get()); });
        auto issuer = std::find_if(candidates.begin(), candidates.end(),
                                   [](const CertificatePtr& c) { return CERT_IsCACert(c.get(), nullptr); });
        if (issuer == candidates.end() && !candidates.empty()) {
            issuer = candidates.begin();
            chain.problems |= chainProblem::issuerNotCa;
        }
        if (issuer == candidates.end()) {
            chain.problems |= chainProblem::partial;
            return chain;
        }
        Bytes der((*issuer)->derCert.data, (*issuer)->derCert.data + (*issuer)->derCert.len);
        if (std::find(chain.certificates.begin(), chain.certificates.end(), der) != chain.certificates.end()) {
            chain.problems |= chainProblem::cyclic;
            return chain;
        }
        chain.certificates.push_back(std::move(der));
        current = std::move(*issuer);
        currentTrusted = issuerTrusted(database, current.get());
        if ((chain.problems & chainProblem::issuerNotCa) != 0)
            return chain;
    }
}

StoreKey CertificateStore::generateKey(const std::string& container, int bits, bool exportable)
{
    PK11RSAGenParams parameters{bits, 65537};
    const PK11AttrFlags attributes = PK11_ATTR_TOKEN | PK11_ATTR_SENSITIVE | PK11_ATTR_PRIVATE |
                                     (exportable ? PK11_ATTR_EXTRACTABLE : PK11_ATTR_UNEXTRACTABLE);
    SECKEYPublicKey* publicOut = nullptr;
    nss::PrivateKeyPtr key(PK11_GenerateKeyPairWithFlags(database_->slot(), CKM_RSA_PKCS_KEY_PAIR_GEN, &parameters,
                                                         &publicOut, attributes, nullptr));
    const nss::PublicKeyPtr publicKey(publicOut);
    if (!key)
        databaseFailure("The key cannot be generated");
    if (PK11_SetPrivateKeyNickname(key.get(), container.c_str()) != SECSuccess ||
        PK11_SetPublicKeyNickname(publicKey.get(), container.c_str()) != SECSuccess)
        databaseFailure("The key cannot be named");
    return StoreKey(std::make_shared<const StoreKey::Held>(StoreKey::Held{database_, std::move(key)}));
}

} // namespace talvor::platform
