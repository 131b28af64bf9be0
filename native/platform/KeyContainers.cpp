#include "KeyContainers.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "LastError.h"
#include "PlatformFiles.h"
#include "core/Bytes.h"
#include "core/OpenSsl.h"
#include "core/Settings.h"

namespace talvor::platform {

const char16_t RSA_AES_PROVIDER[] = u"RSA and AES Cryptographic Provider";

namespace {

namespace fs = std::filesystem;
using sign::BioPtr;
using sign::EvpMdCtxPtr;
using sign::EvpPkeyCtxPtr;
using sign::EvpPkeyPtr;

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
    uintptr_t add(std::unique_ptr<T> object)
    {
        const std::lock_guard lock(mutex_);
        const auto handle = reinterpret_cast<uintptr_t>(object.get());
        live_[handle] = std::move(object);
        return handle;
    }
    T* find(uintptr_t handle)
    {
        const std::lock_guard lock(mutex_);
        const auto it = live_.find(handle);
        return it == live_.end() ? nullptr : it->second.get();
    }
    bool remove(uintptr_t handle)
    {
        const std::lock_guard lock(mutex_);
        return live_.erase(handle) == 1;
    }

private:
    std::mutex mutex_;
    std::map<uintptr_t, std::unique_ptr<T>> live_;
};

struct Provider {
    std::u16string container;
};
struct Key {
    std::u16string container;
};
struct Hash {
    std::u16string container;
    EvpMdCtxPtr context;
};
struct StorageKey {
    std::u16string container;
};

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

// What a container file holds: a header of "name=value" lines, then the key as PEM.
struct Container {
    uint32_t keySpec = AT_SIGNATURE;
    bool exportable = false;
    std::string protection = "none";
    EvpPkeyPtr key;
};

fs::path keyFolder()
{
    return detail::privateFolder(fs::path(sign::settings::certificateStoreRoot()) / "keys");
}

// The container name in hexadecimal code units: any name gives a safe file name.
fs::path containerPath(const std::u16string& name)
{
    std::string file;
    char unit[5];
    for (const char16_t c : name) {
        std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(c));
        file += unit;
    }
    return keyFolder() / (file + ".key");
}

bool containerExists(const std::u16string& name)
{
    std::error_code ignored;
    return fs::exists(containerPath(name), ignored);
}

std::optional<Container> readContainer(const std::u16string& name)
{
    std::ifstream in(containerPath(name), std::ios::binary);
    if (!in)
        return std::nullopt;
    Container container;
    std::string line;
    std::string pem;
    while (std::getline(in, line)) {
        if (!pem.empty() || line.rfind("-----BEGIN", 0) == 0) {
            pem += line + "\n";
            continue;
        }
        const size_t equals = line.find('=');
        const std::string field = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (field == "keySpec")
            container.keySpec = static_cast<uint32_t>(std::stoul(value));
        else if (field == "exportable")
            container.exportable = value == "1";
        else if (field == "protection")
            container.protection = value;
    }
    if (!pem.empty()) {
        const BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
        container.key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, sign::refusePassphrase, nullptr));
        ERR_clear_error();
    }
    return container;
}

bool writeContainer(const std::u16string& name, const Container& container)
{
    std::ostringstream text;
    text << "keySpec=" << container.keySpec << "\nexportable=" << (container.exportable ? 1 : 0)
         << "\nprotection=" << container.protection << "\n";
    if (container.key) {
        const BioPtr bio(BIO_new(BIO_s_mem()));
        if (!bio || PEM_write_bio_PrivateKey(bio.get(), container.key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
            return false;
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio.get(), &data);
        text.write(data, length);
    }
    return detail::writeFileAtomically(containerPath(name), text.str());
}

// The container's key for use; sets the last error when there is none.
EvpPkeyPtr loadKey(const std::u16string& name, Container* header = nullptr)
{
    std::optional<Container> container = readContainer(name);
    if (!container) {
        SetLastError(errors::noContainer);
        return nullptr;
    }
    if (!container->key) {
        SetLastError(errors::noKey);
        return nullptr;
    }
    EvpPkeyPtr key = std::move(container->key);
    if (header != nullptr)
        *header = std::move(*container);
    return key;
}

// PKCS#1 v1.5 signature of `digest`; with no digest algorithm the bytes are padded as they are.
std::optional<sign::Bytes> pkcs1Sign(EVP_PKEY* key, const EVP_MD* md, const unsigned char* digest, size_t length)
{
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key, nullptr));
    sign::Bytes signature(static_cast<size_t>(EVP_PKEY_get_size(key)));
    size_t signatureLength = signature.size();
    if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
        (md != nullptr && EVP_PKEY_CTX_set_signature_md(context.get(), md) != 1) ||
        EVP_PKEY_sign(context.get(), signature.data(), &signatureLength, digest, length) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    signature.resize(signatureLength);
    return signature;
}

// Copies `bytes` out under the size-query convention of these functions.
bool giveBytes(const sign::Bytes& bytes, unsigned char* data, uint32_t* length)
{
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

// The key behind a key-storage handle. These calls report by status and
// leave the thread's last error as it was.
int32_t storageKeyFor(NCryptKeyHandle handle, const uint32_t* resultLength, bool flagsValid, EvpPkeyPtr& key)
{
    const StorageKey* storageKey = storageKeys().find(handle);
    if (storageKey == nullptr)
        return static_cast<int32_t>(errors::invalidHandle);
    if (resultLength == nullptr || !flagsValid)
        return static_cast<int32_t>(ERROR_INVALID_PARAMETER);
    const uint32_t keptError = GetLastError();
    key = loadKey(storageKey->container);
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
    const std::u16string name(container);
    if ((flags & CRYPT_NEWKEYSET) != 0) {
        if (containerExists(name))
            return fail(errors::containerExists);
        if (!writeContainer(name, Container{}))
            return fail(errors::accessDenied);
    } else if (!containerExists(name)) {
        return fail(errors::noContainer);
    }
    *provider = providers().add(std::make_unique<Provider>(Provider{name}));
    return true;
}

bool CryptReleaseContext(CryptProvHandle provider, uint32_t)
{
    return providers().remove(provider) || fail(errors::invalidHandle);
}

bool CryptGenKey(CryptProvHandle providerHandle, uint32_t keySpec, uint32_t flags, CryptKeyHandle* key)
{
    const Provider* provider = providers().find(providerHandle);
    if (provider == nullptr)
        return fail(errors::invalidHandle);
    if (key == nullptr || (keySpec != AT_SIGNATURE && keySpec != AT_KEYEXCHANGE))
        return fail(ERROR_INVALID_PARAMETER);
    const unsigned bits = (flags >> 16) != 0 ? flags >> 16 : 2048;
    Container container;
    container.keySpec = keySpec;
    container.exportable = (flags & CRYPT_EXPORTABLE) != 0;
    container.protection = (flags & CRYPT_FORCE_KEY_PROTECTION_HIGH) != 0 ? "high"
                           : (flags & CRYPT_USER_PROTECTED) != 0      ? "user"
                                                                      : "none";
    container.key.reset(EVP_RSA_gen(bits));
    if (!container.key) {
        ERR_clear_error();
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (!writeContainer(provider->container, container))
        return fail(errors::accessDenied);
    *key = keys().add(std::make_unique<Key>(Key{provider->container}));
    return true;
}

bool CryptDestroyKey(CryptKeyHandle key)
{
    return keys().remove(key) || fail(errors::invalidHandle);
}

bool CryptExportKey(CryptKeyHandle keyHandle, CryptKeyHandle exportKey, uint32_t blobType, uint32_t,
                    unsigned char* data, uint32_t* length)
{
    const Key* key = keys().find(keyHandle);
    if (key == nullptr)
        return fail(errors::invalidHandle);
    if (exportKey != 0 || blobType != PRIVATEKEYBLOB)
        return fail(ERROR_INVALID_PARAMETER);
    Container header;
    const EvpPkeyPtr privateKey = loadKey(key->container, &header);
    if (!privateKey)
        return false;
    if (!header.exportable)
        return fail(errors::keyNotExportable);
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || i2b_PrivateKey_bio(bio.get(), privateKey.get()) <= 0) {
        ERR_clear_error();
        return fail(errors::badData);
    }
    char* blob = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &blob);
    return giveBytes(sign::Bytes(blob, blob + size), data, length);
}

bool CryptCreateHash(CryptProvHandle providerHandle, uint32_t algorithm, CryptKeyHandle, uint32_t,
                     CryptHashHandle* hash)
{
    const Provider* provider = providers().find(providerHandle);
    if (provider == nullptr)
        return fail(errors::invalidHandle);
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
    *hash = hashes().add(std::make_unique<Hash>(Hash{provider->container, std::move(context)}));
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
    Container header;
    const EvpPkeyPtr key = loadKey(hash->container, &header);
    if (!key)
        return false;
    if (header.keySpec != keySpec)
        return fail(errors::noKey);
    if (signature == nullptr)
        return giveBytes(sign::Bytes(static_cast<size_t>(EVP_PKEY_get_size(key.get()))), nullptr, length);
    // The hash stays open: it is finished on a copy.
    const EvpMdCtxPtr copy(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), hash->context.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), digest, &digestLength) != 1)
        return fail(errors::badData);
    std::optional<sign::Bytes> result =
        pkcs1Sign(key.get(), EVP_MD_CTX_get0_md(hash->context.get()), digest, digestLength);
    if (!result)
        return fail(errors::badData);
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
    EvpPkeyPtr key;
    if (const int32_t status = storageKeyFor(keyHandle, resultLength, flags == BCRYPT_PAD_PKCS1, key); status != 0)
        return status;
    const auto* padding = static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(paddingInfo);
    const EVP_MD* md = nullptr;
    if (padding != nullptr && padding->algorithm != nullptr) {
        md = EVP_get_digestbyname(detail::toUtf8(padding->algorithm).c_str());
        if (md == nullptr)
            return static_cast<int32_t>(errors::unknownAlgorithm);
    }
    if (signature == nullptr) {
        *resultLength = static_cast<uint32_t>(EVP_PKEY_get_size(key.get()));
        return 0;
    }
    const std::optional<sign::Bytes> result = pkcs1Sign(key.get(), md, hash, hashLength);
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
    EvpPkeyPtr key;
    if (const int32_t status = storageKeyFor(keyHandle, resultLength, flags == NCRYPT_PAD_PKCS1_FLAG, key); status != 0)
        return status;
    if (output == nullptr) {
        *resultLength = static_cast<uint32_t>(EVP_PKEY_get_size(key.get()));
        return 0;
    }
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key.get(), nullptr));
    sign::Bytes plain(static_cast<size_t>(EVP_PKEY_get_size(key.get())));
    size_t length = plain.size();
    if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(context.get(), plain.data(), &length, input, inputLength) != 1) {
        ERR_clear_error();
        return static_cast<int32_t>(errors::badData);
    }
    if (outputLength < length)
        return static_cast<int32_t>(errors::bufferTooSmall);
    std::copy(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(length), output);
    *resultLength = static_cast<uint32_t>(length);
    return 0;
}

int32_t NCryptFreeObject(NCryptKeyHandle object)
{
    return storageKeys().remove(object) ? 0 : static_cast<int32_t>(errors::invalidHandle);
}

namespace keystore {

std::u16string createContainer(EVP_PKEY* key, uint32_t keySpec, bool exportable)
{
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1)
        return {};
    std::u16string name;
    const char16_t* digits = u"0123456789abcdef";
    for (const unsigned char byte : random) {
        name += digits[byte >> 4];
        name += digits[byte & 0x0F];
    }
    Container container;
    container.keySpec = keySpec;
    container.exportable = exportable;
    EVP_PKEY_up_ref(key);
    container.key.reset(key);
    return writeContainer(name, container) ? name : std::u16string();
}

bool exists(const std::u16string& container)
{
    return containerExists(container);
}

uint32_t keySpecOf(const std::u16string& container)
{
    const std::optional<Container> header = readContainer(container);
    return header ? header->keySpec : 0;
}

CryptProvHandle openProvider(const std::u16string& container)
{
    return providers().add(std::make_unique<Provider>(Provider{container}));
}

NCryptKeyHandle openStorageKey(const std::u16string& container)
{
    return storageKeys().add(std::make_unique<StorageKey>(StorageKey{container}));
}

} // namespace keystore

} // namespace talvor::platform
