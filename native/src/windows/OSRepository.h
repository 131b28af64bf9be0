#pragma once

// The store over the current user's system certificate stores "MY",
// "AddressBook", "CA" and "ROOT". Copies share one SystemRepositoryImpl.

#include <cstdint>
#include <memory>

#include "repository/FileRepository.h"
#include "repository/RootRepository.h"
#include "windows/SystemRepositoryImpl.h"
#include "windows/WindowsPrivateKeyRef.h"

namespace talvor::sign {

class OSRepository : public RootRepository {
public:
    OSRepository();

    std::unique_ptr<RootRepository> clone() const override;
    DigitalCertificate findByFingerprint(const std::string& fingerprint) override;
    CertificateChain getChain(const DigitalCertificate& certificate) override;
    bool installCertificate(const DigitalCertificate& certificate) override;
    void enumerate(uint32_t flags, EnumerationCallback callback) override;
    KeyPairInfo generateKeyPair(const std::u16string& keyLabel, int32_t keySize) override;
    PrivateKeyRef getPrivateKey(const DigitalCertificate& certificate) override;
    Bytes signWithKey(const Bytes& data, PrivateKeyRef key, const char* hashName) override;
    Bytes signDigestWithKey(const char* hashName, const Bytes& digest, PrivateKeyRef key) override;
    Bytes decryptWithKey(const Bytes& data, PrivateKeyRef key) override;

    // Puts the file store's certificate with its key into "MY" and its CA
    // certificates into "CA" or "ROOT", through an in-memory PKCS#12.
    void importFileRepository(FileRepository& fileStore);

    const std::shared_ptr<SystemRepositoryImpl>& impl() const { return impl_; }

private:
    std::shared_ptr<SystemRepositoryImpl> impl_;
    bool keyProtection_ = false;
    int32_t localMachine_ = 0;
};

// The key of a key container's private key blob (RSA or DSA), or none when the
// blob is too short for its key; the header checks fail with std::runtime_error.
EvpPkeyPtr parsePrivateKeyBlob(const Bytes& blob);
// Exports the key's private key blob and reads it as above.
EvpPkeyPtr readPrivateKeyBlob(platform::CryptKeyHandle key);

} // namespace talvor::sign
