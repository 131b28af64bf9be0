#include <string>

#include <gtest/gtest.h>

#include "support/SoftHsmToken.h"
#include "support/TempDir.h"

namespace {

using testsupport::TempDir;

// An outside program loads the library, has it build a request (key
// generation, digests, PEM), unloads it, and then uses OpenSSL itself.
TEST(OpenSslHost, TheHostsOpenSslWorksAfterTheLibraryIsUnloaded)
{
    TempDir dir;
    const std::string output = testsupport::runCommand(std::string(VARENTIS_LIBRARY_HOST_PATH) + " " +
                                                       VARENTIS_LIBRARY_PATH + " " + (dir / "certificado_1.pfx").string());
    EXPECT_NE(output.find("host OpenSSL works"), std::string::npos) << output;
}

// Without the legacy provider only the PKCS#12 step, the one that needs its
// algorithms, fails; key generation and everything else go on.
TEST(OpenSslHost, WithoutTheLegacyProviderOnlyThePkcs12StepFails)
{
    TempDir modules; // an empty provider folder
    TempDir dir;
    const std::string environment = "OPENSSL_MODULES=" + modules.path().string() + " ";
    try {
        testsupport::runCommand(environment + VARENTIS_KEY_READER_PATH + " pkcs12");
        ADD_FAILURE() << "a PKCS#12 was written without the legacy provider";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Error - Serializing - The OpenSSL legacy provider is not available"),
                  std::string::npos)
            << e.what();
    }
    const std::string output = testsupport::runCommand(environment + VARENTIS_LIBRARY_HOST_PATH + " " +
                                                       VARENTIS_LIBRARY_PATH + " " + (dir / "certificado_1.pfx").string());
    EXPECT_NE(output.find("host OpenSSL works"), std::string::npos) << output;
}

} // namespace
