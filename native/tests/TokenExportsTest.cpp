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

#include <dlfcn.h>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/x509.h>

#include "core/Base64.h"
#include "core/Digest.h"
#include "core/OpenSsl.h"
#include "core/Settings.h"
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

// The day log's folder, made before the library loads and opens its log there.
struct DayLogFolder {
    testsupport::TempDir roaming;
    testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", roaming.path().string()};
    std::filesystem::path folder = roaming / "varentisco" / "quillon_desktop";
    bool made = std::filesystem::create_directories(folder);

    std::string text() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().ends_with("_varentis_log.txt"))
                return testsupport::readFile(entry.path());
        return {};
    }
};

class TokenExportsTest : public ::testing::Test {
protected:
    SoftHsmToken token;
    DayLogFolder dayLog;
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

// A request that fails says why on the console and in the day log, and
// never shows the PIN.
TEST_F(TokenExportsTest, RequestFailuresSayWhy)
{
    const struct {
        const char* pin;
        std::string module;
        std::string cause;
    } cases[] = {
        {"735519", token.modulePath(), "Error - Login repository - CKR_PIN_INCORRECT"},
        {"48\xC3\xA7", token.modulePath(), "bad conversion"},
        {SoftHsmToken::userPin, "/nonexistent/module.so", "Module not loaded"},
    };
    std::string logged;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        const testsupport::ScopedEnvironment module("VARENTIS_PKCS11_MODULE", c.module);
        const auto [request, output] = generateCsr(c.pin);
        EXPECT_EQ(request, "");
        EXPECT_EQ(output, "generateCsrA3\nProvider repository path:" + c.module + "\nRequest failed: " + c.cause + "\n");
        logged += "Request failed: " + c.cause + "\r\n";
    }
    EXPECT_EQ(dayLog.text(), logged);
    EXPECT_EQ(countObjects("Public Key"), 0);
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

    const auto [wrongPin, wrongPinOutput] = installCertificate(testsupport::toPem(root.get()), "735519");
    EXPECT_FALSE(wrongPin);
    EXPECT_EQ(wrongPinOutput, "InstallA3Service\nInstallation failed: Error - Login repository - CKR_PIN_INCORRECT\n");
    EXPECT_EQ(dayLog.text(), "Installation failed: Error - Login repository - CKR_PIN_INCORRECT\r\n");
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
    // The failure is said in one line, whatever line breaks the text held.
    const auto [installed, output] = installCertificate("not a\ncertificate", SoftHsmToken::userPin);
    EXPECT_FALSE(installed);
    EXPECT_EQ(output, "InstallA3Service\nInstallation failed: Base64 passado [not a certificate] n\xEF\xBF\xBDo "
                      "\xEF\xBF\xBD v\xEF\xBF\xBDlido\n");
    EXPECT_FALSE(token.moduleLoaded());
}

// A module that an earlier call left initialised, because its C_Finalize
// failed or its C_Initialize failed after initialising, does not stop the
// next call, and is unloaded once that call has finalised it.
TEST_F(TokenExportsTest, LaterCallWorksAfterAModuleLeftInitialised)
{
    const struct {
        const char* failingInitialize;
        const char* failingFinalize;
        std::string firstFailure; // empty: the first call succeeds
    } cases[] = {
        {"0", "1", ""},
        {"1", "0", "Error - Initialization - CKR_GENERAL_ERROR"},
        {"1", "1", "Error - Initialization - CKR_GENERAL_ERROR"},
    };
    const testsupport::ScopedEnvironment wrapped("VARENTIS_WRAPPED_MODULE", token.modulePath());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("initialize ") + c.failingInitialize + ", finalize " + c.failingFinalize);
        const testsupport::ScopedEnvironment failingInitialize("VARENTIS_WRAPPED_FAILING_INITIALIZE",
                                                               c.failingInitialize);
        const testsupport::ScopedEnvironment failingFinalize("VARENTIS_WRAPPED_FAILING_FINALIZE", c.failingFinalize);
        // A copy of the module for each case: loaded afresh, with its own counts.
        const testsupport::TempDir folder;
        const auto module = folder / "wrapped.so";
        std::filesystem::copy_file(VARENTIS_WRAPPED_MODULE_PATH, module);
        const testsupport::ScopedEnvironment setting("VARENTIS_PKCS11_MODULE", module.string());

        const auto [first, output] = generateCsr(SoftHsmToken::userPin);
        if (c.firstFailure.empty())
            EXPECT_TRUE(decodeRequest(first)) << output;
        else
            EXPECT_NE(output.find("Request failed: " + c.firstFailure + "\n"), std::string::npos) << output;
        const auto [second, secondOutput] = generateCsr(SoftHsmToken::userPin);
        EXPECT_TRUE(decodeRequest(second)) << secondOutput;

        void* loaded = dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(loaded, nullptr);
        if (loaded != nullptr)
            dlclose(loaded);
    }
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
