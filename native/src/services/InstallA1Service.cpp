#include "services/InstallA1Service.h"

#include <optional>
#include <sstream>
#include <vector>

#include "certificate/DigitalCertificate.h"
#include "core/SignExceptions.h"
#include "core/TextConversion.h"
#include "repository/FileRepository.h"
#include "services/KeyFileStorage.h"
#include "windows/OSRepository.h"

namespace talvor::sign {

namespace {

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

    std::optional<FileRepository> store;
    {
        std::ifstream keyFile = openKeyFile(keyFilePath);
        try {
            store.emplace(widePassword, keyFile, std::u16string());
            store->login(widePassword);
            for (const DigitalCertificate& certificate : certificates)
                store->installCertificate(certificate);
        } catch (...) {
            // Whatever went wrong with the key file or the password, the caller learns only this.
            throw RepositoryLoginException("");
        }
    }

    // The PKCS#12 is complete in memory before it takes the key file's place:
    // when no certificate matches the key, or the writing fails, the key file
    // still holds the key pair.
    std::ostringstream pkcs12(std::ios::out | std::ios::binary);
    store->savePkcs12(widePassword, pkcs12);
    replaceKeyFile(keyFilePath, pkcs12.view());

    OSRepository systemStores;
    systemStores.importFileRepository(*store);
}

} // namespace

void InstallA1Service::install(std::string certificate, std::string keyFilePath, std::string password) const
{
    installFromKeyFile({std::move(certificate)}, keyFilePath, password);
}

void InstallA1WithChainService::install(std::string certificate, std::string firstCa, std::string secondCa,
                                        std::string rootCa, std::string keyFilePath, std::string password) const
{
    installFromKeyFile({std::move(certificate), std::move(firstCa), std::move(secondCa), std::move(rootCa)},
                       keyFilePath, password);
}

} // namespace talvor::sign
