#include "services/TokenServices.h"

#include <filesystem>
#include <iostream>
#include <mutex>

#include <openssl/x509.h>

#include "certificate/DigitalCertificate.h"
#include "core/Base64.h"
#include "core/Digest.h"
#include "core/OpenSsl.h"
#include "core/Settings.h"
#include "core/SignExceptions.h"
#include "core/TextConversion.h"
#include "pkcs11/PKCS11Repository.h"
#include "FileLock.h"
#include "PlatformFiles.h"

namespace talvor::sign {

namespace {

// The lock file of the token module at `modulePath`, in the library's lock
// folder. Its name is a digest of the path, so no setting steers where it is.
std::filesystem::path moduleLockFile(const std::string& modulePath)
{
    static const char digits[] = "0123456789abcdef";
    std::string name = "token-";
    for (const unsigned char byte : digest(modulePath.data(), modulePath.size(), "SHA256")) {
        name += digits[byte >> 4];
        name += digits[byte & 0x0F];
    }
    return std::filesystem::path(settings::lockFolder()) / (name + ".lock");
}

// Calls on one token module take turns, from the start of the module to its
// end: between threads, since each call initialises the module's Cryptoki
// library and finalises it when it is done, so a call beside it would find
// the library taken or lose it halfway; and between processes, since a module
// need not bear two programs on its token at once (a software token rereads
// its files on every call and can find one half rewritten), and an
// installation must see the copy another one stored.
class TokenTurn {
public:
    explicit TokenTurn(const std::string& modulePath)
        : inProcess_(threads()), acrossProcesses_(platform::openLockFile(moduleLockFile(modulePath)), "The token")
    {
    }

private:
    static std::mutex& threads()
    {
        static std::mutex turn;
        return turn;
    }

    std::lock_guard<std::mutex> inProcess_;
    platform::FileLock acrossProcesses_;
};

} // namespace

std::string TokenServices::generateCsrA3(std::string pin) const
{
    std::cout << "generateCsrA3" << '\n';
    const std::string modulePath = settings::pkcs11ModulePath();
    std::cout << "Provider repository path:" << modulePath << '\n';

    // The setting is a UTF-8 file name and stays one on its way to the
    // loader, so a folder with accented letters is found.
    const TokenTurn turn(modulePath);
    PKCS11Repository store(platform::detail::fromUtf8(modulePath));
    store.login(widenBytes(pin));
    const CsrWithSignature csr =
        store.generateCsr(u"testeAlias2", u"BR", u"SP", u"TesteLocation", u"Talvor", u"OU", u"CN", 2048);

    const int length = i2d_X509_REQ(csr.request.get(), nullptr);
    if (length < 1)
        throw ArchiveException(takeOpenSslError(), "i2d_X509_REQ");
    Bytes der(static_cast<size_t>(length));
    unsigned char* cursor = der.data();
    i2d_X509_REQ(csr.request.get(), &cursor);
    std::string request = encodeBase64(std::move(der));

    std::cout << "csr:" << request << '\n';
    store.close();
    return request;
}

void TokenServices::InstallA3Service(std::string certificate, std::string pin) const
{
    std::cout << "InstallA3Service" << '\n';
    // An unreadable text fails here, before the token is touched.
    const DigitalCertificate issued(certificate);

    const std::string modulePath = settings::pkcs11ModulePath();
    const TokenTurn turn(modulePath);
    PKCS11Repository store(platform::detail::fromUtf8(modulePath));
    store.login(widenBytes(pin));
    store.installCertificate(issued);
    store.close();
}

} // namespace talvor::sign
