#include "windows/OSRepository.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <stdexcept>

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "LastError.h"
#include "core/Settings.h"
#include "core/SignExceptions.h"
#include "core/TextConversion.h"

namespace talvor::sign {

using namespace platform;

namespace {

DigitalCertificate certificateOf(const CertContext* context)
{
    return DigitalCertificate(context->encoded.data(), boost::numeric_cast<int32_t>(context->encoded.size()));
}

int32_t chainStatus(uint32_t errorStatus)
{
    switch (errorStatus) {
    case 0: return 0;
    case CERT_TRUST_IS_NOT_TIME_VALID: return 2;
    case CERT_TRUST_IS_PARTIAL_CHAIN: return 1;
    default: return 999;
    }
}

} // namespace

OSRepository::OSRepository() : impl_(std::make_shared<SystemRepositoryImpl>()) {}

std::unique_ptr<RootRepository> OSRepository::clone() const
{
    return std::make_unique<OSRepository>(*this);
}

void OSRepository::enumerate(uint32_t kinds, EnumerationCallback callback)
{
    try {
        std::vector<const char16_t*> names;
        if ((kinds & flags::ownEndEntity) != 0)
            names.push_back(u"MY");
        if ((kinds & flags::othersEndEntity) != 0)
            names.push_back(u"AddressBook");
        if ((kinds & flags::anyCa) != 0)
            names.push_back(u"CA");
        if ((kinds & flags::root) != 0)
            names.push_back(u"ROOT");

        std::set<std::string> deliveredRoots;
        Then mark = Then::Continue;
        for (const char16_t* name : names) {
            const OpenStore store = openSystemStore(name, localMachine_ != 0);
            impl_->enumerateStore(store.get(), [&](const DigitalCertificate& certificate, const CertContext*) {
                if (!matchesKind(certificate, kinds))
                    return Then::Continue;
                // A root held in several stores is delivered once.
                if (storeKindOf(certificate) == StoreKind::Root && !deliveredRoots.insert(certificate.sha1Fingerprint()).second)
                    return Then::Continue;
                mark = callback(certificate);
                return mark;
            });
            if (mark == Then::Stop)
                break;
        }
    } catch (const CapiException& e) {
        throw SearchCertificateException(e.what());
    }
}

DigitalCertificate OSRepository::findByFingerprint(const std::string& fingerprint)
{
    try {
        return certificateOf(impl_->locateByFingerprint(fingerprint).second);
    } catch (const CapiException& e) {
        throw SearchCertificateException(e.what());
    }
}

CertificateChain OSRepository::getChain(const DigitalCertificate& certificate)
{
    try {
        const Located located = impl_->locateByFingerprint(certificate.sha1Fingerprint());
        const CertChainParameters parameters{32};
        const CertChainContext* chain = nullptr;
        if (!CertGetCertificateChain(nullptr, located.second, nullptr, nullptr, &parameters, 0, nullptr, &chain))
            return CertificateChain{999, {}};
        const std::unique_ptr<const CertChainContext, void (*)(const CertChainContext*)> owned(
            chain, &CertFreeCertificateChain);
        CertificateChain result{chainStatus(chain->errorStatus), {}};
        for (const CertContext* element : chain->elements)
            result.certificates.push_back(certificateOf(element));
        return result;
    } catch (const CapiException& e) {
        throw SearchCertificateException(e.what());
    }
}

void OSRepository::importFileRepository(FileRepository& fileStore)
{
    try {
        std::stringstream pkcs12;
        const std::u16string password = settings::transferPassword();
        fileStore.savePkcs12(password, pkcs12);
        impl_->importPfx(pkcs12, password);
    } catch (const CapiException& e) {
        throw CertificateAddException(e.what());
    }
}

bool OSRepository::installCertificate(const DigitalCertificate& certificate)
{
    try {
        const StoreKind kind = storeKindOf(certificate);
        if (kind == StoreKind::EndEntity) {
            std::vector<FileRepository>& pending = impl_->pendingKeys;
            for (auto it = pending.begin(); it != pending.end(); ++it) {
                if (!it->installCertificate(certificate))
                    continue;
                std::stringstream pkcs12;
                const std::u16string password = settings::pendingKeyPassword();
                it->savePkcs12(password, pkcs12);
                impl_->importPfx(pkcs12, password);
                pending.erase(it);
                return true;
            }
        }
        const Bytes der = certificate.encoded();
        const OpenStore store = openSystemStore(kind == StoreKind::EndEntity ? u"AddressBook"
                                                : kind == StoreKind::Root    ? u"ROOT"
                                                                             : u"CA");
        const bool added = CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(),
                                                            boost::numeric_cast<uint32_t>(der.size()),
                                                            CERT_STORE_ADD_NEWER, nullptr);
        if (!added)
            checkLastError({CRYPT_E_EXISTS}, "CertAddEncodedCertificateToStore");
        return added;
    } catch (const CapiException& e) {
        throw CertificateAddException(e.what());
    }
}

} // namespace talvor::sign

namespace talvor::sign {

namespace {

std::shared_ptr<WindowsPrivateKeyRef> keyRefOf(const RootRepository::PrivateKeyRef& key)
{
    return std::static_pointer_cast<WindowsPrivateKeyRef>(key);
}

uint32_t hashAlgorithm(const char* hashName)
{
    const std::string name = hashName != nullptr ? hashName : "";
    if (name == "SHA1")
        return CALG_SHA1;
    if (name == "SHA256")
        return CALG_SHA_256;
    if (name == "SHA384")
        return CALG_SHA_384;
    if (name == "SHA512")
        return CALG_SHA_512;
    return 0;
}

uint32_t littleEndian32(const Bytes& blob, size_t offset)
{
    return static_cast<uint32_t>(blob[offset]) | static_cast<uint32_t>(blob[offset + 1]) << 8 |
           static_cast<uint32_t>(blob[offset + 2]) << 16 | static_cast<uint32_t>(blob[offset + 3]) << 24;
}

constexpr uint32_t magic(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<unsigned char>(text[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

} // namespace

std::shared_ptr<WindowsPrivateKeyRef> makeWindowsPrivateKeyRef()
{
    return std::shared_ptr<WindowsPrivateKeyRef>(new WindowsPrivateKeyRef{}, [](WindowsPrivateKeyRef* ref) {
        if (ref->callerFree != 0) {
            if (ref->ncryptKey != 0)
                NCryptFreeObject(ref->ncryptKey);
            if (ref->cryptProv != 0)
                CryptReleaseContext(ref->cryptProv, 0);
        }
        delete ref;
    });
}

EvpPkeyPtr parsePrivateKeyBlob(const Bytes& blob)
{
    if (blob.size() < 16)
        throw std::runtime_error("Invalid length of key");
    if (blob[0] == PUBLICKEYBLOB)
        throw std::runtime_error("Expecting private key");
    if (blob[0] != PRIVATEKEYBLOB)
        throw std::runtime_error("Invalid key type");
    if (blob[1] != 2)
        throw std::runtime_error("Invalid version");
    const uint32_t keyMagic = littleEndian32(blob, 8);
    if (keyMagic == magic("RSA1") || keyMagic == magic("DSS1"))
        throw std::runtime_error("Expecting private key");
    if (keyMagic != magic("RSA2") && keyMagic != magic("DSS2"))
        throw std::runtime_error("Invalid magic number");
    // The numbers after the header are read as OpenSSL reads such blobs; a
    // blob too short for its bit length gives no key.
    const unsigned char* cursor = blob.data();
    EvpPkeyPtr key(b2i_PrivateKey(&cursor, boost::numeric_cast<long>(blob.size())));
    if (!key)
        ERR_clear_error();
    return key;
}

EvpPkeyPtr readPrivateKeyBlob(CryptKeyHandle key)
{
    try {
        uint32_t size = 0;
        checkCall(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size), "CryptExportKey");
        Bytes blob(size);
        checkCall(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.data(), &size), "CryptExportKey");
        blob.resize(size);
        return parsePrivateKeyBlob(blob);
    } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
    }
}

KeyPairInfo OSRepository::generateKeyPair(const std::u16string& keyLabel, int32_t)
{
    constexpr uint32_t keyBits = 2048u << 16;
    CryptProvHandle provider = 0;
    CryptKeyHandle key = 0;
    try {
        if (!CryptAcquireContextW(&provider, keyLabel.c_str(), RSA_AES_PROVIDER, PROV_RSA_AES, CRYPT_NEWKEYSET)) {
            // The container exists: a new key goes into it.
            checkCall(CryptAcquireContextW(&provider, keyLabel.c_str(), RSA_AES_PROVIDER, PROV_RSA_AES, 0),
                      "CryptAcquireContext");
            SetLastError(0);
        }
        const uint32_t protection = keyProtection_ ? CRYPT_FORCE_KEY_PROTECTION_HIGH : CRYPT_USER_PROTECTED;
        checkCall(CryptGenKey(provider, AT_SIGNATURE, keyBits | protection | CRYPT_EXPORTABLE, &key), "CryptGenKey");
        EvpPkeyPtr privateKey = readPrivateKeyBlob(key);
        if (!privateKey)
            throw std::runtime_error("Could not create EVP_PKEY structure");

        const std::shared_ptr<WindowsPrivateKeyRef> reference = makeWindowsPrivateKeyRef();
        reference->cryptProv = std::exchange(provider, 0);
        reference->keySpec = AT_SIGNATURE;
        reference->callerFree = 1;

        FileRepository pending;
        FileRepository::FileRepositoryImpl& waiting = *pending.impl();
        waiting.key = sharePkey(std::move(privateKey));
        waiting.keyLabel = keyLabel;
        waiting.state = FileStoreState::KeyOnly;
        impl_->pendingKeys.push_back(pending);

        const RsaPublicKeyBytes publicKey = publicKeyBytes(waiting.key.get());
        CryptDestroyKey(std::exchange(key, 0));
        return KeyPairInfo{publicKey.modulus, publicKey.publicExponent, {}, reference};
    } catch (const std::exception& e) {
        if (provider != 0)
            CryptReleaseContext(provider, 0);
        if (key != 0)
            CryptDestroyKey(key);
        throw KeyGenerationException(e.what());
    }
}

RootRepository::PrivateKeyRef OSRepository::getPrivateKey(const DigitalCertificate& certificate)
{
    const Located located = impl_->locateByFingerprint(certificate.sha1Fingerprint());
    const std::shared_ptr<WindowsPrivateKeyRef> reference = makeWindowsPrivateKeyRef();
    uintptr_t handle = 0;
    if (CryptAcquireCertificatePrivateKey(located.second, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr, &handle,
                                          &reference->keySpec, &reference->callerFree)) {
        reference->ncryptKey = handle;
        return reference;
    }
    // A key the key-storage service cannot open: the legacy provider's handle.
    checkCall(CryptAcquireCertificatePrivateKey(located.second, 0, nullptr, &handle, &reference->keySpec,
                                                &reference->callerFree),
              "CryptAcquireCertificatePrivateKey");
    SetLastError(0);
    reference->cryptProv = handle;
    return reference;
}

Bytes OSRepository::signWithKey(const Bytes& data, PrivateKeyRef key, const char* hashName)
{
    const std::shared_ptr<WindowsPrivateKeyRef> reference = keyRefOf(key);
    if (reference->ncryptKey != 0)
        return RootRepository::signWithKey(data, std::move(key), hashName);
    CryptHashHandle hash = 0;
    try {
        checkCall(CryptCreateHash(reference->cryptProv, hashAlgorithm(hashName), 0, 0, &hash), "CryptCreateHash");
        checkCall(CryptHashData(hash, data.data(), boost::numeric_cast<uint32_t>(data.size()), 0), "CryptHashData");
        uint32_t size = 0;
        checkCall(CryptSignHashW(hash, reference->keySpec, nullptr, 0, nullptr, &size), "CryptSignHash");
        Bytes signature(size);
        checkCall(CryptSignHashW(hash, reference->keySpec, nullptr, 0, signature.data(), &size), "CryptSignHash");
        signature.resize(size);
        // The provider writes the signature least significant byte first.
        std::reverse(signature.begin(), signature.end());
        checkCall(CryptDestroyHash(std::exchange(hash, 0)), "CryptDestroyHash");
        return signature;
    } catch (...) {
        if (hash != 0)
            CryptDestroyHash(hash);
        throw;
    }
}

Bytes OSRepository::signDigestWithKey(const char* hashName, const Bytes& digest, PrivateKeyRef key)
{
    const std::shared_ptr<WindowsPrivateKeyRef> reference = keyRefOf(key);
    try {
        if (reference->ncryptKey == 0)
            throw CapiException(u"The key is not held by the key-storage service.", "NCryptSignHash");
        const std::u16string algorithm = widen(hashName != nullptr ? hashName : "");
        const BCRYPT_PKCS1_PADDING_INFO padding{algorithm.empty() ? nullptr : algorithm.c_str()};
        const uint32_t length = boost::numeric_cast<uint32_t>(digest.size());
        uint32_t size = 0;
        checkStatus(NCryptSignHash(reference->ncryptKey, &padding, digest.data(), length, nullptr, 0, &size,
                                   BCRYPT_PAD_PKCS1),
                    "NCryptSignHash");
        Bytes signature(size);
        checkStatus(NCryptSignHash(reference->ncryptKey, &padding, digest.data(), length, signature.data(), size,
                                   &size, BCRYPT_PAD_PKCS1),
                    "NCryptSignHash");
        signature.resize(size);
        return signature;
    } catch (const CapiException& e) {
        throw SignException(e.what());
    }
}

Bytes OSRepository::decryptWithKey(const Bytes& data, PrivateKeyRef key)
{
    const std::shared_ptr<WindowsPrivateKeyRef> reference = keyRefOf(key);
    try {
        if (reference->ncryptKey == 0)
            throw CapiException(u"The key is not held by the key-storage service.", "NCryptDecrypt");
        const uint32_t length = boost::numeric_cast<uint32_t>(data.size());
        uint32_t size = 0;
        checkStatus(NCryptDecrypt(reference->ncryptKey, data.data(), length, nullptr, nullptr, 0, &size,
                                  NCRYPT_PAD_PKCS1_FLAG),
                    "NCryptDecrypt");
        Bytes plain(size);
        checkStatus(NCryptDecrypt(reference->ncryptKey, data.data(), length, nullptr, plain.data(), size, &size,
                                  NCRYPT_PAD_PKCS1_FLAG),
                    "NCryptDecrypt");
        plain.resize(size);
        return plain;
    } catch (const CapiException& e) {
        throw DecryptException(e.what());
    }
}

} // namespace talvor::sign
