// The certificate an installation puts into the user's NSS databases works in
// a real browser: headless Chromium (the shared database) and Firefox (its
// profile's database) complete TLS client authentication with it to an
// openssl s_server that trusts only the root of the installed chain.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <openssl/pem.h>

#include "core/OpenSsl.h"
#include "support/Browsers.h"
#include "support/LoadedLibrary.h"
#include "support/NssTools.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/UserHome.h"
#include "varentisrepository.h"

using namespace talvor::sign;
using testsupport::BrowserRun;
using testsupport::ClientAuthServer;

namespace {

// Generous: a browser starts slowly on a busy machine; the limit only ends a
// run that would otherwise hang.
const auto browserLimit = std::chrono::seconds(120);

const std::string secondCaName = "AC Segundo Nivel de Teste";
const std::string holderName = "FULANO DE TAL:12345678909";

// The chain the application installs (a root, a CA under it and a second CA
// under that, which issues the holder's certificate), and the TLS server's
// own certificate from a CA of its own that only the browser is told to trust.
struct Pki {
    EvpPkeyPtr rootKey = testsupport::makeRsaKey();
    EvpPkeyPtr firstCaKey = testsupport::makeRsaKey();
    EvpPkeyPtr secondCaKey = testsupport::makeRsaKey();
    EvpPkeyPtr serverCaKey = testsupport::makeRsaKey();
    EvpPkeyPtr serverKey = testsupport::makeRsaKey();
    X509Ptr root = testsupport::makeRoot(rootKey.get());
    X509Ptr firstCa = caUnder(root.get(), rootKey.get(), firstCaKey.get(), "AC Primeiro Nivel de Teste", "02", "");
    X509Ptr secondCa = caUnder(firstCa.get(), firstCaKey.get(), secondCaKey.get(), secondCaName, "03", ",pathlen:0");
    X509Ptr serverCa = testsupport::makeRoot(serverCaKey.get(), "CA do Servidor de Teste");
    X509Ptr server = testsupport::makeEndEntity(serverKey.get(), serverCa.get(), serverCaKey.get(),
                                                {.subject = {{"CN", "127.0.0.1"}},
                                                 .serialHex = "0A",
                                                 .extendedKeyUsage = "serverAuth",
                                                 .ipAddresses = {"127.0.0.1"}});

    static X509Ptr caUnder(X509* issuer, EVP_PKEY* issuerKey, EVP_PKEY* key, const std::string& name,
                           const std::string& serialHex, const std::string& pathLength)
    {
        return testsupport::issueCertificate({.subject = {{"C", "BR"}, {"O", "PKI de Teste"}, {"CN", name}},
                                              .serialHex = serialHex,
                                              .basicConstraints = "critical,CA:TRUE" + pathLength,
                                              .keyUsage = "critical,keyCertSign,cRLSign"},
                                             key, issuer, issuerKey);
    }
};

const Pki& pki()
{
    static const Pki made;
    return made;
}

// A user's HOME in a temporary folder (and nothing else of the machine's
// user), with the library loaded over it.
class BrowserAuthentication : public ::testing::Test {
protected:
    testsupport::UserHome home;
    std::filesystem::path keyFile = home / "certificado_1.pfx";
    std::string password = "senha1234";

    // The user has trusted the server's CA for TLS in `database`.
    void trustServerCa(const std::filesystem::path& database) const
    {
        const std::filesystem::path file = home / "server-ca.pem";
        testsupport::writeFile(file, testsupport::toPem(pki().serverCa.get()));
        const auto trusted = testsupport::runTool("certutil -A -n 'CA do Servidor de Teste' -t C,, -i '" +
                                                  file.string() + "' -d 'sql:" + database.string() + "'");
        ASSERT_EQ(trusted.status, 0) << trusted.output;
    }

    // The road of an issuance through the library's exports: the request
    // export makes the key and the key file, the test CA issues the
    // certificate, and the installation export installs it with the chain.
    void issueAndInstall() const
    {
        const testsupport::LoadedLibrary library;
        const auto generate = library.get<decltype(generate_csr_a1)>("generate_csr_a1");
        const auto release = library.get<decltype(free_string)>("free_string");
        const CsrStruct answer = generate("dGVybW9z", password.c_str(), keyFile.c_str(), 2048, "certificadotalvor",
                                          "BR", "SP", "location", "Talvor", "ou", "cn");
        const BioPtr pem(BIO_new_mem_buf(answer.csr, -1));
        const X509ReqPtr request(PEM_read_bio_X509_REQ(pem.get(), nullptr, refusePassphrase, nullptr));
        release(answer.csr);
        release(answer.tutSign);
        ASSERT_TRUE(request) << "the request export failed";

        const X509Ptr issued = testsupport::makeEndEntity(
            X509_REQ_get0_pubkey(request.get()), pki().secondCa.get(), pki().secondCaKey.get(),
            {.subject = {{"C", "BR"}, {"O", "PKI de Teste"}, {"OU", "Pessoa Fisica A1"}, {"CN", holderName}},
             .serialHex = "10",
             .extendedKeyUsage = "clientAuth,emailProtection"});
        const auto install = library.get<decltype(install_certificate_a1_with_chain)>("install_certificate_a1_with_chain");
        ASSERT_TRUE(install(testsupport::toBase64(issued.get()).c_str(),
                            testsupport::toPem(pki().secondCa.get()).c_str(),
                            testsupport::toPem(pki().firstCa.get()).c_str(), testsupport::toPem(pki().root.get()).c_str(),
                            password.c_str(), keyFile.c_str()));
    }

    // A server that knows only the root of the installed chain, and so must
    // receive both CA certificates from the browser.
    ClientAuthServer startServer() const
    {
        return ClientAuthServer(home / "server", pki().server.get(), pki().serverKey.get(), pki().root.get(), 2);
    }
};

TEST_F(BrowserAuthentication, ChromiumUsesTheCertificateInstalledInTheSharedDatabase)
{
    // The database Chromium makes for a new user: ~/.local/share/pki/nssdb,
    // and no ~/.pki/nssdb, which it would read instead.
    const std::filesystem::path database = home.makeSharedDatabase();
    ASSERT_NO_FATAL_FAILURE(trustServerCa(database));
    ASSERT_NO_FATAL_FAILURE(issueAndInstall());
    const ClientAuthServer server = startServer();

    const BrowserRun run = testsupport::loadInChromium(home / "chromium", server.url(), secondCaName, browserLimit);
    ASSERT_TRUE(run.finished) << "Chromium did not load " << server.url() << " in time.\nChromium:\n"
                              << run.output << "\nServer:\n" << server.log();
    EXPECT_TRUE(server.verifiedClient(holderName)) << server.log();
    // The server's page as the browser received it: the session's verification
    // result and the client certificate it saw.
    EXPECT_NE(run.output.find("Verify return code: 0 (ok)"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Client certificate"), std::string::npos) << run.output;
}

TEST_F(BrowserAuthentication, FirefoxUsesTheCertificateInstalledInItsProfile)
{
    // A profile where Firefox ESR makes new ones, named in its profiles.ini:
    // the installation finds it there and installs into its database too.
    const std::filesystem::path profile = home.addProfile(testsupport::firefoxProfiles, "t3stpr0f.default-esr");
    ASSERT_NO_FATAL_FAILURE(trustServerCa(profile));
    ASSERT_NO_FATAL_FAILURE(issueAndInstall());
    const ClientAuthServer server = startServer();

    const BrowserRun run = testsupport::loadInFirefox(home / "firefox", profile, server.url(), browserLimit);
    ASSERT_TRUE(run.finished) << "Firefox did not load " << server.url() << " in time.\nFirefox:\n"
                              << run.output << "\nServer:\n" << server.log();
    EXPECT_TRUE(server.verifiedClient(holderName)) << server.log();
}

} // namespace
