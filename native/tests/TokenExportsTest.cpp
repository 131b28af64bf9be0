#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/x509.h>

#include "core/Base64.h"
#include "core/Digest.h"
#include "core/OpenSsl.h"
#include "core/Settings.h"
#include "support/BackgroundProcess.h"
#include "support/CapturedOutput.h"
#include "support/LoadedLibrary.h"
#include "support/ScopedEnvironment.h"
#include "support/SoftHsmToken.h"
#include "support/TestPki.h"
#include "varentisrepository.h"

namespace {

using talvor::sign::Bytes;
using talvor::sign::X509ReqPtr;
using testsupport::SoftHsmToken;

class TokenExportsTest : public ::testing::Test {
protected:
    SoftHsmToken token;
    testsupport::LoadedLibrary library;

    // generate_csr's text and what the call wrote to standard output.
    std::pair<std::string, std::string> generateCsr(const char* pin) const
    {
        testsupport::CapturedOutput captured(stdout);
        char* text = library.get<decltype(generate_csr)>("generate_csr")(pin);
        std::string output = captured.text();
        std::string result = text;
        library.get<decltype(free_string)>("free_string")(text);
        return {result, output};
    }

    std::pair<bool, std::string> installCertificate(const std::string& certificate, const char* pin) const
    {
        testsupport::CapturedOutput captured(stdout);
        const bool installed = library.get<decltype(install_certificate)>("install_certificate")(certificate.c_str(), pin);
        return {installed, captured.text()};
    }

    // Whether pkcs11-tool, run by `tool`, signs with the private key of
    // identifier `id` so that OpenSSL verifies the signature with `key`.
    static bool signsWith(const std::function<std::string(const std::string&)>& tool, const std::string& id,
                          EVP_PKEY* key)
    {
        const testsupport::TempDir folder;
        const std::string data = "termos de uso";
        testsupport::writeFile(folder / "data", data);
        try {
            tool("--sign --id " + id + " -m SHA256-RSA-PKCS --input-file " + (folder / "data").string() +
                 " --output-file " + (folder / "signature").string());
        } catch (const std::runtime_error& failure) {
            ADD_FAILURE() << failure.what();
            return false;
        }
        const std::string signature = testsupport::readFile(folder / "signature");
        const talvor::sign::EvpMdCtxPtr context(EVP_MD_CTX_new());
        return EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
               EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                                data.size()) == 1;
    }

    // Objects of one kind on the token, as pkcs11-tool lists them.
    int countObjects(const std::string& kind) const
    {
        const auto objects = token.listObjects();
        return static_cast<int>(std::count_if(objects.begin(), objects.end(),
                                              [&](const testsupport::ListedObject& o) { return o.kind == kind; }));
    }
};

X509ReqPtr decodeRequest(const std::string& base64)
{
    const Bytes der = talvor::sign::decodeBase64(base64);
    const unsigned char* cursor = der.data();
    return X509ReqPtr(d2i_X509_REQ(nullptr, &cursor, static_cast<long>(der.size())));
}

std::string subjectText(X509_REQ* request)
{
    const talvor::sign::BioPtr out(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(out.get(), X509_REQ_get_subject_name(request), 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

TEST_F(TokenExportsTest, RequestForANewTokenKey)
{
    // The module lies in a folder with accented letters, named in UTF-8.
    ASSERT_NE(token.modulePath().find("/m\u00f3dulo/"), std::string::npos);
    const auto [request, output] = generateCsr(SoftHsmToken::userPin);
    ASSERT_FALSE(request.empty()) << output;
    EXPECT_EQ(output, "generateCsrA3\nProvider repository path:" + token.modulePath() +
                          "\ncsr:" + request + "\n");
    // Everything the call loaded it also unloaded.
    EXPECT_FALSE(token.moduleLoaded());

    const X509ReqPtr parsed = decodeRequest(request);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(subjectText(parsed.get()), "C = BR, ST = SP, L = TesteLocation, O = Talvor, OU = OU, CN = CN");
    EVP_PKEY* key = X509_REQ_get0_pubkey(parsed.get());
    EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
    // Signed on the token in a form that OpenSSL verifies.
    EXPECT_EQ(X509_REQ_verify(parsed.get(), key), 1);

    // The request's key is the token key labelled by the service.
    const testsupport::TempDir folder;
    token.pkcs11Tool("--read-object --type pubkey --label testeAlias2 --output-file " +
                     (folder / "key.der").string());
    const std::string tokenKey = testsupport::readFile(folder / "key.der");
    unsigned char* requestKey = nullptr;
    const int length = i2d_PUBKEY(key, &requestKey);
    EXPECT_EQ(tokenKey, std::string(reinterpret_cast<char*>(requestKey), static_cast<size_t>(length)));
    OPENSSL_free(requestKey);

    // A second call in the same process binds the module afresh and makes a second key pair.
    const auto [second, secondOutput] = generateCsr(SoftHsmToken::userPin);
    EXPECT_FALSE(second.empty()) << secondOutput;
    EXPECT_NE(second, request);
    EXPECT_EQ(countObjects("Private Key"), 2);
}

TEST_F(TokenExportsTest, RequestFailures)
{
    const auto [wrongPin, output] = generateCsr("0000");
    EXPECT_EQ(wrongPin, "");
    EXPECT_EQ(output, "generateCsrA3\nProvider repository path:" + token.modulePath() + "\n");
    EXPECT_EQ(generateCsr("48\xC3\xA7").first, "");
    EXPECT_EQ(countObjects("Public Key"), 0);

    setenv("VARENTIS_PKCS11_MODULE", "/nonexistent/module.so", 1);
    EXPECT_EQ(generateCsr(SoftHsmToken::userPin).first, "");
}

TEST_F(TokenExportsTest, InstallationOfTheIssuedCertificate)
{
    const X509ReqPtr request = decodeRequest(generateCsr(SoftHsmToken::userPin).first);
    ASSERT_TRUE(request);
    const talvor::sign::EvpPkeyPtr caKey = testsupport::makeRsaKey(1024);
    const talvor::sign::X509Ptr root = testsupport::makeRoot(caKey.get());
    testsupport::CertificateOptions options;
    options.subject = {{"CN", "MARIA SOUZA"}};
    const talvor::sign::X509Ptr issued =
        testsupport::makeEndEntity(X509_REQ_get0_pubkey(request.get()), root.get(), caKey.get(), options);

    // Base64 of the DER, as issued; then the same certificate as PEM, already there.
    const auto [installed, output] = installCertificate(testsupport::toBase64(issued.get()), SoftHsmToken::userPin);
    EXPECT_TRUE(installed);
    EXPECT_EQ(output, "InstallA3Service\n");
    EXPECT_FALSE(token.moduleLoaded());
    const std::string listing = token.pkcs11Tool("--list-objects");
    EXPECT_EQ(countObjects("Certificate"), 1);
    EXPECT_EQ(listing.find("testeAlias2"), std::string::npos) << listing;
    EXPECT_TRUE(installCertificate(testsupport::toPem(issued.get()), SoftHsmToken::userPin).first);
    EXPECT_EQ(token.pkcs11Tool("--list-objects"), listing);

    EXPECT_FALSE(installCertificate(testsupport::toPem(root.get()), "0000").first);
    EXPECT_EQ(countObjects("Certificate"), 1);
}

// Keys written by another program, each half with or without an identifier:
// the certificate takes the private half's, else the public half's, and a
// key without any gets, on every half, the one a new key pair has (the SHA-1
// of the modulus). A tool that pairs certificate and key by identifier then
// signs with the certificate's key.
TEST_F(TokenExportsTest, InstalledCertificateTakesTheIdentifierOfItsPrivateKey)
{
    const talvor::sign::EvpPkeyPtr caKey = testsupport::makeRsaKey(1024);
    const talvor::sign::X509Ptr root = testsupport::makeRoot(caKey.get());
    const testsupport::TempDir folder;
    const struct {
        std::optional<std::string> publicId; // nothing: no public half; "": one without an identifier
        std::string privateId;
        std::string certificateId; // "": the SHA-1 of the modulus
    } cases[] = {
        {std::nullopt, "02", "02"},
        {std::nullopt, "", ""},
        {"0a", "0b", "0b"},
        {"0c", "", "0c"},
        {"", "0d", "0d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("public " + c.publicId.value_or("none") + ", private " + c.privateId);
        const talvor::sign::EvpPkeyPtr key = testsupport::makeRsaKey(1024);
        const auto write = [&](const std::string& type, int (*encode)(const EVP_PKEY*, unsigned char**),
                               const std::string& id) {
            unsigned char* der = nullptr;
            const int length = encode(key.get(), &der);
            testsupport::writeFile(folder / "key.der",
                                   std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length)));
            OPENSSL_free(der);
            token.pkcs11Tool("--write-object " + (folder / "key.der").string() + " --type " + type +
                             " --label escrita" + (id.empty() ? "" : " --id " + id));
        };
        if (c.publicId)
            write("pubkey", i2d_PUBKEY, *c.publicId);
        write("privkey", i2d_PrivateKey, c.privateId);

        testsupport::CertificateOptions options;
        options.subject = {{"CN", "ID " + c.privateId}};
        const talvor::sign::X509Ptr issued = testsupport::makeEndEntity(key.get(), root.get(), caKey.get(), options);
        EXPECT_TRUE(installCertificate(testsupport::toBase64(issued.get()), SoftHsmToken::userPin).first);

        const std::string id = c.certificateId.empty()
                                   ? testsupport::listedId(talvor::sign::rsaKeyIdentifier(
                                         testsupport::rsaNumber(key.get(), OSSL_PKEY_PARAM_RSA_N)))
                                   : c.certificateId;
        std::multiset<std::string> kinds;
        for (const testsupport::ListedObject& object : token.listObjects()) {
            if (object.id == id)
                kinds.insert(object.kind);
        }
        std::multiset<std::string> expected{"Certificate", "Private Key"};
        if (c.publicId && (c.publicId->empty() || *c.publicId == id))
            expected.insert("Public Key");
        EXPECT_EQ(kinds, expected);
        token.pkcs11Tool("--read-object --type cert --id " + id + " --output-file " + (folder / "cert.der").string());
        const talvor::sign::Bytes certificate = testsupport::toDer(issued.get());
        EXPECT_EQ(testsupport::readFile(folder / "cert.der"), std::string(certificate.begin(), certificate.end()));
        EXPECT_TRUE(signsWith([&](const std::string& arguments) { return token.pkcs11Tool(arguments); }, id,
                              X509_get0_pubkey(issued.get())));
    }
}

// Two processes installing one certificate at the same moment: both succeed,
// and the token holds it once.
TEST_F(TokenExportsTest, TwoProcessesInstallingOneCertificateStoreItOnce)
{
    const talvor::sign::EvpPkeyPtr caKey = testsupport::makeRsaKey(1024);
    const talvor::sign::X509Ptr root = testsupport::makeRoot(caKey.get());
    const talvor::sign::EvpPkeyPtr key = testsupport::makeRsaKey(1024);
    const testsupport::TempDir folder;
    for (int round = 0; round < 6; ++round) {
        const std::string name = "round" + std::to_string(round);
        SCOPED_TRACE(name);
        testsupport::CertificateOptions options;
        options.subject = {{"CN", "TITULAR " + std::to_string(round)}};
        const auto certificate = folder / (name + ".pem");
        testsupport::writeFile(certificate, testsupport::toPem(testsupport::makeEndEntity(key.get(), root.get(),
                                                                                          caKey.get(), options)
                                                                   .get()));
        // Both start their work at one moment, after both processes are up.
        const auto startAt = std::chrono::duration_cast<std::chrono::milliseconds>(
            (std::chrono::system_clock::now() + std::chrono::milliseconds(700)).time_since_epoch());
        std::vector<std::unique_ptr<testsupport::BackgroundProcess>> installers;
        for (const char* which : {"1", "2"})
            installers.push_back(std::make_unique<testsupport::BackgroundProcess>(
                std::vector<std::string>{VARENTIS_TOKEN_INSTALLER_PATH, certificate.string(), SoftHsmToken::userPin,
                                         std::to_string(startAt.count())},
                folder / (name + "-" + which + ".out")));
        for (const auto& installer : installers)
            EXPECT_EQ(installer->waitForExit(std::chrono::seconds(60)), 0) << installer->output();
        EXPECT_EQ(countObjects("Certificate"), round + 1);
    }
}

// The calls on a token module take turns with those of other processes on a
// lock file outside the token, named by a digest of the module's path.
TEST_F(TokenExportsTest, CallsTakeTurnsOnALockFileOutsideTheToken)
{
    const talvor::sign::EvpPkeyPtr caKey = testsupport::makeRsaKey(1024);
    const talvor::sign::X509Ptr root = testsupport::makeRoot(caKey.get());
    const testsupport::TempDir data;
    const testsupport::ScopedEnvironment dataHome("XDG_DATA_HOME", data.path().string());
    const auto libraryData = data / "varentisco/quillon_desktop";
    const struct {
        std::optional<std::string> runtime;
        std::filesystem::path folder;
    } cases[] = {
        {token.runtimeFolder().string(), token.runtimeFolder() / "varentisco"},
        {std::nullopt, libraryData},
        {"relative/run", libraryData}, // only an absolute folder is taken
    };
    int installed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        std::optional<testsupport::ScopedEnvironment> runtime;
        if (c.runtime)
            runtime.emplace("XDG_RUNTIME_DIR", *c.runtime);
        else
            runtime.emplace("XDG_RUNTIME_DIR", std::nullopt);
        testsupport::CertificateOptions options;
        options.subject = {{"CN", "TITULAR " + std::to_string(++installed)}};
        const auto [done, output] = installCertificate(
            testsupport::toBase64(
                testsupport::makeEndEntity(testsupport::makeRsaKey(1024).get(), root.get(), caKey.get(), options)
                    .get()),
            SoftHsmToken::userPin);
        EXPECT_TRUE(done) << output;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(c.folder))
            names.push_back(entry.path().filename().string());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names.front(),
                  "token-" + testsupport::listedId(talvor::sign::digest(token.modulePath().data(),
                                                                       token.modulePath().size(), "SHA256")) +
                      ".lock");
        EXPECT_EQ(std::filesystem::status(c.folder / names.front()).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    EXPECT_FALSE(std::filesystem::exists("relative"));
}

TEST_F(TokenExportsTest, TwoThreadsUseTheTokenAtOnce)
{
    // A key pair and its certificate to install while a second key pair is made.
    const X509ReqPtr request = decodeRequest(generateCsr(SoftHsmToken::userPin).first);
    ASSERT_TRUE(request);
    const talvor::sign::EvpPkeyPtr caKey = testsupport::makeRsaKey(1024);
    const talvor::sign::X509Ptr root = testsupport::makeRoot(caKey.get());
    const std::string issued = testsupport::toBase64(
        testsupport::makeEndEntity(X509_REQ_get0_pubkey(request.get()), root.get(), caKey.get()).get());

    const auto generate = library.get<decltype(generate_csr)>("generate_csr");
    const auto install = library.get<decltype(install_certificate)>("install_certificate");
    const auto release = library.get<decltype(free_string)>("free_string");
    std::string second;
    bool installed = false;
    {
        const testsupport::CapturedOutput quiet(stdout);
        std::latch start(2);
        std::thread maker([&] {
            start.arrive_and_wait();
            char* text = generate(SoftHsmToken::userPin);
            second = text;
            release(text);
        });
        std::thread installer([&] {
            start.arrive_and_wait();
            installed = install(issued.c_str(), SoftHsmToken::userPin);
        });
        maker.join();
        installer.join();
    }
    ASSERT_FALSE(second.empty());
    EXPECT_TRUE(decodeRequest(second));
    EXPECT_TRUE(installed);
    EXPECT_EQ(countObjects("Private Key"), 2);
    EXPECT_EQ(countObjects("Certificate"), 1);
    EXPECT_FALSE(token.moduleLoaded());
}

TEST_F(TokenExportsTest, TextThatIsNoCertificateLeavesTheModuleAlone)
{
    const auto [installed, output] = installCertificate("not a certificate", SoftHsmToken::userPin);
    EXPECT_FALSE(installed);
    EXPECT_EQ(output, "InstallA3Service\n");
    EXPECT_FALSE(token.moduleLoaded());
}

TEST_F(TokenExportsTest, DefaultModuleReachesTheUsersTokenThroughTheMachinesSetUp)
{
    // Nothing configured: the machine's own PKCS#11 set-up, which also lists
    // the token's free uninitialised slot after it.
    unsetenv("VARENTIS_PKCS11_MODULE");
    const std::string proxy = talvor::sign::settings::pkcs11ModulePath();
    const auto proxyTool = [&](const std::string& arguments) {
        return testsupport::runCommand("pkcs11-tool --module " + proxy + " --token-label varentis --login --pin " +
                                       SoftHsmToken::userPin + " " + arguments);
    };

    // Two key pairs in quick succession, both under the service's one label.
    const auto [first, output] = generateCsr(SoftHsmToken::userPin);
    ASSERT_FALSE(first.empty()) << output;
    EXPECT_NE(output.find("Provider repository path:" + proxy + "\n"), std::string::npos) << output;
    const std::string second = generateCsr(SoftHsmToken::userPin).first;
    ASSERT_FALSE(second.empty());

    const talvor::sign::EvpPkeyPtr caKey = testsupport::makeRsaKey(1024);
    const talvor::sign::X509Ptr root = testsupport::makeRoot(caKey.get());
    const auto issue = [&](const std::string& request, const std::string& commonName) {
        const X509ReqPtr parsed = decodeRequest(request);
        testsupport::CertificateOptions options;
        options.subject = {{"CN", commonName}};
        return testsupport::makeEndEntity(X509_REQ_get0_pubkey(parsed.get()), root.get(), caKey.get(), options);
    };
    const talvor::sign::X509Ptr maria = issue(first, "MARIA SOUZA");
    const talvor::sign::X509Ptr joao = issue(second, "JOAO SILVA");
    EXPECT_TRUE(installCertificate(testsupport::toBase64(maria.get()), SoftHsmToken::userPin).first);
    EXPECT_TRUE(installCertificate(testsupport::toPem(joao.get()), SoftHsmToken::userPin).first);

    // Each certificate carries its own key's identifier.
    std::map<std::string, std::set<std::string>> idsByKind;
    std::string mariaId;
    for (const testsupport::ListedObject& object : testsupport::parseObjects(proxyTool("--list-objects"))) {
        idsByKind[object.kind].insert(object.id);
        if (object.kind == "Certificate" && object.label.rfind("MARIA SOUZA", 0) == 0)
            mariaId = object.id;
    }
    EXPECT_EQ(idsByKind["Private Key"].size(), 2u);
    EXPECT_EQ(idsByKind["Certificate"], idsByKind["Private Key"]);
    ASSERT_FALSE(mariaId.empty());

    // A tool that pairs certificate and key by identifier signs with MARIA's key.
    EXPECT_TRUE(signsWith(proxyTool, mariaId, X509_get0_pubkey(maria.get())));
    EXPECT_FALSE(signsWith(proxyTool, mariaId, X509_get0_pubkey(joao.get())));
}

} // namespace
