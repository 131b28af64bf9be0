#include "RequestComparison.h"

#include <sstream>
#include <string>
#include <vector>

#include <openssl/pem.h>

#include "SideBySide.h"
#include "core/Base64.h"
#include "core/KeyPairInfo.h"
#include "core/OpenSsl.h"
#include "repository/FileRepository.h"
#include "services/GenerateCsrA1Service.h"
#include "services/KeyFileStorage.h"
#include "support/TestPki.h"

using namespace talvor::sign;
namespace fs = std::filesystem;

namespace {

constexpr int preparedKeyCount = 8;

// A file store whose "new" key pair is the prepared key it was given.
class PreparedKeyStore : public FileRepository {
public:
    explicit PreparedKeyStore(EVP_PKEY* key) : key_(key) {}

    KeyPairInfo generateKeyPair(const std::u16string& keyLabel, int32_t) override
    {
        FileRepositoryImpl& store = *impl();
        EVP_PKEY_up_ref(key_);
        store.key = sharePkey(EvpPkeyPtr(key_));
        store.keyLabel = keyLabel;
        store.state = FileStoreState::KeyOnly;
        const RsaPublicKeyBytes publicKey = publicKeyBytes(key_);
        return KeyPairInfo{publicKey.modulus, publicKey.publicExponent, {}, store.key};
    }

private:
    EVP_PKEY* key_;
};

// The request service's steps after key generation: request, terms
// signature, the request's PEM and the key file.
void libraryRequest(EVP_PKEY* key, const std::string& terms, const fs::path& keyFilePath)
{
    PreparedKeyStore store(key);
    store.login(u"senha123");
    const CsrWithSignature result =
        store.generateCsr(terms, u"certificadotalvor", u"BR", u"SP", u"location", u"Talvor", u"ou", u"cn", 2048);
    if (csrToPem(result.request.get()).empty() || result.signature.empty())
        throw std::runtime_error("the library made no request");
    std::ostringstream keyFile(std::ios::out | std::ios::binary);
    store.savePem(u"senha123", keyFile);
    replaceKeyFile(keyFilePath.string(), keyFile.view());
}

} // namespace

void compareRequests(std::ostream& out, const fs::path& workFolder, int rounds)
{
    if (rounds <= 0)
        return;
    const fs::path folder = workFolder / "request";
    fs::create_directories(folder);
    // The keys, and the same keys as unencrypted PEM files for the command.
    std::vector<EvpPkeyPtr> keys;
    std::vector<std::string> keyFiles;
    for (int n = 0; n < preparedKeyCount; ++n) {
        keys.push_back(testsupport::makeRsaKey(2048));
        keyFiles.push_back((folder / ("prepared-" + std::to_string(n) + ".pem")).string());
        const BioPtr file(BIO_new_file(keyFiles.back().c_str(), "w"));
        if (!file || PEM_write_bio_PrivateKey(file.get(), keys.back().get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
            throw std::runtime_error("cannot write " + keyFiles.back());
    }
    const std::string terms = encodeBase64(Bytes(4096, 'x'));

    size_t turn = 0;
    const Comparison comparison = compareInTurns(
        rounds, [&] { ++turn; },
        [&] {
            return timedCall([&] { libraryRequest(keys[turn % keys.size()].get(), terms, folder / "key.pem"); });
        },
        [&] {
            return timedProcess({"openssl", "req", "-new", "-key", keyFiles[turn % keyFiles.size()], "-sha256", "-subj",
                                 "/C=BR/ST=SP/L=location/O=Talvor/OU=ou/CN=cn", "-passout", "pass:senha123",
                                 "-keyout", (folder / "cmd-key.pem").string(), "-out",
                                 (folder / "cmd-req.pem").string()},
                                {}, folder / "openssl.log");
        });
    out << "\nRequest, terms signature and key file from " << preparedKeyCount
        << " pre-generated keys (key generation left out): the library's steps in this process against the whole "
           "openssl req process; "
        << rounds << " runs each, in turns; median (min-max):\n";
    printComparison(out, "request", "library", "openssl req", comparison);
}
