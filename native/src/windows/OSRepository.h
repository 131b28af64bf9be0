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
    [[maybe_unused]] bool keyProtection_ = false; // key protection has no counterpart in the user's database
    int32_t localMachine_ = 0;
};

// A key container's key as an OpenSSL key object, or none when it cannot be
// read; a failure to export it is a std::runtime_error naming "CryptExportKey".
EvpPkeyPtr readPrivateKeyBlob(const platform::StoreKey& key);

} // namespace talvor::sign
