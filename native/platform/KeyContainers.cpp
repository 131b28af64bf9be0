/*
 * Provides functions shaped like CryptoAPI and key-storage calls on top of an NSS database.
 * Private keys live in the database: they are found first by nickname, which is the container
 * name, and after that by CKA_ID. NSS does the signing, decryption and key export, and OpenSSL
 * does the hashing and turns an exported key into a blob. Every call hands out an opaque handle
 * from one of four registries; each handle stores a database reference and a key id, and the key
 * is looked up again on each use. CryptoAPI-style calls report through the thread's last error,
 * while the NCrypt calls return a status.
 */
#include "KeyContainers.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <cryptohi.h>
#include <secasn1.h>
#include <secmodt.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "LastError.h"
#include "PlatformFiles.h"
#include "core/Bytes.h"
#include "core/OpenSsl.h"

namespace talvor::platform {

// The only provider name CryptAcquireContextW accepts besides none; it is compared exactly.
const char16_t RSA_AES_PROVIDER[] = u"RSA and AES Cryptographic Provider";

namespace {

using sign::BioPtr;
using sign::EvpMdCtxPtr;
using sign::EvpPkeyPtr;
using KeyId = std::vector<unsigned char>;

// Always returns false, so callers can write `return fail(code)` or `ok || fail(code)`.
bool fail(uint32_t code)
{
    SetLastError(code);
    return false;
}

// Live handles of one kind. A handle is checked before use, so a released or
// foreign one fails with invalidHandle instead of touching freed memory.
template <class T>
class Handles {
public:
    // The handle is the object's own address, nonzero and distinct from every other live object,
    // so no counter is needed; the map takes ownership.
    uintptr_t add(std::unique_ptr<T> object)
    {
        const std::lock_guard lock(mutex_);
        const auto handle = reinterpret_cast<uintptr_t>(object.get());
        live_[handle] = std::move(object);
        return handle;
    }
    // Null for a handle that was never issued or has already been removed.
    T* find(uintptr_t handle)
    {
        const std::lock_guard lock(mutex_);
        const auto it = live_.find(handle);
        return it == live_.end() ? nullptr : it->second.get();
    }
    bool remove(uintptr_t handle)
    {
        // Declared before the lock guard, so it is destroyed after it: the object, and the
        // database reference it holds, are released with the mutex already unlocked.
        std::unique_ptr<T> released;
        const std::lock_guard lock(mutex_);
        const auto it = live_.find(handle);
        if (it == live_.end())
            return false;
        released = std::move(it->second);
        live_.erase(it);
        return true;
    }

private:
    std::mutex mutex_;
    std::map<uintptr_t, std::unique_ptr<T>> live_;
};

// Every handle names its key by CKA_ID and keeps the database open.
struct Provider {
    nss::DatabaseRef database;
    std::u16string container;
    KeyId keyId; // empty while a new container has no key
};
struct Key {
    nss::DatabaseRef database;
    KeyId keyId;
};
struct Hash {
    nss::DatabaseRef database;
    // Copied from the provider when the hash is created, so a key generated afterwards with
    // CryptGenKey is not seen by this hash.
    KeyId keyId;
    // The running digest: CryptHashData feeds it, and CryptSignHashW finishes only copies of it.
    EvpMdCtxPtr context;
};
struct StorageKey {
    nss::DatabaseRef database;
    KeyId keyId;
};

// Function-local statics: each registry is built on first use, thread-safely, and lives until
// exit.
Handles<Provider>& providers()
{
    static Handles<Provider> handles;
    return handles;
}
Handles<Key>& keys()
{
    static Handles<Key> handles;
    return handles;
}
Handles<Hash>& hashes()
{
    static Handles<Hash> handles;
    return handles;
}
Handles<StorageKey>& storageKeys()
{
    static Handles<StorageKey> handles;
    return handles;
}

// Lets a unique_ptr free the NSS key list in containerKey on every return path.
struct KeyListDeleter {
    void operator()(SECKEYPrivateKeyList* list) const noexcept { SECKEY_DestroyPrivateKeyList(list); }
};

// The CKA_ID of the first key named `container`, or none.
KeyId containerKey(const nss::Database& database, const std::u16string& container)
{
    std::string name = detail::toUtf8(container);
    const std::unique_ptr<SECKEYPrivateKeyList, KeyListDeleter> list(
        PK11_ListPrivKeysInSlot(database.slot(), name.data(), nullptr));
    // A missing list and an empty list both give an empty id, which CryptAcquireContextW reads as
    // no container of that name.
    if (!list || PRIVKEY_LIST_END(PRIVKEY_LIST_HEAD(list.get()), list.get()))
        return {};
    return nss::keyIdOf(PRIVKEY_LIST_HEAD(list.get())->key);
}

// The key for use; sets the last error when there is none.
nss::PrivateKeyPtr loadKey(const nss::Database& database, const KeyId& keyId)
{
    // An empty id, as a new container has before CryptGenKey, reports noKey; a nonempty id that
    // finds no key reports noContainer.
    nss::PrivateKeyPtr key = nss::findKey(database, keyId);
    if (!key)
        SetLastError(keyId.empty() ? errors::noKey : errors::noContainer);
    return key;
}

// Maps an OpenSSL digest to the NSS OID that SGN_Digest needs for the DigestInfo. SHA-224 is
// reachable only through a name given to NCryptSignHash, which treats none as an unknown
// algorithm.
std::optional<SECOidTag> hashTag(const EVP_MD* md)
{
    switch (EVP_MD_get_type(md)) {
    case NID_sha1: return SEC_OID_SHA1;
    case NID_sha224: return SEC_OID_SHA224;
    case NID_sha256: return SEC_OID_SHA256;
    case NID_sha384: return SEC_OID_SHA384;
    case NID_sha512: return SEC_OID_SHA512;
    default: return std::nullopt;
    }
}

// PKCS#1 v1.5 signature of `digest`, big-endian; with no hash the bytes are padded as they are.
std::optional<sign::Bytes> pkcs1Sign(SECKEYPrivateKey* key, std::optional<SECOidTag> hash, const unsigned char* digest,
                                     size_t length)
{
    SECItem input{siBuffer, const_cast<unsigned char*>(digest), static_cast<unsigned int>(length)};
    SECItem signature{siBuffer, nullptr, 0};
    SECStatus status = SECFailure;
    if (hash) {
        // SGN_Digest wraps the digest in a DigestInfo for that OID and allocates the signature
        // item itself.
        status = SGN_Digest(key, *hash, &signature, &input);
    } else {
        // Without a hash the buffer must be allocated here at the modulus length, e.g. 256 bytes
        // for a 2048-bit key, and the bytes are padded and signed raw with CKM_RSA_PKCS.
        const int size = PK11_SignatureLen(key);
        if (size <= 0 || SECITEM_AllocItem(nullptr, &signature, static_cast<unsigned int>(size)) == nullptr)
            return std::nullopt;
        status = PK11_SignWithMechanism(key, CKM_RSA_PKCS, nullptr, &signature, &input);
    }
    std::optional<sign::Bytes> result;
    if (status == SECSuccess)
        result.emplace(signature.data, signature.data + signature.len);
    // PR_FALSE frees only the data, because the item itself is on the stack; the bytes have
    // already been copied into result.
    SECITEM_FreeItem(&signature, PR_FALSE);
    return result;
}

// Copies `bytes` out under the size-query convention of these functions.
bool giveBytes(const sign::Bytes& bytes, unsigned char* data, uint32_t* length)
{
    // The needed size is written before the buffer is checked. Both a size query (data null) and a
    // buffer that is too small therefore leave it in *length: a 256-byte signature with *length
    // 128 fails with bufferTooSmall and sets *length to 256.
    if (length == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    const uint32_t available = *length;
    *length = static_cast<uint32_t>(bytes.size());
    if (data == nullptr)
        return true;
    if (available < bytes.size())
        return fail(errors::bufferTooSmall);
    std::copy(bytes.begin(), bytes.end(), data);
    return true;
}

bool extractable(SECKEYPrivateKey* key)
{
    SECItem value{siBuffer, nullptr, 0};
    // An attribute that cannot be read counts as not extractable, so CryptExportKey refuses the
    // export.
    if (PK11_ReadRawAttribute(PK11_TypePrivKey, key, CKA_EXTRACTABLE, &value) != SECSuccess)
        return false;
    // CK_BBOOL is one byte; any other length is taken as false.
    const bool yes = value.len == 1 && value.data[0] == CK_TRUE;
    SECITEM_FreeItem(&value, PR_FALSE);
    return yes;
}

// The key out of the database, through an encrypted PKCS#8 under a one-time
// random password, decrypted here in memory: the clear key never leaves the process.
EvpPkeyPtr exportKey(const nss::Database& database, SECKEYPrivateKey* key)
{
    unsigned char secret[32];
    // 32 random bytes become a 64-character hex password that exists only on the stack for this
    // call and is wiped before every return after it is made.
    if (RAND_bytes(secret, sizeof secret) != 1)
        return nullptr;
    char password[2 * sizeof secret + 1];
    for (size_t i = 0; i < sizeof secret; ++i)
        std::snprintf(password + 2 * i, 3, "%02x", secret[i]);
    OPENSSL_cleanse(secret, sizeof secret);
    // The length leaves out the NUL, and PKCS8_decrypt is given the same 64 bytes, so both sides
    // use the same password.
    SECItem passwordItem{siBuffer, reinterpret_cast<unsigned char*>(password), 2 * sizeof secret};
    const std::unique_ptr<SECKEYEncryptedPrivateKeyInfo, void (*)(SECKEYEncryptedPrivateKeyInfo*)> encrypted(
        PK11_ExportEncryptedPrivKeyInfoV2(database.slot(), SEC_OID_PKCS5_PBES2, SEC_OID_AES_256_CBC,
                                          SEC_OID_HMAC_SHA256, &passwordItem, key, 1, nullptr),
        [](SECKEYEncryptedPrivateKeyInfo* info) { SECKEY_DestroyEncryptedPrivateKeyInfo(info, PR_TRUE); });
    EvpPkeyPtr result;
    SECItem der{siBuffer, nullptr, 0};
    // NSS returns a structure; it is DER-encoded to the EncryptedPrivateKeyInfo form that OpenSSL
    // parses as X509_SIG.
    if (encrypted && SEC_ASN1EncodeItem(nullptr, &der, encrypted.get(), SECKEY_EncryptedPrivateKeyInfoTemplate)) {
        const unsigned char* cursor = der.data;
        const std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> sealed(d2i_X509_SIG(nullptr, &cursor, der.len),
                                                                          &X509_SIG_free);
        const std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
            sealed ? PKCS8_decrypt(sealed.get(), password, static_cast<int>(2 * sizeof secret)) : nullptr,
            &PKCS8_PRIV_KEY_INFO_free);
        if (info)
            result.reset(EVP_PKCS82PKEY(info.get()));
        // Freed only inside this branch, the only place where encoding allocated it.
        SECITEM_FreeItem(&der, PR_FALSE);
    }
    OPENSSL_cleanse(password, sizeof password);
    // Drops OpenSSL errors from a failed parse or decrypt so they do not reach later calls on this
    // thread; failure shows only as a null result.
    ERR_clear_error();
    return result;
}

// The key behind a key-storage handle. These calls report by status and
// leave the thread's last error as it was.
int32_t storageKeyFor(NCryptKeyHandle handle, const uint32_t* resultLength, bool flagsValid, nss::PrivateKeyPtr& key)
{
    const StorageKey* storageKey = storageKeys().find(handle);
    // The handle is checked before the parameters, so an unknown handle reports invalidHandle even
    // when resultLength is null.
    if (storageKey == nullptr)
        return static_cast<int32_t>(errors::invalidHandle);
    if (resultLength == nullptr || !flagsValid)
        return static_cast<int32_t>(ERROR_INVALID_PARAMETER);
    // loadKey reports through the last error; that code becomes the status, and the caller's
    // earlier value is put back.
    const uint32_t keptError = GetLastError();
    key = loadKey(*storageKey->database, storageKey->keyId);
    const uint32_t keyError = GetLastError();
    SetLastError(keptError);
    return key ? 0 : static_cast<int32_t>(keyError);
}

} // namespace

bool CryptAcquireContextW(CryptProvHandle* provider, const char16_t* container, const char16_t* providerName,
                          uint32_t providerType, uint32_t flags)
{
    if (provider == nullptr || container == nullptr || providerType != PROV_RSA_AES ||
        (providerName != nullptr && std::u16string_view(providerName) != RSA_AES_PROVIDER))
        return fail(ERROR_INVALID_PARAMETER);
    // A failed open returns false without a code being set here.
    nss::DatabaseRef database = nss::open();
    if (!database)
        return false;
    const std::u16string name(container);
    KeyId keyId = containerKey(*database, name);
    // CRYPT_NEWKEYSET only checks that no key has the name. Nothing is written to the database
    // until CryptGenKey, so until then the container exists only as the name this handle holds.
    if ((flags & CRYPT_NEWKEYSET) != 0 && !keyId.empty())
        return fail(errors::containerExists);
    if ((flags & CRYPT_NEWKEYSET) == 0 && keyId.empty())
        return fail(errors::noContainer);
    *provider = providers().add(std::make_unique<Provider>(Provider{std::move(database), name, std::move(keyId)}));
    return true;
}

bool CryptReleaseContext(CryptProvHandle provider, uint32_t)
{
    // Keys and hashes made from this provider stay usable after it is released, because each holds
    // its own database reference.
    return providers().remove(provider) || fail(errors::invalidHandle);
}

bool CryptGenKey(CryptProvHandle providerHandle, uint32_t keySpec, uint32_t flags, CryptKeyHandle* key)
{
    Provider* provider = providers().find(providerHandle);
    if (provider == nullptr)
        return fail(errors::invalidHandle);
    if (key == nullptr || (keySpec != AT_SIGNATURE && keySpec != AT_KEYEXCHANGE))
        return fail(ERROR_INVALID_PARAMETER);
    // The key size comes from the upper 16 bits of flags, or 2048 when they are zero: 0x08000000
    // gives 2048 and 0x10000000 gives 4096. The public exponent is always 65537.
    PK11RSAGenParams parameters{static_cast<int>((flags >> 16) != 0 ? flags >> 16 : 2048), 65537};
    // A persistent, sensitive, private token key; only CRYPT_EXPORTABLE makes it extractable,
    // which CryptExportKey checks through extractable().
    const PK11AttrFlags attributes = PK11_ATTR_TOKEN | PK11_ATTR_SENSITIVE | PK11_ATTR_PRIVATE |
                                     ((flags & CRYPT_EXPORTABLE) != 0 ? PK11_ATTR_EXTRACTABLE : PK11_ATTR_UNEXTRACTABLE);
    SECKEYPublicKey* publicOut = nullptr;
    const nss::PrivateKeyPtr generated(PK11_GenerateKeyPairWithFlags(
        provider->database->slot(), CKM_RSA_PKCS_KEY_PAIR_GEN, &parameters, &publicOut, attributes, nullptr));
    // Takes ownership at once, so the public key is freed on the failure path too.
    const nss::PublicKeyPtr publicKey(publicOut);
    if (!generated) {
        nss::failWithNssError();
        return false;
    }
    const std::string name = detail::toUtf8(provider->container);
    // The nicknames let containerKey find the pair under the container name in later
    // CryptAcquireContextW calls.
    PK11_SetPrivateKeyNickname(generated.get(), name.c_str());
    PK11_SetPublicKeyNickname(publicKey.get(), name.c_str());
    // A second CryptGenKey on the same provider replaces the id, so hashes created afterwards use
    // the new key; the older key stays in the database under the same nickname.
    provider->keyId = nss::keyIdOf(generated.get());
    *key = keys().add(std::make_unique<Key>(Key{provider->database, provider->keyId}));
    return true;
}

bool CryptDestroyKey(CryptKeyHandle key)
{
    return keys().remove(key) || fail(errors::invalidHandle);
}

bool CryptExportKey(CryptKeyHandle keyHandle, CryptKeyHandle exportKeyHandle, uint32_t blobType, uint32_t,
                    unsigned char* data, uint32_t* length)
{
    const Key* key = keys().find(keyHandle);
    if (key == nullptr)
        return fail(errors::invalidHandle);
    // Only a plain private-key blob is produced: no export key and no other blob type.
    if (exportKeyHandle != 0 || blobType != PRIVATEKEYBLOB)
        return fail(ERROR_INVALID_PARAMETER);
    const nss::PrivateKeyPtr privateKey = loadKey(*key->database, key->keyId);
    if (!privateKey)
        return false;
    if (!extractable(privateKey.get()))
        return fail(errors::keyNotExportable);
    const EvpPkeyPtr exported = exportKey(*key->database, privateKey.get());
    // BIO_s_secmem keeps the clear blob in OpenSSL's secure heap when one has been initialized.
    const BioPtr bio(BIO_new(BIO_s_secmem()));
    // i2b_PrivateKey_bio writes the key in the Microsoft PRIVATEKEYBLOB layout.
    if (!exported || !bio || i2b_PrivateKey_bio(bio.get(), exported.get()) <= 0) {
        ERR_clear_error();
        return fail(errors::badData);
    }
    char* blob = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &blob);
    sign::Bytes bytes(blob, blob + size);
    const bool given = giveBytes(bytes, data, length);
    // The copy is wiped whether or not it was handed out, including after a size query.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return given;
}

bool CryptCreateHash(CryptProvHandle providerHandle, uint32_t algorithm, CryptKeyHandle, uint32_t,
                     CryptHashHandle* hash)
{
    const Provider* provider = providers().find(providerHandle);
    if (provider == nullptr)
        return fail(errors::invalidHandle);
    // The algorithm is checked before the output pointer, so an unknown one reports
    // unknownAlgorithm even when hash is null.
    const EVP_MD* md = algorithm == CALG_SHA1      ? EVP_sha1()
                       : algorithm == CALG_SHA_256 ? EVP_sha256()
                       : algorithm == CALG_SHA_384 ? EVP_sha384()
                       : algorithm == CALG_SHA_512 ? EVP_sha512()
                                                   : nullptr;
    if (md == nullptr)
        return fail(errors::unknownAlgorithm);
    if (hash == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    EvpMdCtxPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1)
        return fail(errors::badData);
    *hash = hashes().add(std::make_unique<Hash>(Hash{provider->database, provider->keyId, std::move(context)}));
    return true;
}

bool CryptHashData(CryptHashHandle hashHandle, const unsigned char* data, uint32_t length, uint32_t)
{
    Hash* hash = hashes().find(hashHandle);
    if (hash == nullptr)
        return fail(errors::invalidHandle);
    return EVP_DigestUpdate(hash->context.get(), data, length) == 1 || fail(errors::badData);
}

bool CryptSignHashW(CryptHashHandle hashHandle, uint32_t keySpec, const char16_t*, uint32_t, unsigned char* signature,
                    uint32_t* length)
{
    Hash* hash = hashes().find(hashHandle);
    if (hash == nullptr)
        return fail(errors::invalidHandle);
    const nss::PrivateKeyPtr key = loadKey(*hash->database, hash->keyId);
    if (!key)
        return false;
    // keySpec does not pick a key, because a provider has only one; either accepted value signs
    // with it.
    if (keySpec != AT_SIGNATURE && keySpec != AT_KEYEXCHANGE)
        return fail(errors::noKey);
    if (signature == nullptr)
        return giveBytes(sign::Bytes(static_cast<size_t>(std::max(PK11_SignatureLen(key.get()), 0))), nullptr, length);
    // The hash stays open: it is finished on a copy.
    const EvpMdCtxPtr copy(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), hash->context.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), digest, &digestLength) != 1)
        return fail(errors::badData);
    std::optional<sign::Bytes> result =
        pkcs1Sign(key.get(), hashTag(EVP_MD_CTX_get0_md(hash->context.get())), digest, digestLength);
    if (!result)
        return fail(errors::badData);
    // NSS produces big-endian bytes; reversing them gives the least-significant-first order of
    // this call, unlike NCryptSignHash.
    std::reverse(result->begin(), result->end());
    return giveBytes(*result, signature, length);
}

bool CryptDestroyHash(CryptHashHandle hash)
{
    return hashes().remove(hash) || fail(errors::invalidHandle);
}

int32_t NCryptSignHash(NCryptKeyHandle keyHandle, const void* paddingInfo, const unsigned char* hash,
                       uint32_t hashLength, unsigned char* signature, uint32_t signatureLength,
                       uint32_t* resultLength, uint32_t flags)
{
    nss::PrivateKeyPtr key;
    // flags must be exactly BCRYPT_PAD_PKCS1; anything else is reported as an invalid parameter.
    if (const int32_t status = storageKeyFor(keyHandle, resultLength, flags == BCRYPT_PAD_PKCS1, key); status != 0)
        return status;
    const auto* padding = static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(paddingInfo);
    std::optional<SECOidTag> tag;
    // Without padding info or an algorithm name, the hash bytes are signed raw. A name is looked
    // up in OpenSSL: u"SHA256" gives SEC_OID_SHA256 and a DigestInfo.
    if (padding != nullptr && padding->algorithm != nullptr) {
        const EVP_MD* md = EVP_get_digestbyname(detail::toUtf8(padding->algorithm).c_str());
        tag = md != nullptr ? hashTag(md) : std::nullopt;
        if (!tag)
            return static_cast<int32_t>(errors::unknownAlgorithm);
    }
    if (signature == nullptr) {
        *resultLength = static_cast<uint32_t>(std::max(PK11_SignatureLen(key.get()), 0));
        return 0;
    }
    // The signature stays big-endian here and is not reversed.
    const std::optional<sign::Bytes> result = pkcs1Sign(key.get(), tag, hash, hashLength);
    if (!result)
        return static_cast<int32_t>(errors::badData);
    if (signatureLength < result->size())
        return static_cast<int32_t>(errors::bufferTooSmall);
    std::copy(result->begin(), result->end(), signature);
    *resultLength = static_cast<uint32_t>(result->size());
    return 0;
}

int32_t NCryptDecrypt(NCryptKeyHandle keyHandle, const unsigned char* input, uint32_t inputLength, const void*,
                      unsigned char* output, uint32_t outputLength, uint32_t* resultLength, uint32_t flags)
{
    nss::PrivateKeyPtr key;
    if (const int32_t status = storageKeyFor(keyHandle, resultLength, flags == NCRYPT_PAD_PKCS1_FLAG, key); status != 0)
        return status;
    // The plaintext never exceeds the modulus, so the modulus length serves as both the size-query
    // answer and the scratch size.
    const auto size = static_cast<unsigned int>(std::max(PK11_SignatureLen(key.get()), 0));
    if (output == nullptr) {
        *resultLength = size;
        return 0;
    }
    sign::Bytes plain(size);
    unsigned int length = 0;
    // PK11_PrivDecryptPKCS1 strips the padding and writes the message length into length.
    if (PK11_PrivDecryptPKCS1(key.get(), plain.data(), &length, size, const_cast<unsigned char*>(input),
                              inputLength) != SECSuccess)
        return static_cast<int32_t>(errors::badData);
    // The scratch buffer is wiped on both returns after decryption, including the too-small case.
    if (outputLength < length) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return static_cast<int32_t>(errors::bufferTooSmall);
    }
    std::copy(plain.begin(), plain.begin() + length, output);
    OPENSSL_cleanse(plain.data(), plain.size());
    *resultLength = length;
    return 0;
}

int32_t NCryptFreeObject(NCryptKeyHandle object)
{
    // Only key-storage handles are freed here; provider handles go through CryptReleaseContext.
    return storageKeys().remove(object) ? 0 : static_cast<int32_t>(errors::invalidHandle);
}

namespace keystore {

CryptProvHandle openProvider(const nss::DatabaseRef& database, const KeyId& keyId)
{
    // The provider has no container name and starts with the key already fixed by id, so the
    // nickname lookup of CryptAcquireContextW does not happen.
    return providers().add(std::make_unique<Provider>(Provider{database, {}, keyId}));
}

NCryptKeyHandle openStorageKey(const nss::DatabaseRef& database, const KeyId& keyId)
{
    return storageKeys().add(std::make_unique<StorageKey>(StorageKey{database, keyId}));
}

} // namespace keystore

} // namespace talvor::platform
