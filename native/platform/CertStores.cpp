/*
 * Gives a Windows-style certificate store interface on top of an NSS database. A named system
 * store (MY, ADDRESSBOOK, CA or ROOT) holds no copy of its own: each read lists the database's
 * slot again and puts every certificate into one kind, decided by whether its private key, issuer
 * trust or CA flag is found. Memory stores come from PFXImportCertStore and CertOpenStore. Adding
 * a memory store's context to a database store carries its friendly name, key and export flag into
 * the database. Contexts and chains hold the store's shared data, so the database stays open until
 * the last of them is freed. Failures are reported as false or null, with the code set through
 * SetLastError.
 */
#include "CertStores.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include <certdb.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "LastError.h"
#include "NssDatabase.h"
#include "PlatformFiles.h"
#include "certificate/DigitalCertificate.h"
#include "core/Digest.h"
#include "core/OpenSsl.h"
#include "core/SignExceptions.h"

namespace talvor::platform {

using Bytes = std::vector<unsigned char>;
using Properties = std::map<uint32_t, Bytes>;

// The four kinds the system-store names map to; listDatabase puts each database certificate into
// exactly one of them.
enum class StoreKind { My, AddressBook, Ca, Root };

// A store's content: a view of the database, or memory for the stores an import makes.
struct StoreData {
    std::optional<StoreKind> kind; // set for the database's stores
    nss::DatabaseRef database;     // held open while the store or its contexts live
    // Set only by CertOpenStore; add refuses every addition to such a store with accessDenied.
    bool readOnly = false;
    // One certificate of a memory store; id is the lowercase hex SHA-1 of encoded, the same key
    // the database listing uses, so a context can be matched across both.
    struct Entry {
        std::string id;
        Bytes encoded;
        Properties properties;
        std::shared_ptr<EVP_PKEY> key; // the certificate's key, for its way into the database
        bool exportable = false;
    };
    // Used only when kind is empty; entries keep the order they were added in, which is also the
    // order enumeration walks.
    std::vector<Entry> memory;
};

struct CertStore {
    // Shared with every context made from this handle, so closing the handle leaves those contexts
    // usable.
    std::shared_ptr<StoreData> data;
    std::vector<std::pair<std::string, Bytes>> snapshot; // what an enumeration walks
};

namespace {

using sign::X509Ptr;

// Lets callers write `return fail(code)`: the code is what GetLastError reports afterwards.
bool fail(uint32_t code)
{
    SetLastError(code);
    return false;
}

bool failWithNss()
{
    nss::failWithNssError();
    return false;
}

// Two lowercase digits per byte, high nibble first: 0xA5 gives "a5", and a 20-byte SHA-1 gives 40
// characters.
std::string hexOf(const unsigned char* bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

// The identity of a certificate everywhere in this file: memory entries, database listings and
// find-by-hash all compare this string, so identical DER always meets itself.
std::string sha1Id(const Bytes& encoded)
{
    unsigned char hash[SHA_DIGEST_LENGTH];
    SHA1(encoded.data(), encoded.size(), hash);
    return hexOf(hash, sizeof hash);
}

// The cursor is needed because d2i advances it. On failure the OpenSSL error queue is cleared, so
// a later error read does not report this parse.
X509Ptr parse(const Bytes& encoded)
{
    const unsigned char* cursor = encoded.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(encoded.size())));
    if (!certificate)
        ERR_clear_error();
    return certificate;
}

// Issuer and serial together name one certificate; addToDatabase uses this to find an earlier
// issue of it that must be replaced.
bool sameIssuerAndSerial(X509* a, X509* b)
{
    return X509_NAME_cmp(X509_get_issuer_name(a), X509_get_issuer_name(b)) == 0 &&
           ASN1_INTEGER_cmp(X509_get0_serialNumber(a), X509_get0_serialNumber(b)) == 0;
}

// The certificate model's CA decision, which reads the extensions itself, so
// one undecodable extension does not make a CA an end entity here either.
bool isCa(X509* certificate)
{
    // The extra reference is for the X509Ptr, which frees it on return, so the caller's reference
    // stays valid.
    X509_up_ref(certificate);
    return sign::DigitalCertificate(X509Ptr(certificate)).isCa();
}

// UTF-16LE with a two-byte terminator: "A" becomes 41 00 00 00. This is the form of the
// friendly-name property values.
Bytes wideBytes(std::u16string_view text)
{
    Bytes bytes;
    for (const char16_t c : text) {
        bytes.push_back(static_cast<unsigned char>(c & 0xFF));
        bytes.push_back(static_cast<unsigned char>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// Reads two-byte units until a zero unit or the end; a trailing odd byte is ignored, so 41 00 42
// gives "A".
std::u16string wideText(const Bytes& bytes)
{
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c == u'\0')
            break;
        text += c;
    }
    return text;
}

// Case-insensitive on ASCII letters only, so "my" and "My" both give My; any other name gives
// nullopt, which the caller reports as ERROR_FILE_NOT_FOUND.
std::optional<StoreKind> kindOfName(std::u16string_view name)
{
    std::string upper = detail::toUtf8(name);
    // Folded by hand so that bytes of multibyte UTF-8 sequences are never changed and the locale
    // plays no part.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    if (upper == "MY")
        return StoreKind::My;
    if (upper == "ADDRESSBOOK")
        return StoreKind::AddressBook;
    if (upper == "CA")
        return StoreKind::Ca;
    if (upper == "ROOT")
        return StoreKind::Root;
    return std::nullopt;
}

struct CertListDeleter {
    void operator()(CERTCertList* list) const noexcept { CERT_DestroyCertList(list); }
};

// One certificate of the database with the store it belongs to.
struct Listed {
    // Lowercase hex SHA-1 of encoded, the same form as StoreData::Entry::id.
    std::string id;
    Bytes encoded;
    X509Ptr x509;
    StoreKind kind = StoreKind::AddressBook;
    std::string nickname;
};

// A CA trust flag in any of the three trust categories makes the certificate a Root; trust that
// cannot be read counts as none.
bool trustedAsIssuer(CERTCertificate* certificate)
{
    CERTCertTrust trust{};
    if (CERT_GetCertTrust(certificate, &trust) != SECSuccess)
        return false;
    return ((trust.sslFlags | trust.emailFlags | trust.objectSigningFlags) & CERTDB_TRUSTED_CA) != 0;
}

// The nickname without the "token:" prefix NSS puts before it outside its internal slot.
std::string labelOf(const nss::Database& database, CERTCertificate* certificate)
{
    // A certificate without a nickname gives an empty label, which callers treat as no friendly
    // name.
    std::string nickname = certificate->nickname != nullptr ? certificate->nickname : "";
    const std::string prefix = std::string(PK11_GetTokenName(database.slot())) + ":";
    if (nickname.starts_with(prefix))
        nickname.erase(0, prefix.size());
    return nickname;
}

// Every certificate of the database in fingerprint order, or only the one
// whose fingerprint is `onlyId` when that is given; an entry the certificate
// model cannot read is passed over.
std::vector<Listed> listDatabase(const nss::Database& database, const std::string* onlyId = nullptr)
{
    std::vector<Listed> listed;
    // A null list gives an empty result, so a slot that cannot be listed looks like empty stores.
    const std::unique_ptr<CERTCertList, CertListDeleter> list(PK11_ListCertsInSlot(database.slot()));
    if (!list)
        return listed;
    for (CERTCertListNode* node = CERT_LIST_HEAD(list.get()); !CERT_LIST_END(node, list.get());
         node = CERT_LIST_NEXT(node)) {
        CERTCertificate* certificate = node->cert;
        // The DER is copied so that the entry outlives the NSS list destroyed at the end of this
        // function.
        Bytes encoded(certificate->derCert.data, certificate->derCert.data + certificate->derCert.len);
        std::string id = sha1Id(encoded);
        // Filtering comes before parsing and the key lookup, so a find by hash pays for one
        // certificate only.
        if (onlyId != nullptr && id != *onlyId)
            continue;
        X509Ptr x509 = parse(encoded);
        if (!x509)
            continue;
        StoreKind kind = StoreKind::AddressBook;
        // Precedence is key, then trust, then the CA flag. For example, a trusted root whose
        // private key is also in the database lists as My only and never shows in ROOT.
        if (const nss::PrivateKeyPtr key(PK11_FindPrivateKeyFromCert(database.slot(), certificate, nullptr)); key)
            kind = StoreKind::My;
        else if (trustedAsIssuer(certificate))
            kind = StoreKind::Root;
        else if (isCa(x509.get()))
            kind = StoreKind::Ca;
        listed.push_back({std::move(id), std::move(encoded), std::move(x509), kind, labelOf(database, certificate)});
    }
    // Fingerprint order gives the same sequence on every call; enumeration still walks its own
    // snapshot.
    std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.id < b.id; });
    return listed;
}

// The store's certificates, or only the one whose fingerprint is `onlyId`.
std::vector<std::pair<std::string, Bytes>> entriesOf(const StoreData& data, const std::string* onlyId = nullptr)
{
    std::vector<std::pair<std::string, Bytes>> entries;
    // Memory stores need no database lookup: their own entries, filtered by id when one is given.
    if (!data.kind) {
        for (const StoreData::Entry& entry : data.memory) {
            if (onlyId == nullptr || entry.id == *onlyId)
                entries.emplace_back(entry.id, entry.encoded);
        }
        return entries;
    }
    // A database store keeps only certificates sorted into its own kind, so finding a MY
    // certificate through a CA store gives nothing.
    for (Listed& certificate : listDatabase(*data.database, onlyId)) {
        if (certificate.kind == *data.kind)
            entries.emplace_back(std::move(certificate.id), std::move(certificate.encoded));
    }
    return entries;
}

// Linear search by fingerprint; a database store has no memory entries, so it always gives null
// there.
const StoreData::Entry* memoryEntry(const StoreData& data, const std::string& id)
{
    const auto it = std::find_if(data.memory.begin(), data.memory.end(),
                                 [&](const StoreData::Entry& entry) { return entry.id == id; });
    return it == data.memory.end() ? nullptr : &*it;
}

// The caller owns the result and releases it with CertFreeCertificateContext; position matters
// only to enumeration.
const CertContext* newContext(const std::shared_ptr<StoreData>& data, const std::string& id, Bytes encoded,
                              size_t position = 0)
{
    return new CertContext{std::move(encoded), data, id, position};
}

// DER of the subject name, or empty when it cannot be encoded; equal bytes mean the same subject
// when nicknames are shared.
Bytes subjectOf(X509* certificate)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(X509_get_subject_name(certificate), &der);
    if (length <= 0)
        return {};
    Bytes subject(der, der + length);
    OPENSSL_free(der);
    return subject;
}

// The subject's common name, else the whole subject in one line, as UTF-8.
std::string subjectName(X509* certificate)
{
    const X509_NAME* name = X509_get_subject_name(certificate);
    // Only the first common-name entry is read; an empty or unconvertible one falls through to the
    // one-line form.
    const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (at >= 0) {
        unsigned char* text = nullptr;
        const int length = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
        std::string commonName = length > 0 ? std::string(reinterpret_cast<char*>(text), static_cast<size_t>(length)) : "";
        OPENSSL_free(text);
        if (!commonName.empty())
            return commonName;
    }
    // X509_NAME_oneline cuts a longer name to this buffer.
    char line[512];
    ERR_clear_error();
    return X509_NAME_oneline(name, line, sizeof line) != nullptr ? line : "";
}

// A nickname no certificate of another subject has: the database gives one
// nickname to all certificates of a subject and refuses it to other subjects.
std::string freeNickname(const std::string& wanted, const Bytes& subject)
{
    // Points at the caller's subject bytes without copying, so subject must outlive every conflict
    // check below.
    SECItem subjectItem{siBuffer, const_cast<unsigned char*>(subject.data()), static_cast<unsigned int>(subject.size())};
    std::string candidate = wanted;
    // Tries wanted, then "wanted (2)" through "wanted (99)". If "Ana" belongs to another subject
    // and "Ana (2)" is free, the result is "Ana (2)".
    for (int n = 2; n < 100; ++n) {
        if (!SEC_CertNicknameConflict(candidate.c_str(), &subjectItem, CERT_GetDefaultCertDB()))
            return candidate;
        candidate = wanted + " (" + std::to_string(n) + ")";
    }
    // After 99 candidates the subject's fingerprint is appended; this last name is not checked
    // against the database.
    return wanted + " (" + sha1Id(subject) + ")";
}

bool setRootTrust(const nss::Database& database, const Bytes& encoded)
{
    // A certificate not found in the database fails the same way as a trust string or trust change
    // that NSS refuses.
    const nss::CertificatePtr certificate = nss::findCertificate(database, encoded);
    CERTCertTrust trust{};
    // Issuer of e-mail and code-signing certificates only: never of TLS servers.
    if (!certificate || CERT_DecodeTrustString(&trust, ",C,C") != SECSuccess ||
        CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), certificate.get(), &trust) != SECSuccess)
        return failWithNss();
    return true;
}

// Puts the key into the database under `nickname`, unless the database holds it already.
bool importKey(const nss::Database& database, EVP_PKEY* key, const std::string& nickname, bool exportable)
{
    // Only an RSA key has this parameter; any other key is refused as badData before anything is
    // written.
    BIGNUM* modulusNumber = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &modulusNumber) != 1) {
        ERR_clear_error();
        return fail(errors::badData);
    }
    // Big-endian unsigned bytes of the modulus, the form both the key identifier and the NSS
    // public value take.
    Bytes modulus(static_cast<size_t>(BN_num_bytes(modulusNumber)));
    BN_bn2bin(modulusNumber, modulus.data());
    BN_free(modulusNumber);
    // The database names a key by its RSA key identifier, as it names the certificate's.
    if (nss::findKey(database, sign::rsaKeyIdentifier(modulus)))
        return true;

    // The key goes into the database as a DER PKCS#8 PrivateKeyInfo.
    const std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(EVP_PKEY2PKCS8(key),
                                                                                       &PKCS8_PRIV_KEY_INFO_free);
    unsigned char* der = nullptr;
    const int length = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der) : 0;
    if (length <= 0) {
        ERR_clear_error();
        return fail(errors::badData);
    }
    // The clear key exists only in this buffer, wiped as it goes.
    struct Wiped {
        unsigned char* bytes;
        int length;
        // Runs on every return from here on, failed imports included.
        ~Wiped() { OPENSSL_clear_free(bytes, static_cast<size_t>(length)); }
    } const wiped{der, length};
    SECItem derItem{siBuffer, der, static_cast<unsigned int>(length)};
    SECItem nicknameItem{siUTF8String, reinterpret_cast<unsigned char*>(const_cast<char*>(nickname.data())),
                         static_cast<unsigned int>(nickname.size())};
    SECItem publicValue{siBuffer, modulus.data(), static_cast<unsigned int>(modulus.size())};
    SECKEYPrivateKey* imported = nullptr;
    // Stored as a permanent, private token object with every key usage allowed; a key with an
    // empty nickname is imported unnamed.
    const SECStatus status = PK11_ImportDERPrivateKeyInfoAndReturnKey(
        database.slot(), &derItem, nickname.empty() ? nullptr : &nicknameItem, &publicValue, PR_TRUE, PR_TRUE,
        KU_ALL, &imported, nullptr);
    const nss::PrivateKeyPtr importedKey(imported);
    if (status != SECSuccess || !importedKey)
        return failWithNss();
    // The key exists as extractable for a moment and is then marked as not extractable.
    if (!exportable) {
        CK_BBOOL no = CK_FALSE;
        SECItem value{siBuffer, &no, sizeof no};
        PK11_WriteRawAttribute(PK11_TypePrivKey, importedKey.get(), CKA_EXTRACTABLE, &value);
    }
    return true;
}

// It holds references, so the bytes and properties must outlive the call; key is null except for a
// certificate imported with its own key.
struct Addition {
    const Bytes& encoded;
    const Properties& properties;
    EVP_PKEY* key = nullptr;
    bool exportable = false;
};

// The same certificate is already in the database, in `present`.
bool completeExisting(const nss::Database& database, StoreKind target, const Listed& present, const Addition& addition)
{
    // The kinds follow listDatabase's precedence: a CA-kind certificate added to ROOT gets issuer
    // trust and then lists as Root. A My certificate stays My, because its key outranks trust.
    if (present.kind == target)
        return fail(CRYPT_E_EXISTS);
    if (target == StoreKind::Root && present.kind != StoreKind::My)
        return setRootTrust(database, addition.encoded);
    // The certificate arrived before its key (an import cut short): the key completes it.
    if (target == StoreKind::My && addition.key != nullptr)
        return importKey(database, addition.key, present.nickname, addition.exportable);
    return fail(CRYPT_E_EXISTS);
}

bool addToDatabase(StoreData& data, const Addition& addition)
{
    const nss::Database& database = *data.database;
    const StoreKind target = *data.kind;
    const X509Ptr certificate = parse(addition.encoded);
    if (!certificate)
        return fail(errors::invalidData);
    const std::string id = sha1Id(addition.encoded);
    const Bytes subject = subjectOf(certificate.get());

    const auto friendly = addition.properties.find(CERT_FRIENDLY_NAME_PROP_ID);
    std::string nickname = friendly != addition.properties.end() ? detail::toUtf8(wideText(friendly->second)) : "";
    // One pass over the database. An identical certificate goes to completeExisting. An earlier
    // issue with the same issuer and serial is deleted, but a present one that is not older
    // refuses the addition. A named certificate of the same subject gives its nickname, since the
    // database shares one per subject.
    for (const Listed& present : listDatabase(database)) {
        if (present.id == id)
            return completeExisting(database, target, present, addition);
        if (sameIssuerAndSerial(present.x509.get(), certificate.get())) {
            // Greater or equal means the present one starts at the same time or later, so the
            // addition is not newer and is refused.
            if (ASN1_TIME_compare(X509_get0_notBefore(present.x509.get()), X509_get0_notBefore(certificate.get())) >= 0)
                return fail(CRYPT_E_EXISTS);
            const nss::CertificatePtr older = nss::findCertificate(database, present.encoded);
            if (!older || SEC_DeletePermCertificate(older.get()) != SECSuccess)
                return failWithNss();
            continue;
        }
        // This replaces the friendly name from the properties, and a later match replaces an
        // earlier one.
        if (!present.nickname.empty() && subjectOf(present.x509.get()) == subject)
            nickname = present.nickname;
    }
    // The NSS tools list only named certificates: one without a friendly name
    // is named by its subject.
    if (nickname.empty())
        nickname = subjectName(certificate.get());
    if (!nickname.empty())
        nickname = freeNickname(nickname, subject);

    // Key first: a certificate in the database always finds its key there.
    if (target == StoreKind::My && addition.key != nullptr &&
        !importKey(database, addition.key, nickname, addition.exportable))
        return false;
    SECItem der{siDERCertBuffer, const_cast<unsigned char*>(addition.encoded.data()),
                static_cast<unsigned int>(addition.encoded.size())};
    // A null nickname when none could be made; trust is not included here, and a ROOT target gets
    // its trust right after.
    if (PK11_ImportDERCert(database.slot(), &der, CK_INVALID_HANDLE, nickname.empty() ? nullptr : nickname.data(),
                           PR_FALSE) != SECSuccess)
        return failWithNss();
    return target != StoreKind::Root || setRootTrust(database, addition.encoded);
}

// The shared path of both add exports: database stores go through addToDatabase, and memory stores
// keep their own entries.
bool add(CertStoreHandle store, const Addition& addition, const CertContext** added)
{
    if (added != nullptr)
        *added = nullptr;
    if (store == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    StoreData& data = *store->data;
    if (data.readOnly)
        return fail(errors::accessDenied);
    const std::string id = sha1Id(addition.encoded);
    if (data.kind) {
        // At most five tries. For example, four failures with a database code wait 20, 40, 80 and
        // 160 ms, 300 ms in all, and a fifth failure returns false with its own code. Any other
        // code fails at once.
        for (int attempt = 0; !addToDatabase(data, addition); ++attempt) {
            // Another process may be writing the same certificate at this moment
            // (a browser, a second installation): the next try sees its change.
            if (attempt == 4 || !isDatabaseCode(GetLastError()))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20 << attempt));
        }
    } else {
        // A memory store accepts only parsable DER, once per fingerprint; the entry has no key,
        // whatever the addition carried.
        if (!parse(addition.encoded))
            return fail(errors::invalidData);
        if (memoryEntry(data, id) != nullptr)
            return fail(CRYPT_E_EXISTS);
        data.memory.push_back({id, addition.encoded, addition.properties, nullptr, false});
    }
    // The new context belongs to the target store, not to the store the certificate came from.
    if (added != nullptr)
        *added = newContext(store->data, id, addition.encoded);
    return true;
}

} // namespace

// The first argument is not read. Each open sets up its own database reference, and a database
// that will not open gives null.
CertStoreHandle CertOpenSystemStoreW(uintptr_t, const char16_t* name)
{
    if (name == nullptr || *name == u'\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::optional<StoreKind> kind = kindOfName(name);
    if (!kind) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    nss::DatabaseRef database = nss::open();
    if (!database)
        return nullptr;
    auto data = std::make_shared<StoreData>();
    data->kind = kind;
    data->database = std::move(database);
    return new CertStore{std::move(data), {}};
}

// Only the read-only local-machine system provider is accepted, and whatever the name, it gives an
// empty read-only memory store: enumeration finds nothing and every add is refused.
CertStoreHandle CertOpenStore(uintptr_t storeProvider, uint32_t, uintptr_t, uint32_t flags, const void* name)
{
    if (storeProvider != CERT_STORE_PROV_SYSTEM_W || (flags & CERT_SYSTEM_STORE_LOCAL_MACHINE) == 0 ||
        (flags & CERT_STORE_READONLY_FLAG) == 0 || name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto data = std::make_shared<StoreData>();
    data->readOnly = true;
    return new CertStore{std::move(data), {}};
}

bool CertCloseStore(CertStoreHandle store, uint32_t)
{
    if (store == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    // Only the handle goes: its StoreData lives on while contexts from it exist.
    delete store;
    return true;
}

// previous is freed even when the store is null. Its position plus one is the next index: after
// position 2, index 3 is returned.
const CertContext* CertEnumCertificatesInStore(CertStoreHandle store, const CertContext* previous)
{
    size_t position = 0;
    if (previous != nullptr) {
        position = previous->position + 1;
        CertFreeCertificateContext(previous);
    }
    if (store == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The snapshot is taken only at the start of a walk, so certificates added during the walk do
    // not shift its positions.
    if (previous == nullptr)
        store->snapshot = entriesOf(*store->data);
    if (position < store->snapshot.size())
        return newContext(store->data, store->snapshot[position].first, store->snapshot[position].second, position);
    SetLastError(CRYPT_E_NOT_FOUND);
    return nullptr;
}

const CertContext* CertFindCertificateInStore(CertStoreHandle store, uint32_t, uint32_t, uint32_t findType,
                                              const void* findParameter, const CertContext* previous)
{
    // previous is freed on every path, including the invalid-parameter return.
    CertFreeCertificateContext(previous);
    const auto* hash = static_cast<const DataBlob*>(findParameter);
    if (store == nullptr || findType != CERT_FIND_SHA1_HASH || hash == nullptr || hash->data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Only a SHA-1 hash can match; a blob of any other size is reported as not found.
    if (hash->size == SHA_DIGEST_LENGTH) {
        // Hex form, so it compares directly with the ids of both store types.
        const std::string wanted = hexOf(hash->data, hash->size);
        // Only the wanted certificate is read and sorted into its store.
        if (auto found = entriesOf(*store->data, &wanted); !found.empty())
            return newContext(store->data, wanted, std::move(found.front().second));
    }
    SetLastError(CRYPT_E_NOT_FOUND);
    return nullptr;
}

bool CertFreeCertificateContext(const CertContext* context)
{
    // Deleting null does nothing, so a null context also returns true.
    delete context;
    return true;
}

bool CertAddCertificateContextToStore(CertStoreHandle store, const CertContext* context, uint32_t disposition,
                                      const CertContext** added)
{
    // Only CERT_STORE_ADD_NEWER is accepted; the replace-if-older check in addToDatabase relies on
    // it.
    if (context == nullptr || disposition != CERT_STORE_ADD_NEWER)
        return fail(ERROR_INVALID_PARAMETER);
    Properties properties;
    std::shared_ptr<EVP_PKEY> key;
    bool exportable = false;
    // Only a context from a memory store brings properties, key and export flag; a context from a
    // database store is added as bare DER.
    if (const StoreData::Entry* entry = memoryEntry(*context->store, context->id)) {
        properties = entry->properties;
        key = entry->key;
        exportable = entry->exportable;
    }
    return add(store, Addition{context->encoded, properties, key.get(), exportable}, added);
}

bool CertAddEncodedCertificateToStore(CertStoreHandle store, uint32_t encoding, const unsigned char* encoded,
                                      uint32_t length, uint32_t disposition, const CertContext** added)
{
    // The encoding must include the X509_ASN_ENCODING bit; the bytes are copied and carry no
    // properties or key.
    if (encoded == nullptr || (encoding & X509_ASN_ENCODING) == 0 || disposition != CERT_STORE_ADD_NEWER)
        return fail(ERROR_INVALID_PARAMETER);
    const Bytes bytes(encoded, encoded + length);
    const Properties none;
    return add(store, Addition{bytes, none}, added);
}

bool CertSetCertificateContextProperty(const CertContext* context, uint32_t propertyId, uint32_t, const void* data)
{
    const auto* blob = static_cast<const DataBlob*>(data);
    // A null data pointer is accepted only with size zero, and then the stored value is empty.
    if (context == nullptr || blob == nullptr || (blob->data == nullptr && blob->size != 0))
        return fail(ERROR_INVALID_PARAMETER);
    StoreData& store = *context->store;
    const Bytes value(blob->data, blob->data + blob->size);
    // A memory store keeps any property id as raw bytes, replacing an earlier value.
    if (!store.kind) {
        const auto entry = std::find_if(store.memory.begin(), store.memory.end(),
                                        [&](const StoreData::Entry& e) { return e.id == context->id; });
        if (entry == store.memory.end())
            return fail(CRYPT_E_NOT_FOUND);
        entry->properties[propertyId] = value;
        return true;
    }
    // The database keeps one property of its own: the nickname.
    if (propertyId != CERT_FRIENDLY_NAME_PROP_ID)
        return fail(errors::notSupported);
    const std::string wanted = detail::toUtf8(wideText(value));
    const nss::CertificatePtr certificate = nss::findCertificate(*store.database, context->encoded);
    if (!certificate)
        return fail(CRYPT_E_NOT_FOUND);
    // An empty or unchanged name succeeds without touching the database.
    if (wanted.empty() || labelOf(*store.database, certificate.get()) == wanted)
        return true;
    const Bytes subject(certificate->derSubject.data, certificate->derSubject.data + certificate->derSubject.len);
    // Free for this certificate's subject, so a name held by another subject gets a suffix.
    const std::string nickname = freeNickname(wanted, subject);
    if (__PK11_SetCertificateNickname(certificate.get(), nickname.c_str()) != SECSuccess)
        return failWithNss();
    // The key keeps the certificate's name, so the database lists them alike.
    if (const nss::PrivateKeyPtr key(PK11_FindPrivateKeyFromCert(store.database->slot(), certificate.get(), nullptr));
        key)
        PK11_SetPrivateKeyNickname(key.get(), nickname.c_str());
    return true;
}

// Two-call size protocol: *length always receives the needed size; with null data that is all, and
// a buffer that is too small fails with the size already set.
bool CertGetCertificateContextProperty(const CertContext* context, uint32_t propertyId, void* data, uint32_t* length)
{
    if (context == nullptr || length == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    const StoreData& store = *context->store;
    Bytes value;
    if (!store.kind) {
        const StoreData::Entry* entry = memoryEntry(store, context->id);
        const auto it = entry != nullptr ? entry->properties.find(propertyId) : Properties::const_iterator();
        if (entry == nullptr || it == entry->properties.end())
            return fail(CRYPT_E_NOT_FOUND);
        value = it->second;
    } else {
        const nss::CertificatePtr certificate = nss::findCertificate(*store.database, context->encoded);
        std::string text;
        if (certificate && propertyId == CERT_FRIENDLY_NAME_PROP_ID) {
            text = labelOf(*store.database, certificate.get());
        } else if (certificate && propertyId == CERT_KEY_CONTAINER_PROP_ID) {
            if (const nss::PrivateKeyPtr key(PK11_FindPrivateKeyFromCert(store.database->slot(), certificate.get(), nullptr));
                key) {
                char* name = PK11_GetPrivateKeyNickname(key.get());
                text = name != nullptr ? name : "";
                PORT_Free(name);
            }
        }
        if (text.empty())
            return fail(CRYPT_E_NOT_FOUND);
        // The terminator is counted, so "Ana" is reported as 8 bytes.
        value = wideBytes(detail::fromUtf8(text));
    }
    const uint32_t available = *length;
    *length = static_cast<uint32_t>(value.size());
    if (data == nullptr)
        return true;
    if (available < value.size())
        return fail(errors::bufferTooSmall);
    std::copy(value.begin(), value.end(), static_cast<unsigned char*>(data));
    return true;
}

CertStoreHandle PFXImportCertStore(const DataBlob* pfx, const char16_t* password, uint32_t flags)
{
    sign::ensureOpenSsl();
    if (pfx == nullptr || pfx->data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const unsigned char* cursor = pfx->data;
    const sign::Pkcs12Ptr pkcs12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(pfx->size)));
    if (!pkcs12) {
        ERR_clear_error();
        SetLastError(errors::invalidData);
        return nullptr;
    }
    // A null password is taken as the empty one.
    const std::string pass = detail::toUtf8(password != nullptr ? password : u"");
    EVP_PKEY* keyOut = nullptr;
    X509* certificateOut = nullptr;
    STACK_OF(X509)* caOut = nullptr;
    bool parsed = false;
    try {
        parsed = sign::parsePkcs12(pkcs12.get(), pass.c_str(), &keyOut, &certificateOut, &caOut);
    } catch (const sign::ArchiveException&) {
        // Its key derivations cost more than a PKCS#12 may ask for: nothing was derived.
        ERR_clear_error();
        SetLastError(errors::invalidData);
        return nullptr;
    }
    // The outputs get owners before parsed is checked, so whatever parsing left behind is freed on
    // every return.
    const std::shared_ptr<EVP_PKEY> key(keyOut, &EVP_PKEY_free);
    const X509Ptr certificate(certificateOut);
    const std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> ca(
        caOut, [](STACK_OF(X509)* stack) { sk_X509_pop_free(stack, X509_free); });
    if (!parsed) {
        // The MAC's cost has passed the check above: telling a wrong password apart is bounded.
        const bool wrongPassword =
            PKCS12_mac_present(pkcs12.get()) && PKCS12_verify_mac(pkcs12.get(), pass.c_str(), -1) != 1;
        ERR_clear_error();
        SetLastError(wrongPassword ? errors::wrongPassword : errors::invalidData);
        return nullptr;
    }
    // The certificates are headed for the database: one that cannot be opened
    // fails the import before anything is written.
    nss::DatabaseRef database = nss::open();
    if (!database)
        return nullptr;

    auto data = std::make_shared<StoreData>();
    data->database = std::move(database);
    // Duplicates by fingerprint are skipped but count as success. An alias becomes the friendly
    // name, every entry takes the export flag from CRYPT_EXPORTABLE, and only the leaf gets the
    // key.
    const auto put = [&](X509* x509, const std::shared_ptr<EVP_PKEY>& withKey) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(x509, &der);
        if (length <= 0)
            return false;
        const Bytes encoded(der, der + length);
        OPENSSL_free(der);
        const std::string id = sha1Id(encoded);
        if (memoryEntry(*data, id) != nullptr)
            return true;
        Properties properties;
        if (const char* alias = reinterpret_cast<const char*>(X509_alias_get0(x509, nullptr)))
            properties[CERT_FRIENDLY_NAME_PROP_ID] = wideBytes(detail::fromUtf8(alias));
        data->memory.push_back({id, encoded, std::move(properties), withKey, (flags & CRYPT_EXPORTABLE) != 0});
        return true;
    };
    // The CA certificates first and the key's certificate last: an import
    // names the last certificate it copies, and that is the user's own.
    bool complete = true;
    // Stops at the first certificate that cannot be encoded.
    for (int i = 0; complete && ca && i < sk_X509_num(ca.get()); ++i)
        complete = put(sk_X509_value(ca.get(), i), nullptr);
    // A PKCS#12 with no leaf certificate still gives a store, holding only the CA certificates.
    complete = complete && (!certificate || put(certificate.get(), key));
    if (!complete) {
        ERR_clear_error();
        SetLastError(errors::invalidData);
        return nullptr;
    }
    return new CertStore{std::move(data), {}};
}

bool CryptAcquireCertificatePrivateKey(const CertContext* context, uint32_t flags, void*, uintptr_t* key,
                                       uint32_t* keySpec, int32_t* callerFree)
{
    if (context == nullptr || key == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    const StoreData& store = *context->store;
    // Only a certificate in the database has a key to open; a memory store's entry reports
    // noKeyProperty even when it holds a key.
    if (!store.kind)
        return fail(errors::noKeyProperty);
    const nss::CertificatePtr certificate = nss::findCertificate(*store.database, context->encoded);
    if (!certificate)
        return fail(CRYPT_E_NOT_FOUND);
    const nss::PrivateKeyPtr privateKey(PK11_FindPrivateKeyFromCert(store.database->slot(), certificate.get(), nullptr));
    if (!privateKey)
        return fail(errors::noKeyProperty);
    const Bytes keyId = nss::keyIdOf(privateKey.get());
    const bool storageKey = (flags & CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG) != 0;
    *key = storageKey ? keystore::openStorageKey(store.database, keyId) : keystore::openProvider(store.database, keyId);
    if (keySpec != nullptr)
        *keySpec = storageKey ? CERT_NCRYPT_KEY_SPEC : AT_KEYEXCHANGE;
    if (callerFree != nullptr)
        *callerFree = 1;
    return true;
}

namespace {

struct Candidate {
    std::string id;
    Bytes encoded;
    X509Ptr certificate;
    // True for a certificate listed in ROOT; only such an issuer makes a self-issued end trusted.
    bool trusted = false;
};

bool signedBy(X509* certificate, X509* issuer)
{
    // The name and key-identifier check comes first, so the costly signature check runs only for a
    // plausible issuer.
    if (X509_check_issued(issuer, certificate) != X509_V_OK)
        return false;
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    const bool verified = key != nullptr && X509_verify(certificate, key) == 1;
    ERR_clear_error();
    return verified;
}

bool timeValid(X509* certificate)
{
    // Strict on both sides; a time that cannot be compared gives 0 and counts as invalid.
    return X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0 &&
           X509_cmp_current_time(X509_get0_notAfter(certificate)) > 0;
}

} // namespace

bool CertGetCertificateChain(void*, const CertContext* context, const void*, CertStoreHandle additional,
                             const CertChainParameters* parameters, uint32_t, void*, const CertChainContext** chain)
{
    // Failure here leaves *chain untouched; from the next line on, it is null until a chain is
    // returned.
    if (context == nullptr || chain == nullptr || parameters == nullptr || parameters->size == 0)
        return fail(ERROR_INVALID_PARAMETER);
    *chain = nullptr;
    X509Ptr current = parse(context->encoded);
    if (!current)
        return fail(errors::invalidData);

    // An imported memory store has a database of its own; the store from CertOpenStore has none,
    // so one is opened.
    nss::DatabaseRef database = context->store->database ? context->store->database : nss::open();
    if (!database)
        return false;
    // The trusted roots first, so a trusted root ends the chain.
    std::vector<Candidate> pool;
    for (Listed& listed : listDatabase(*database))
        pool.push_back({std::move(listed.id), std::move(listed.encoded), std::move(listed.x509),
                        listed.kind == StoreKind::Root});
    // Stable, so candidates keep fingerprint order within the trusted group and the rest.
    std::stable_partition(pool.begin(), pool.end(), [](const Candidate& c) { return c.trusted; });
    // Memory stores add their certificates after the database's; database stores are passed over
    // because the listing above already holds their contents.
    for (const StoreData* extra : {context->store.get(), additional != nullptr ? additional->data.get() : nullptr}) {
        if (extra == nullptr || extra->kind)
            continue;
        for (const StoreData::Entry& entry : extra->memory) {
            if (X509Ptr certificate = parse(entry.encoded))
                pool.push_back({entry.id, entry.encoded, std::move(certificate), false});
        }
    }

    auto result = std::make_unique<CertChainContext>();
    // The first element is always the certificate asked about.
    result->elements.push_back(newContext(context->store, context->id, context->encoded));
    std::vector<std::string> seen{context->id};
    bool currentTrusted = std::any_of(pool.begin(), pool.end(),
                                      [&](const Candidate& c) { return c.trusted && c.id == context->id; });
    for (;;) {
        if (!timeValid(current.get()))
            result->errorStatus |= CERT_TRUST_IS_NOT_TIME_VALID;
        // A self-issued certificate ends the chain whether or not its signature or trust holds;
        // those failures only set bits.
        if (X509_check_issued(current.get(), current.get()) == X509_V_OK) {
            if (!signedBy(current.get(), current.get()))
                result->errorStatus |= CERT_TRUST_IS_NOT_SIGNATURE_VALID;
            if (!currentTrusted)
                result->errorStatus |= CERT_TRUST_IS_UNTRUSTED_ROOT;
            break;
        }
        // A CA issuer first; a signer that is no CA makes no valid chain.
        auto issuer = std::find_if(pool.begin(), pool.end(), [&](const Candidate& c) {
            return isCa(c.certificate.get()) && signedBy(current.get(), c.certificate.get());
        });
        if (issuer == pool.end()) {
            issuer = std::find_if(pool.begin(), pool.end(),
                                  [&](const Candidate& c) { return signedBy(current.get(), c.certificate.get()); });
            if (issuer != pool.end())
                result->errorStatus |= CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
        }
        if (issuer == pool.end()) {
            result->errorStatus |= CERT_TRUST_IS_PARTIAL_CHAIN;
            break;
        }
        // A fingerprint met twice ends the walk before the repeated certificate is added.
        if (std::find(seen.begin(), seen.end(), issuer->id) != seen.end()) {
            result->errorStatus |= CERT_TRUST_IS_CYCLIC;
            break;
        }
        seen.push_back(issuer->id);
        result->elements.push_back(newContext(context->store, issuer->id, issuer->encoded));
        current = parse(issuer->encoded);
        currentTrusted = issuer->trusted;
        if ((result->errorStatus & CERT_TRUST_INVALID_BASIC_CONSTRAINTS) != 0)
            break;
    }
    *chain = result.release();
    return true;
}

void CertFreeCertificateChain(const CertChainContext* chain)
{
    if (chain == nullptr)
        return;
    // Frees each element's context, then the chain itself.
    for (const CertContext* element : chain->elements)
        CertFreeCertificateContext(element);
    delete chain;
}

} // namespace talvor::platform
