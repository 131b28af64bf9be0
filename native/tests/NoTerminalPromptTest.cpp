#include <chrono>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include "core/OpenSsl.h"
#include "repository/FileRepository.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

using namespace talvor::sign;
using testsupport::TempDir;

// Encrypted PEM blocks make OpenSSL's readers ask for a pass phrase on the
// controlling terminal unless the caller answers for it. The readers run in a
// process whose terminal is a pseudo-terminal nobody types into: each must
// fail at once instead of waiting there.
TEST(NoTerminalPrompt, EncryptedBlocksFailAtOnceUnderATerminal)
{
    TempDir dir;
    FileRepository source;
    source.generateKeyPair(u"chave", 1024);
    std::ostringstream keyFile;
    source.savePem(u"senha1234", keyFile);
    const std::string text = keyFile.str();
    const size_t second = text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----");
    testsupport::writeFile(dir / "swapped.pfx", text.substr(second) + text.substr(0, second));

    // A certificate text whose PEM block announces encryption.
    std::string certificate = testsupport::toPem(testsupport::makeRoot(testsupport::sharedRsaKey()).get());
    certificate.insert(certificate.find('\n') + 1,
                       "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\n");
    testsupport::writeFile(dir / "encrypted.pem", certificate);

    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* failure;
    } cases[] = {
        {"key file with its blocks swapped",
         {VARENTIS_KEY_READER_PATH, "key-file", (dir / "swapped.pfx").string(), "senha1234"},
         "(PEM_read_bio_PUBKEY)"},
        {"certificate with an encryption header",
         {VARENTIS_KEY_READER_PATH, "certificate", (dir / "encrypted.pem").string()},
         "attempt to decode a value not in base64 char set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::ChildResult run = testsupport::runUnderTerminal(c.arguments, std::chrono::seconds(30));
        ASSERT_TRUE(run.finished) << "still waiting on its terminal:\n" << run.output;
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find(c.failure), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("pass phrase"), std::string::npos) << run.output;
    }
}

} // namespace
