#include "services/TokenServices.h"

#include <iostream>
#include <mutex>

#include <openssl/x509.h>

#include "certificate/DigitalCertificate.h"
#include "core/Base64.h"
#include "core/OpenSsl.h"
#include "core/Settings.h"
#include "core/SignExceptions.h"
#include "core/TextConversion.h"
#include "pkcs11/PKCS11Repository.h"
#include "PlatformFiles.h"

namespace talvor::sign {

namespace {

// Each call initialises the module's Cryptoki library and finalises it when it
// is done, so a call running beside it would find the library taken (or lose
// it halfway): calls from several threads take turns.
std::mutex& tokenTurn()
{
    static std::mutex turn;
    return turn;
}

} // namespace

std::string TokenServices::generateCsrA3(std::string pin) const
{
    std::cout << "generateCsrA3" << '\n';
    const std::string modulePath = settings::pkcs11ModulePath();
    std::cout << "Provider repository path:" << modulePath << '\n';

    // The setting is a UTF-8 file name and stays one on its way to the
    // loader, so a folder with accented letters is found.
    const std::lock_guard turn(tokenTurn());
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

    const std::lock_guard turn(tokenTurn());
    PKCS11Repository store(platform::detail::fromUtf8(settings::pkcs11ModulePath()));
    store.login(widenBytes(pin));
    store.installCertificate(issued);
    store.close();
}

} // namespace talvor::sign
