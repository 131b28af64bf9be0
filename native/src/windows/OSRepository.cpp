/*
 * Puts RootRepository's operations on the user's certificate database through
 * SystemRepositoryImpl. Enumeration walks the named stores in turn, lookups and chains go through
 * the impl's cached locate, and failures are handed to rethrowAs with the operation's exception
 * type. Key generation and certificate installation work as a pair: generateKeyPair leaves a
 * key-only FileRepository in impl_->pendingKeys, and a later installCertificate of an end-entity
 * certificate that one of them accepts imports that pair and drops it from the list. Signing picks
 * its path by which handle the WindowsPrivateKeyRef holds, ncryptKey or cryptProv.
 */
#include "windows/OSRepository.h"

#include <set>
#include <sstream>
#include <stdexcept>

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "PlatformFiles.h"
#include "core/Digest.h"
#include "core/Settings.h"
#include "core/SignExceptions.h"

namespace talvor::sign {

namespace {

constexpr uint32_t signatureKey = 2;            // AT_SIGNATURE
constexpr uint32_t storageKeySpec = 0xFFFFFFFF; // CERT_NCRYPT_KEY_SPEC

DigitalCertificate certificateOf(const Bytes& der)
{
    // numeric_cast throws when the DER is longer than int32_t can hold, instead of passing a
    // wrapped length.
    return DigitalCertificate(der.data(), boost::numeric_cast<int32_t>(der.size()));
}

// The problem bits are compared as a whole value, so two problems set together, or any bit not
// named here, give 999.
int32_t chainStatus(uint32_t problems)
{
    switch (problems) {
    case 0: return 0;
    case platform::chainProblem::notTimeValid: return 2;
    case platform::chainProblem::partial: return 1;
    default: return 999;
    }
}

// Relies on the ref having been built by this class's generateKeyPair or getPrivateKey, both of
// which make a WindowsPrivateKeyRef.
std::shared_ptr<WindowsPrivateKeyRef> keyRefOf(const RootRepository::PrivateKeyRef& key)
{
    return std::static_pointer_cast<WindowsPrivateKeyRef>(key);
}

// The hash of a DigestInfo by the name OpenSSL knows it by; none for no name.
platform::Hash hashNamed(const char* hashName, const char* operation)
{
    if (hashName == nullptr || *hashName == '\0')
        return platform::Hash::None;
    const EVP_MD* md = EVP_get_digestbyname(hashName);
    // A name OpenSSL does not know, or one for a hash not listed such as MD5, reaches the default,
    // where checkLastError throws a CapiException for unknownAlgorithm under the given operation.
    switch (md != nullptr ? EVP_MD_get_type(md) : NID_undef) {
    case NID_sha1: return platform::Hash::Sha1;
    case NID_sha224: return platform::Hash::Sha224;
    case NID_sha256: return platform::Hash::Sha256;
    case NID_sha384: return platform::Hash::Sha384;
    case NID_sha512: return platform::Hash::Sha512;
    default: checkLastError(systemError::unknownAlgorithm, {}, operation);
    }
    return platform::Hash::None;
}

// The legacy provider knows its hashes by these names only, case included.
bool legacyHash(const char* hashName)
{
    // Compared exactly: "SHA256" passes, while "sha256" fails here even though hashNamed would map
    // it.
    const std::string name = hashName != nullptr ? hashName : "";
    return name == "SHA1" || name == "SHA256" || name == "SHA384" || name == "SHA512";
}

} // namespace

OSRepository::OSRepository() : impl_(std::make_shared<SystemRepositoryImpl>()) {}

std::unique_ptr<RootRepository> OSRepository::clone() const
{
    // The copy shares impl_, so pending keys and the cursor's cache are common to the clone and
    // the original.
    return std::make_unique<OSRepository>(*this);
}

void OSRepository::enumerate(uint32_t kinds, EnumerationCallback callback)
{
    try {
        // Stores are walked in the fixed order MY, AddressBook, CA, ROOT, whatever order the flag
        // bits come in.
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
        // Holds the last callback answer across stores, so a Stop inside one store also ends the
        // outer loop; a store that is empty or fully filtered leaves it unchanged.
        Then mark = Then::Continue;
        for (const char16_t* name : names) {
            // With localMachine_ set, openSystemStore gives an empty store without opening the
            // database.
            const Store store = impl_->openSystemStore(name, localMachine_ != 0);
            impl_->enumerateStore(store, [&](const DigitalCertificate& certificate, const StoreEntry&) {
                if (!matchesKind(certificate, kinds))
                    return Then::Continue;
                // A root held in several stores is delivered once.
                if (storeKindOf(certificate) == StoreKind::Root &&
                    !deliveredRoots.insert(certificate.sha1Fingerprint()).second)
                    return Then::Continue;
                mark = callback(certificate);
                return mark;
            });
            if (mark == Then::Stop)
                break;
        }
    } catch (...) {
        rethrowAs<SearchCertificateException, CapiException>();
    }
}

DigitalCertificate OSRepository::findByFingerprint(const std::string& fingerprint)
{
    try {
        // A fingerprint that does not parse to 20 bytes, or that the database lacks, makes
        // locateByFingerprint throw DigitalCertiNotFoundException, which the catch below hands to
        // rethrowAs.
        return certificateOf(impl_->locateByFingerprint(fingerprint).der());
    } catch (...) {
        rethrowAs<SearchCertificateException, CapiException>();
    }
}

CertificateChain OSRepository::getChain(const DigitalCertificate& certificate)
{
    try {
        // locate may answer from the cursor's cache of the certificate being enumerated or the
        // last one found.
        const platform::StoredCertificate located = impl_->locate(certificate);
        platform::Chain chain;
        try {
            chain = located.chain();
        } catch (const platform::StoreError&) {
            // A chain the store cannot build is reported as status 999 with no certificates
            // instead of as an exception.
            return CertificateChain{999, {}};
        }
        CertificateChain result{chainStatus(chain.problems), {}};
        for (const Bytes& element : chain.certificates)
            result.certificates.push_back(certificateOf(element));
        return result;
    } catch (...) {
        rethrowAs<SearchCertificateException, CapiException>();
    }
}

void OSRepository::importFileRepository(FileRepository& fileStore)
{
    try {
        impl_->importFileStore(fileStore);
    } catch (...) {
        rethrowAs<CertificateAddException, CapiException>();
    }
}

bool OSRepository::installCertificate(const DigitalCertificate& certificate)
{
    try {
        const StoreKind kind = storeKindOf(certificate);
        if (kind == StoreKind::EndEntity) {
            // An end-entity certificate is first offered to each key made by generateKeyPair; the
            // first FileRepository that accepts it is imported with its key and removed. Returning
            // right after erase keeps the invalidated iterator from being used again.
            std::vector<FileRepository>& pending = impl_->pendingKeys;
            for (auto it = pending.begin(); it != pending.end(); ++it) {
                if (!it->installCertificate(certificate))
                    continue;
                impl_->importFileStore(*it);
                pending.erase(it);
                return true;
            }
        }
        // Throws when the encoding exceeds uint32_t, before the database is opened.
        boost::numeric_cast<uint32_t>(certificate.encoded().size());
        // Otherwise the certificate goes in without a key, into the store addEntry picks by its
        // kind.
        platform::CertificateStore database = SystemRepositoryImpl::openDatabase("CertOpenSystemStore");
        const platform::AddResult added = storeCall("CertAddEncodedCertificateToStore", [&] {
            return addEntry(database, {certificate, std::nullopt, nullptr});
        });
        // AlreadyPresent passes through checkLastError without throwing because exists is listed
        // as ignorable; only the log line is written, and the method returns false.
        if (added == platform::AddResult::AlreadyPresent)
            checkLastError(systemError::exists, {systemError::exists}, "CertAddEncodedCertificateToStore");
        return added == platform::AddResult::Added;
    } catch (...) {
        rethrowAs<CertificateAddException, CapiException>();
    }
}

EvpPkeyPtr readPrivateKeyBlob(const platform::StoreKey& key)
{
    try {
        // The key comes out as an encrypted PKCS#8 together with the password that seals it, then
        // OpenSSL decodes and decrypts it.
        const platform::StoreKey::Sealed sealed = storeCall("CryptExportKey", [&] { return key.exportSealed(); });
        // d2i advances cursor; a DER that does not decode gives null, and each later step is
        // skipped, ending in a null result.
        const unsigned char* cursor = sealed.encryptedPkcs8.data();
        const OpenSslPtr<X509_SIG, X509_SIG_free> encrypted(
            d2i_X509_SIG(nullptr, &cursor, boost::numeric_cast<long>(sealed.encryptedPkcs8.size())));
        const std::vector<unsigned char>& password = sealed.password.bytes;
        const OpenSslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(
            encrypted ? PKCS8_decrypt(encrypted.get(), reinterpret_cast<const char*>(password.data()),
                                      static_cast<int>(password.size()))
                      : nullptr);
        EvpPkeyPtr read(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
        // Clears the OpenSSL error queue so a failed decode or decrypt is not reported by a later,
        // unrelated OpenSSL call.
        if (!read)
            ERR_clear_error();
        return read;
    } catch (...) {
        rethrowAs<std::runtime_error>();
    }
}

KeyPairInfo OSRepository::generateKeyPair(const std::u16string& keyLabel, int32_t)
{
    try {
        // The protection asked for is the database's own password here: keys are always 2048 bits.
        platform::CertificateStore database = SystemRepositoryImpl::openDatabase("CryptAcquireContext");
        const platform::StoreKey key = storeCall(
            "CryptGenKey", [&] { return database.generateKey(platform::detail::toUtf8(keyLabel), 2048, true); });
        // The private key is read out so the pending FileRepository can pair it with a certificate
        // later; a key that cannot be read fails the generation.
        EvpPkeyPtr privateKey = readPrivateKeyBlob(key);
        if (!privateKey)
            throw std::runtime_error("Could not create EVP_PKEY structure");

        // Only cryptProv is set on this ref, which sends signWithKey down its legacy path when
        // ncryptKey is empty.
        const auto reference = std::make_shared<WindowsPrivateKeyRef>();
        reference->cryptProv = key;
        reference->keySpec = signatureKey;
        reference->callerFree = 1;

        FileRepository pending;
        FileRepository::FileRepositoryImpl& waiting = *pending.impl();
        waiting.key = sharePkey(std::move(privateKey));
        waiting.keyLabel = keyLabel;
        waiting.state = FileStoreState::KeyOnly;
        // Kept until installCertificate receives an end-entity certificate this FileRepository
        // accepts; until then it stays in the shared list.
        impl_->pendingKeys.push_back(pending);

        // Modulus and exponent are taken from the exported key, not asked of the store.
        const RsaPublicKeyBytes publicKey = publicKeyBytes(waiting.key.get());
        return KeyPairInfo{publicKey.modulus, publicKey.publicExponent, {}, reference};
    } catch (...) {
        rethrowAs<KeyGenerationException>();
    }
}

RootRepository::PrivateKeyRef OSRepository::getPrivateKey(const DigitalCertificate& certificate)
{
    // No try here, so lookup failures such as DigitalCertiNotFoundException leave as thrown,
    // without rethrowAs.
    const platform::StoredCertificate located = impl_->locate(certificate);
    const auto reference = std::make_shared<WindowsPrivateKeyRef>();
    reference->ncryptKey = storeCall("CryptAcquireCertificatePrivateKey", [&] { return located.key(); });
    reference->keySpec = storageKeySpec;
    reference->callerFree = 1;
    return reference;
}

Bytes OSRepository::signWithKey(const Bytes& data, PrivateKeyRef key, const char* hashName)
{
    const std::shared_ptr<WindowsPrivateKeyRef> reference = keyRefOf(key);
    // A key of a stored certificate is signed by the base class's path.
    if (reference->ncryptKey)
        return RootRepository::signWithKey(data, std::move(key), hashName);
    if (!reference->cryptProv)
        checkLastError(systemError::invalidKey, {}, "CryptCreateHash");
    // Example: "SHA256" passes both checks and maps to platform::Hash::Sha256; "sha256" stops here
    // with unknownAlgorithm.
    if (!legacyHash(hashName))
        checkLastError(systemError::unknownAlgorithm, {}, "CryptCreateHash");
    // The data is hashed here and only the digest goes to the key; numeric_cast rejects data
    // longer than uint32_t.
    const Bytes hashed = digest(data.data(), boost::numeric_cast<uint32_t>(data.size()), hashName);
    const platform::Hash hash = hashNamed(hashName, "CryptCreateHash");
    return storeCall("CryptSignHash", [&] { return reference->cryptProv->sign(hash, hashed); });
}

Bytes OSRepository::signDigestWithKey(const char* hashName, const Bytes& digest, PrivateKeyRef key)
{
    const std::shared_ptr<WindowsPrivateKeyRef> reference = keyRefOf(key);
    try {
        // Refused with a CapiException unless the ref holds ncryptKey, as refs from getPrivateKey
        // do.
        if (!reference->ncryptKey)
            throw CapiException(u"The key is not held by the key-storage service.", "NCryptSignHash");
        const platform::Hash hash = hashNamed(hashName, "NCryptSignHash");
        // The digest is signed as given; its length is only checked to fit uint32_t, not matched
        // against the hash.
        boost::numeric_cast<uint32_t>(digest.size());
        return storeCall("NCryptSignHash", [&] { return reference->ncryptKey->sign(hash, digest); });
    } catch (...) {
        rethrowAs<SignException, CapiException>();
    }
}

Bytes OSRepository::decryptWithKey(const Bytes& data, PrivateKeyRef key)
{
    const std::shared_ptr<WindowsPrivateKeyRef> reference = keyRefOf(key);
    try {
        if (!reference->ncryptKey)
            throw CapiException(u"The key is not held by the key-storage service.", "NCryptDecrypt");
        // The size check throws before the key is used, and the catch turns that into the
        // DecryptException path as well.
        boost::numeric_cast<uint32_t>(data.size());
        return storeCall("NCryptDecrypt", [&] { return reference->ncryptKey->decrypt(data); });
    } catch (...) {
        rethrowAs<DecryptException, CapiException>();
    }
}

} // namespace talvor::sign
