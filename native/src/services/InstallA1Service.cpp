#include "services/InstallA1Service.h"

#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include "certificate/DigitalCertificate.h"
#include "core/DayLog.h"
#include "core/SignExceptions.h"
#include "core/TextConversion.h"
#include "repository/FileRepository.h"
#include "services/KeyFileStorage.h"
#include "windows/OSRepository.h"

namespace talvor::sign {

namespace {

// The file store of a key file that is already the PKCS#12 of `issued` under
// `password`, or none.
std::optional<FileRepository> installedKeyFile(const std::string& keyFile, const std::u16string& password,
                                               const DigitalCertificate& issued)
{
    ensureOpenSsl();
    std::string narrowPassword;
    try {
        narrowPassword = narrow(password);
    } catch (const std::range_error&) {
        return std::nullopt;
    }
    const auto* cursor = reinterpret_cast<const unsigned char*>(keyFile.data());
    const Pkcs12Ptr pkcs12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(keyFile.size())));
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* caCertificates = nullptr;
    bool parsed = false;
    try {
        parsed = parsePkcs12(pkcs12.get(), narrowPassword.c_str(), &key, &certificate, &caCertificates);
    } catch (const ArchiveException&) {
        // Asks for more key derivation than a key file may: not ours.
    }
    EvpPkeyPtr ownedKey(key);
    X509Ptr ownedCertificate(certificate);
    X509StackPtr ownedCas(caCertificates, &freeX509Stack);
    ERR_clear_error();
    if (!parsed || !ownedKey || !ownedCertificate || X509_cmp(ownedCertificate.get(), issued.x509()) != 0 ||
        X509_check_private_key(ownedCertificate.get(), ownedKey.get()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    FileRepository store;
    FileRepository::FileRepositoryImpl& impl = *store.impl();
    impl.key = sharePkey(std::move(ownedKey));
    impl.certificate = std::move(ownedCertificate);
    if (ownedCas)
        impl.caCertificates = std::move(ownedCas);
    impl.state = FileStoreState::KeyAndCertificate;
    return store;
}

// The key file refused: the caller learns only the repository failure, the
// console and the day log also why.
class KeyFileRefused : public RepositoryLoginException {
public:
    explicit KeyFileRefused(std::string why) : RepositoryLoginException(""), cause(std::move(why)) {}
    std::string cause;
};

// Certificate texts in list order: the issued certificate first, then the CA
// certificates. A text that is not a certificate fails before the key file is read.
void installFromKeyFile(const std::vector<std::string>& certificateTexts, const std::string& keyFilePath,
                        const std::string& password)
{
    std::vector<DigitalCertificate> certificates;
    certificates.reserve(certificateTexts.size());
    for (const std::string& text : certificateTexts)
        certificates.emplace_back(text);

    const std::u16string widePassword = widenBytes(password);

    const std::string keyFile = readKeyFile(keyFilePath);
    std::optional<FileRepository> store;
    std::string refusal;
    try {
        std::istringstream pem(keyFile);
        store.emplace(widePassword, pem, std::u16string());
        store->login(widePassword);
        for (const DigitalCertificate& certificate : certificates)
            store->installCertificate(certificate);
    } catch (const std::exception& e) {
        refusal = e.what();
        store.reset();
    } catch (...) {
        store.reset();
    }

    if (store) {
        // The PKCS#12 is complete in memory before it takes the key file's place:
        // when no certificate matches the key, or the writing fails, the key file
        // still holds the key pair.
        std::ostringstream pkcs12(std::ios::out | std::ios::binary);
        store->savePkcs12(widePassword, pkcs12);
        replaceKeyFile(keyFilePath, pkcs12.view());
    } else {
        // A run cut short after the rewrite left the PKCS#12 of this very
        // certificate: the store import is what remains to be done.
        store = installedKeyFile(keyFile, widePassword, certificates.front());
        if (!store)
            throw KeyFileRefused("the key file " + keyFilePath +
                                 (keyFile.empty() ? " cannot be read"
                                                  : " does not hold this certificate's key under this password (" +
                                                        refusal + ")"));
    }

    OSRepository systemStores;
    systemStores.importFileRepository(*store);
}

// The installation, with its failure named on the console and in the day log
// before it travels on; the application reads the cause from that line.
void install(const std::vector<std::string>& certificateTexts, const std::string& keyFilePath,
             const std::string& password)
{
    try {
        installFromKeyFile(certificateTexts, keyFilePath, password);
    } catch (const KeyFileRefused& e) {
        sayFailure("Installation failed: ", std::string(e.what()) + e.cause);
        throw;
    } catch (const std::exception& e) {
        sayFailure("Installation failed: ", e);
        throw;
    }
}

} // namespace

void InstallA1Service::install(std::string certificate, std::string keyFilePath, std::string password) const
{
    talvor::sign::install({std::move(certificate)}, keyFilePath, password);
}

void InstallA1WithChainService::install(std::string certificate, std::string firstCa, std::string secondCa,
                                        std::string rootCa, std::string keyFilePath, std::string password) const
{
    talvor::sign::install({std::move(certificate), std::move(firstCa), std::move(secondCa), std::move(rootCa)},
                          keyFilePath, password);
}

} // namespace talvor::sign
