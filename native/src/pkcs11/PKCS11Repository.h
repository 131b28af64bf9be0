#pragma once

// The token store: keys and certificates on a PKCS#11 token, reached through a
// module and one read-write session on it. Copies of a handle share one session.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pkcs11/HardwareException.h"
#include "pkcs11/Pkcs11Module.h"
#include "repository/RootRepository.h"

namespace talvor::sign {

class PKCS11Repository : public RootRepository {
public:
    // The module, the Cryptoki library and the session of one token store.
    struct HardwareRepositoryImpl {
        // Binds the module, initialises it, takes the slot and opens the
        // session. Fails with InitException, or with the binding's failure.
        explicit HardwareRepositoryImpl(const std::u16string& modulePath);
        // Ends the session and the library unless closed; the module stays loaded.
        ~HardwareRepositoryImpl();
        HardwareRepositoryImpl(const HardwareRepositoryImpl&) = delete;
        HardwareRepositoryImpl& operator=(const HardwareRepositoryImpl&) = delete;

        // Ends the session and the library and unloads the module. After it no
        // call reaches the module; a second close does nothing.
        void close();

        // The entry point for `operation`; a closed store or a function the
        // module does not export fails with HardwareException instead.
        template <class Function>
        Function entry(Function Pkcs11Functions::*member, const char* operation) const
        {
            if (closed_)
                throw HardwareException(CKR_CRYPTOKI_NOT_INITIALIZED, operation);
            const Function function = functions->*member;
            if (function == nullptr)
                throw HardwareException(CKR_FUNCTION_NOT_SUPPORTED, operation);
            return function;
        }

        // A result other than CKR_OK fails with HardwareException.
        static void check(CK_RV result, const char* operation)
        {
            if (result != CKR_OK)
                throw HardwareException(static_cast<std::uint32_t>(result), operation);
        }

        CK_SLOT_ID slot = 0;
        CK_SESSION_HANDLE session = 0;
        // The module's function list, from the module cache.
        const Pkcs11Functions* functions = nullptr;

    private:
        // C_Initialize, and C_Finalize after a failed one.
        void initialise();
        void openSession();
        // Closes the session and finalises the library.
        void end();
        // C_Finalize, remembering for the module whether it may still be initialised.
        void finalise();

        std::u16string modulePath_;
        bool closed_ = false;
    };

    // Opens the token store on the module at `modulePath`.
    explicit PKCS11Repository(const std::u16string& modulePath);
    PKCS11Repository(const PKCS11Repository&) = default;
    PKCS11Repository& operator=(const PKCS11Repository&) = default;

    std::unique_ptr<RootRepository> clone() const override;
    void login(const std::u16string& pin) override;
    void close() override;
    bool installCertificate(const DigitalCertificate& certificate) override;
    void enumerate(uint32_t flags, EnumerationCallback callback) override;
    KeyPairInfo generateKeyPair(const std::u16string& keyLabel, int32_t keySize) override;
    PrivateKeyRef getPrivateKey(const DigitalCertificate& certificate) override;
    Bytes signDigestWithKey(const char* hashName, const Bytes& digest, PrivateKeyRef key) override;
    Bytes decryptWithKey(const Bytes& data, PrivateKeyRef key) override;

private:
    using ObjectCallback = std::function<Then(CK_OBJECT_HANDLE)>;

    void findObjects(CK_OBJECT_CLASS objectClass, ObjectCallback callback);
    RsaPublicKeyBytes readPublicKeyAttributes(CK_OBJECT_HANDLE object);
    CK_OBJECT_HANDLE matchPrivateKey(const RsaPublicKeyBytes& publicKey);
    Bytes readAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    std::optional<DigitalCertificate> readCertificate(CK_OBJECT_HANDLE object);
    bool isRsaKey(CK_OBJECT_HANDLE object);
    CK_RV writeAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE value);

    std::shared_ptr<HardwareRepositoryImpl> impl_;
};

// The DER DigestInfo of `digest` under the hash OpenSSL knows by `hashName`;
// the bytes are taken as they are, not hashed. An unknown name fails with
// SignException "Invalid option for hash".
Bytes digestInfo(const char* hashName, const Bytes& digest);

// The token label of a certificate: its subject display name and validity,
// "MARIA SOUZA (05/03/2024 ~ 05/03/2025)".
std::string certificateLabel(const DigitalCertificate& certificate);

} // namespace talvor::sign
