#pragma once

// The file store: one RSA key pair in memory with the certificate issued for
// it and the CA certificates that go with it, saved as a key file or a PKCS#12
// file. Copies of a handle share one implementation.

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "core/OpenSsl.h"
#include "repository/RootRepository.h"

namespace talvor::sign {

// What a file store holds. The numbers are the stored values.
enum class FileStoreState : int32_t {
    Saved = 1,             // key, certificate, possibly CA certificates, and the PKCS#12 built from them
    Empty = 2,             // nothing
    KeyOnly = 3,           // the key, possibly CA certificates
    KeyAndCertificate = 4, // the key, its certificate, possibly CA certificates
};

void freeX509Stack(STACK_OF(X509) * stack);
using X509StackPtr = std::unique_ptr<STACK_OF(X509), decltype(&freeX509Stack)>;

class FileRepository : public RootRepository {
public:
    struct FileRepositoryImpl {
        Pkcs12Ptr pkcs12;
        FileStoreState state = FileStoreState::Empty;
        std::u16string keyLabel;
        std::shared_ptr<EVP_PKEY> key;
        X509Ptr certificate;
        X509StackPtr caCertificates{nullptr, &freeX509Stack};
        std::u16string name;
    };

    // An empty store.
    FileRepository();
    // Reads a key file from `stream`: a KeyOnly store. Failures are
    // SerializeException, or "bad conversion" for a password that is not ASCII.
    FileRepository(const std::u16string& password, std::istream& stream, const std::u16string& name);
    FileRepository(const FileRepository&) = default;
    FileRepository& operator=(const FileRepository&) = default;

    std::unique_ptr<RootRepository> clone() const override;
    void login(const std::u16string& password) override;
    bool installCertificate(const DigitalCertificate& certificate) override;
    void enumerate(uint32_t flags, EnumerationCallback callback) override;
    KeyPairInfo generateKeyPair(const std::u16string& keyLabel, int32_t keySize) override;
    PrivateKeyRef getPrivateKey(const DigitalCertificate& certificate) override;
    Bytes signDigestWithKey(const char* hashName, const Bytes& digest, PrivateKeyRef key) override;
    Bytes decryptWithKey(const Bytes& data, PrivateKeyRef key) override;
    ~FileRepository() override;

    // The key file: the public key, then the private key encrypted under `password`.
    void savePem(const std::u16string& password, std::ostream& stream);
    // The PKCS#12 of key, certificate and CA certificates under `password`.
    void savePkcs12(const std::u16string& password, std::ostream& stream);
    // What savePkcs12 writes, for a store that takes key and certificates as
    // they are; SerializeException, as savePkcs12's, when the certificate is missing.
    const FileRepositoryImpl& withCertificate() const;

    // The shared implementation; the system store fills key stores of its own.
    const std::shared_ptr<FileRepositoryImpl>& impl() const { return impl_; }

private:
    std::shared_ptr<FileRepositoryImpl> impl_;
};

} // namespace talvor::sign
