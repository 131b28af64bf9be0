#include "CertificateStore.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include <cert.h>
#include <certdb.h>
#include <cryptohi.h>
#include <sechash.h>
#include <string.h>

#include "DatabaseEntries.h"
#include "EditionJournal.h"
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
using nss::CertificateRecord;
using nss::Edition;
using StoredTrust = nss::Database::StoredTrust;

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

bool sameBytes(const SECItem& item, const Bytes& bytes)
{
    return item.len == bytes.size() && std::equal(bytes.begin(), bytes.end(), item.data);
}

// NSS's certificate for one of the database's certificate objects: found
// through its label, which NSS keeps an index of, else through its DER.
CertificatePtr certificateOf(const nss::Database& database, const Edition& edition)
{
    if (!edition.nickname.empty()) {
        const std::string qualified = database.tokenName() + ":" + edition.nickname;
        if (const nss::CertificateListPtr named{PK11_FindCertsFromNickname(qualified.c_str(), nullptr)}) {
            for (CERTCertListNode* node = CERT_LIST_HEAD(named.get()); !CERT_LIST_END(node, named.get());
                 node = CERT_LIST_NEXT(node)) {
                if (sameBytes(node->cert->derCert, edition.der))
                    return CertificatePtr(CERT_DupCertificate(node->cert));
            }
        }
    }
    SECItem der = nss::itemOf(edition.der, siDERCertBuffer);
    return CertificatePtr(PK11_FindCertFromDERCertItem(database.slot(), &der, nullptr));
}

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

bool trustedAsIssuer(const std::optional<StoredTrust>& trust)
{
    return trust && (trust->serverAuth == CKT_NSS_TRUSTED_DELEGATOR ||
                     trust->emailProtection == CKT_NSS_TRUSTED_DELEGATOR ||
                     trust->codeSigning == CKT_NSS_TRUSTED_DELEGATOR);
}

// The database's private key for the certificate's public key, wherever the certificate is.
nss::PrivateKeyPtr keyOf(const nss::Database& database, CERTCertificate* certificate)
{
    const nss::ItemPtr id(PK11_GetLowLevelKeyIDForCert(nullptr, certificate, nullptr));
    return nss::PrivateKeyPtr(id ? PK11_FindKeyByKeyID(database.slot(), id.get(), nullptr) : nullptr);
}

bool hasKey(const nss::Database& database, CertificateRecord& certificate)
{
    SECItem id = nss::itemOf(certificate.keyId());
    return !certificate.keyId().empty() && nss::PrivateKeyPtr(PK11_FindKeyByKeyID(database.slot(), &id, nullptr));
}

// Every NSS program reads "A:B" as the nickname B on the token A.
std::string usableNickname(const std::string& name)
{
    std::string nickname;
    for (const char c : name)
        nickname += c == ':' ? std::string(" - ") : std::string(1, c);
    return nickname;
}

// NSS gives one nickname to all certificates of a subject and refuses it to
// other subjects; `leaving` is a certificate about to go.
std::string freeNickname(const nss::Database& database, const std::string& wanted, const Bytes& subject,
                         CK_OBJECT_HANDLE leaving = CK_INVALID_HANDLE)
{
    const auto taken = [&](const std::string& nickname) {
        const std::vector<nss::NamedCertificate> named = nss::certificatesNamed(database, nickname);
        return std::any_of(named.begin(), named.end(), [&](const nss::NamedCertificate& certificate) {
            return certificate.object != leaving && certificate.subject != subject;
        });
    };
    std::string candidate = wanted;
    for (int n = 2; n < 100 && taken(candidate); ++n)
        candidate = wanted + " (" + std::to_string(n) + ")";
    return candidate;
}

// The nickname other certificates of the subject have in this database, else
// the name asked for, else the subject's text; never one of another subject.
std::string nicknameFor(const nss::Database& database, CertificateRecord& certificate, const std::string& name)
{
    for (const std::string& shared : nss::nicknamesOfSubject(database, certificate.subject())) {
        if (!shared.empty())
            return shared;
    }
    std::string wanted = usableNickname(name);
    if (wanted.empty()) {
        const nss::TextPtr subject(CERT_NameToAscii(&certificate.decoded()->subject));
        wanted = usableNickname(subject ? subject.get() : "");
    }
    return freeNickname(database, wanted, certificate.subject());
}

// The key of `certificate`, as "pk12util -i" leaves it: the private key with
// the certificate's subject, and its public key beside it for programs that
// look for one.
void importKey(nss::Database& database, const SecretBytes& pkcs8, const std::string& nickname,
               CertificateRecord& certificate)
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
    database.setAttributes(key->pkcs11ID, {{CKA_SUBJECT, const_cast<unsigned char*>(certificate.subject().data()),
                                            certificate.subject().size()}});
    const nss::PublicKeyPtr publicKey(CERT_ExtractPublicKey(certificate.decoded()));
    if (!publicKey || PK11_ImportPublicKey(database.slot(), publicKey.get(), PR_TRUE) == CK_INVALID_HANDLE)
        databaseFailure("The public key cannot be added");
}

// Brings a replacement cut short to an end: the newer edition there gets the
// nickname and trust meant for it; with neither edition there, the older one
// goes back as it was; with the older one still there nothing was taken away.
void settle(nss::Database& database, const EditionReplacement& replacement)
{
    CertificateRecord newer(replacement.newer);
    const std::optional<Edition> present = nss::editionOf(database, newer);
    if (present && present->der == replacement.newer) {
        if (present->nickname != replacement.newerName)
            nss::renameCertificate(database, present->object, replacement.newerName);
        if (replacement.newerTrust)
            nss::writeTrust(database, newer, *replacement.newerTrust);
    } else if (!present) {
        CertificateRecord older(replacement.older);
        nss::addCertificate(database, older, replacement.olderName);
        if (replacement.olderTrust)
            nss::writeTrust(database, older, *replacement.olderTrust);
    }
}

// Settles the replacement a writer left in the journal, during this writer's
// turn. One that is not this database's is set aside and said; one that can
// never be settled is set aside and fails this writer once (Unfinished); one
// that cannot be settled now stays and fails the writer (Unfinished).
void settleLeftover(nss::Database& database, EditionJournal& journal, const StoreNotices& notices)
{
    if (!journal.pending())
        return;
    const std::string place = "the certificate database " + database.folder().string();
    const auto setAside = [&](const std::string& why) {
        const std::filesystem::path aside = journal.setAside();
        throw StoreError(StoreFailure::Unfinished,
                         "An interrupted replacement of a certificate in " + place + " can never be completed or undone (" +
                             why + "); its journal was moved to " + aside.string() +
                             ", and later installations go on without it");
    };
    std::optional<EditionReplacement> left;
    try {
        left = journal.read();
    } catch (const ForeignJournal& e) {
        std::string fate;
        try {
            fate = "was moved to " + journal.setAside().string();
        } catch (const StoreError& stays) {
            fate = "stays where it is: " + std::string(stays.what());
        }
        notices(std::string(e.what()) + ": it was not applied to " + place + " and " + fate);
        return;
    } catch (const StoreError& e) {
        if (e.failure() != StoreFailure::BadData)
            throw;
        setAside(e.what());
    }
    if (!left)
        return;
    try {
        settle(database, *left);
        journal.remove();
    } catch (const StoreError& e) {
        // The database refuses what the journal holds: it never will take it.
        if (e.failure() == StoreFailure::BadData)
            setAside(e.what());
        throw StoreError(StoreFailure::Unfinished, "An interrupted replacement of a certificate in " + place +
                                                       " could be neither completed nor undone (" + e.what() +
                                                       "); its journal stays, and the next installation into this "
                                                       "database tries again");
    }
}

// The trust a newer edition gets in an older one's place: the one the user
// gave the older one, else a root's, else the older one's own.
std::optional<StoredTrust> trustAfter(const std::optional<StoredTrust>& older, StoreKind kind)
{
    if (!nss::anyTrust(older) && kind == StoreKind::Root)
        return nss::rootTrust();
    return older;
}

// Journal first, then the key, the older edition out, the newer one in under
// its nickname, the trust: whatever stops it, the journal brings it to an end.
void replaceEdition(nss::Database& database, StoreKind kind, CertificateRecord& newer, const Edition& older,
                    const SecretBytes* key, const std::string& name, EditionJournal& journal)
{
    const std::optional<StoredTrust> olderTrust = database.trustOf(newer.issuer(), newer.serial());
    const std::string newerName = older.nickname.empty()
                                      ? nicknameFor(database, newer, name)
                                      : freeNickname(database, older.nickname, newer.subject(), older.object);
    const EditionReplacement replacement{older.der,  older.nickname, olderTrust,
                                         newer.der(), newerName,     trustAfter(olderTrust, kind)};
    journal.write(replacement);
    try {
        if (key != nullptr && !hasKey(database, newer))
            importKey(database, *key, newerName, newer);
        database.destroyObject(older.object);
        nss::addCertificate(database, newer, newerName);
        if (replacement.newerTrust)
            nss::writeTrust(database, newer, *replacement.newerTrust);
    } catch (const StoreError&) {
        // This writer knows what it began: it brings it to an end from what
        // it holds, not from the file, which a folder others may write could
        // not vouch for. Where it cannot, the journal stays for the next try.
        try {
            settle(database, replacement);
            journal.remove();
        } catch (const StoreError&) {
        }
        throw;
    }
    journal.remove();
}

AddResult addOnce(nss::Database& database, StoreKind kind, CertificateRecord& added, const NewCertificate& certificate,
                  EditionJournal& journal)
{
    const SecretBytes* key = kind == StoreKind::My ? certificate.pkcs8 : nullptr;
    const std::optional<Edition> edition = nss::editionOf(database, added);
    if (edition && edition->der == added.der()) {
        if (kind == StoreKind::Root && !nss::anyTrust(database.trustOf(added.issuer(), added.serial())) &&
            !hasKey(database, added)) {
            nss::writeTrust(database, added, nss::rootTrust());
            return AddResult::Added;
        }
        // A certificate that arrived before its key (an import cut short): the key completes it.
        if (key != nullptr && !hasKey(database, added)) {
            importKey(database, *key, edition->nickname, added);
            return AddResult::Added;
        }
        return AddResult::AlreadyPresent;
    }
    if (edition) {
        // NSS keeps one certificate per issuer and serial number: a newer or as new one stays.
        if (CertificateRecord(edition->der).notBefore() >= added.notBefore())
            return AddResult::AlreadyPresent;
        replaceEdition(database, kind, added, *edition, key, certificate.name, journal);
        return AddResult::Added;
    }
    const std::string nickname = nicknameFor(database, added, certificate.name);
    // Key first: a certificate in the database always finds its key there.
    if (key != nullptr && !hasKey(database, added))
        importKey(database, *key, nickname, added);
    nss::addCertificate(database, added, nickname);
    if (kind == StoreKind::Root)
        nss::writeTrust(database, added, nss::rootTrust());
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

// What a store says, each line once: every write of the database meets a
// folder that cannot be locked, or a journal that stays, again.
struct CertificateStore::Notices {
    StoreNotices tell;
    std::set<std::string> said;

    StoreNotices once()
    {
        return [this](const std::string& line) {
            if (tell && said.insert(line).second)
                tell(line);
        };
    }
};

CertificateStore::CertificateStore(std::shared_ptr<nss::Database> database, StoreNotices notices)
    : database_(std::move(database)), notices_(std::make_shared<Notices>(Notices{std::move(notices), {}}))
{
}

CertificateStore CertificateStore::open(const std::filesystem::path& folder, bool create, StoreNotices notices)
{
    CertificateStore store(nss::Database::open(folder, create), std::move(notices));
    const DatabaseTurn turn(store.database_->folder());
    if (!turn.unlocked().empty())
        store.notices_->once()(turn.unlocked());
    EditionJournal journal(store.database_->folder());
    // Once per opening, not at every add: nothing writes journals at the
    // earlier build's place any more, so one there predates this opening.
    journal.adoptEarlierJournal();
    settleLeftover(*store.database_, journal, store.notices_->once());
    return store;
}

std::optional<CertificateStore> CertificateStore::openExisting(const std::filesystem::path& folder)
{
    std::shared_ptr<nss::Database> database = nss::Database::openExisting(folder);
    if (!database)
        return std::nullopt;
    return CertificateStore(std::move(database));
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
    std::optional<StoredCertificate> found = findByIssuerAndSerial(der);
    if (!found || found->der() != der)
        return std::nullopt;
    return found;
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
    std::optional<Edition> edition;
    try {
        edition = nss::editionOf(*database_, CertificateRecord(der));
    } catch (const StoreError& e) {
        if (e.failure() != StoreFailure::BadData)
            throw;
    }
    CertificatePtr certificate = edition ? certificateOf(*database_, *edition) : nullptr;
    if (!certificate)
        return std::nullopt;
    return stored(database_, std::move(certificate));
}

AddResult CertificateStore::add(StoreKind kind, const NewCertificate& certificate)
{
    CertificateRecord added(certificate.der);
    const DatabaseTurn turn(database_->folder());
    const StoreNotices notices = notices_->once();
    if (!turn.unlocked().empty())
        notices(turn.unlocked());
    EditionJournal journal(database_->folder());
    settleLeftover(*database_, journal, notices);
    for (int attempt = 0;; ++attempt) {
        try {
            return addOnce(*database_, kind, added, certificate, journal);
        } catch (const StoreError& e) {
            // What a failed try left half done is completed or undone before anything else.
            settleLeftover(*database_, journal, notices);
            // Another program may be writing the database at this moment (a
            // browser): the next try sees its change.
            if (e.failure() != StoreFailure::Database || attempt == 4)
                throw;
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
