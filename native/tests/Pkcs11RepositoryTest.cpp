#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <boost/numeric/conversion/cast.hpp>
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include "certificate/DigitalCertificate.h"
#include "core/KeyPairInfo.h"
#include "core/SignExceptions.h"
#include "core/TextConversion.h"
#include "pkcs11/HardwareException.h"
#include "pkcs11/PKCS11Repository.h"
#include "support/ScopedEnvironment.h"
#include "support/SoftHsmToken.h"
#include "support/TestPki.h"

namespace {

using namespace talvor::sign;
using testsupport::ListedObject;
using testsupport::listedId;
using testsupport::SoftHsmToken;

constexpr int keyBits = 1024;
const std::u16string pin = u"4821";

std::string failureText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

// The identifier other PKCS#11 tools give an RSA key: SHA-1 of its modulus.
Bytes sha1Of(const Bytes& modulus)
{
    Bytes hash(SHA_DIGEST_LENGTH);
    SHA1(modulus.data(), modulus.size(), hash.data());
    return hash;
}

// Whether `signature` is key's SHA-256 RSA signature over `data`, as OpenSSL checks it.
bool verifiesSha256(EVP_PKEY* key, const Bytes& signature, const Bytes& data)
{
    const EvpMdCtxPtr context(EVP_MD_CTX_new());
    return EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

// A session of the test's own on the token the store has loaded, for objects
// the store itself never makes.
void withOwnSession(const SoftHsmToken& token, const std::function<void(CK_FUNCTION_LIST&, CK_SESSION_HANDLE)>& action)
{
    void* module = dlopen(token.modulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    CK_FUNCTION_LIST_PTR cryptoki = nullptr;
    reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))(&cryptoki);
    CK_SLOT_ID slots[4] = {};
    CK_ULONG count = 4;
    ASSERT_EQ(cryptoki->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(cryptoki->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
              CKR_OK);
    action(*cryptoki, session);
    cryptoki->C_CloseSession(session);
    dlclose(module);
}

// The function list of the token's loaded module, whose entries a test
// replaces so that the real module answers one call differently, as a token
// whose connection drops for a moment does. Every entry is put back when it goes.
class PatchedFunctionList {
public:
    explicit PatchedFunctionList(const SoftHsmToken& token)
        : module_(dlopen(token.modulePath().c_str(), RTLD_NOW | RTLD_NOLOAD))
    {
        if (module_ == nullptr)
            throw std::runtime_error("the token module is not loaded");
        reinterpret_cast<CK_C_GetFunctionList>(dlsym(module_, "C_GetFunctionList"))(&list_);
        saved_ = *list_;
    }
    ~PatchedFunctionList()
    {
        *list_ = saved_;
        dlclose(module_);
    }
    PatchedFunctionList(const PatchedFunctionList&) = delete;
    PatchedFunctionList& operator=(const PatchedFunctionList&) = delete;

    CK_FUNCTION_LIST& list() { return *list_; }

private:
    void* module_;
    CK_FUNCTION_LIST_PTR list_ = nullptr;
    CK_FUNCTION_LIST saved_{};
};

bool asksFor(CK_ATTRIBUTE_PTR pattern, CK_ULONG count, CK_ATTRIBUTE_TYPE type)
{
    return std::any_of(pattern, pattern + count, [&](const CK_ATTRIBUTE& a) { return a.type == type; });
}

// While it lives, the searches that the token's loaded module starts with a
// pattern naming `marked` fail halfway: the module answers C_FindObjects and
// goes on with the search, but the caller is told CKR_DEVICE_ERROR.
class HalfwayFailingSearches {
public:
    HalfwayFailingSearches(const SoftHsmToken& token, CK_ATTRIBUTE_TYPE marked, int failures) : patched_(token)
    {
        marked_ = marked;
        failures_ = failures;
        realInit_ = std::exchange(patched_.list().C_FindObjectsInit, &init);
        realFind_ = std::exchange(patched_.list().C_FindObjects, &find);
    }

private:
    static CK_RV init(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR pattern, CK_ULONG count)
    {
        failing_ = asksFor(pattern, count, marked_);
        return realInit_(session, pattern, count);
    }
    static CK_RV find(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG limit, CK_ULONG_PTR count)
    {
        const CK_RV result = realFind_(session, objects, limit, count);
        if (result != CKR_OK || !failing_ || failures_ == 0)
            return result;
        --failures_;
        return CKR_DEVICE_ERROR;
    }

    PatchedFunctionList patched_;
    static inline CK_C_FindObjectsInit realInit_ = nullptr;
    static inline CK_C_FindObjects realFind_ = nullptr;
    static inline CK_ATTRIBUTE_TYPE marked_ = 0;
    static inline int failures_ = 0;
    static inline bool failing_ = false;
};

// While it lives, the `call`th time the token's loaded module is asked for a
// certificate's value (CKA_VALUE) it answers CKR_DEVICE_ERROR instead, once.
class FailingValueRead {
public:
    FailingValueRead(const SoftHsmToken& token, int call) : patched_(token)
    {
        countdown_ = call;
        realGet_ = std::exchange(patched_.list().C_GetAttributeValue, &get);
    }

private:
    static CK_RV get(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR query, CK_ULONG count)
    {
        if (asksFor(query, count, CKA_VALUE) && countdown_ > 0 && --countdown_ == 0)
            return CKR_DEVICE_ERROR;
        return realGet_(session, object, query, count);
    }

    PatchedFunctionList patched_;
    static inline CK_C_GetAttributeValue realGet_ = nullptr;
    static inline int countdown_ = 0;
};

// A CA and end-entity certificates issued by it, for keys on or off the token.
struct Issuer {
    EvpPkeyPtr key = testsupport::makeRsaKey(keyBits);
    X509Ptr root = testsupport::makeRoot(key.get());

    DigitalCertificate issue(const KeyPairInfo& pair, const std::string& commonName = "MARIA SOUZA") const
    {
        const EvpPkeyPtr publicKey = toPublicKey({pair.modulus, pair.publicExponent, {}});
        return issue(publicKey.get(), commonName);
    }

    DigitalCertificate issue(EVP_PKEY* subjectKey, const std::string& commonName) const
    {
        testsupport::CertificateOptions options;
        options.subject = {{"CN", commonName}};
        return DigitalCertificate(testsupport::makeEndEntity(subjectKey, root.get(), key.get(), options));
    }

    DigitalCertificate rootCertificate() const { return DigitalCertificate(testsupport::duplicate(root.get())); }
};

TEST(HardwareException, NamesReturnValuesAndOperations)
{
    const struct {
        std::uint32_t code;
        const char* operation;
        const char* text;
    } cases[] = {
        {0x100, "", "CKR_USER_ALREADY_LOGGED_IN"},
        {0x0E0, "", "(224)"},
        {0x050, "", "(80)"},
        {0x191, "", "(401)"},
        {0x0A0, "", "CKR_PIN_INCORRECT"},
        {0x0B3, "findObjects", "CKR_SESSION_HANDLE_INVALID (findObjects)"},
        {0x031, "makeKeyPair", "CKR_DEVICE_MEMORY (makeKeyPair)"},
        {0x190, nullptr, "CKR_CRYPTOKI_NOT_INITIALIZED"},
    };
    for (const auto& c : cases) {
        const HardwareException failure(c.code, c.operation);
        EXPECT_STREQ(HardwareException(failure).what(), c.text) << c.code;
        EXPECT_EQ(dynamic_cast<const SignBaseException*>(static_cast<const std::exception*>(&failure)), nullptr);
    }
}

TEST(DigestInfo, StandardEncodingOfTheDigestAsGiven)
{
    const Bytes digest(32, 0xAB);
    const Bytes encoded = digestInfo("SHA256", digest);
    const Bytes prefix = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                          0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    ASSERT_EQ(encoded.size(), prefix.size() + digest.size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), encoded.begin()));
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), encoded.begin() + 19));
    // Not hashed and not checked against the hash's size.
    EXPECT_EQ(digestInfo("SHA256", Bytes(20, 1)).size(), 19u + 20);
    EXPECT_EQ(failureText([] { digestInfo("NOHASH", Bytes(32)); }), "Error - Signing - Invalid option for hash");
}

TEST(Pkcs11Module, UnloadableModuleIsNotCached)
{
    const SoftHsmToken token;
    const testsupport::TempDir folder;
    const auto path = folder / "module.so";
    const std::u16string widePath = widenBytes(path.string());
    EXPECT_EQ(failureText([&] { PKCS11Repository store(widePath); }), "Module not loaded");
    // The same path is tried again once a module is there.
    std::filesystem::copy_file(SoftHsmToken::installedModule, path);
    PKCS11Repository store(widePath);
    EXPECT_NO_THROW(store.login(pin));
    store.close();
}

TEST(Pkcs11Module, TokensThatCannotHoldKeysAreNotTaken)
{
    // Only the software token's free, uninitialised slot is there.
    const SoftHsmToken noToken(std::vector<std::string>{});
    // The trust module's one token is initialised but read-only.
    const std::u16string trustModule = widenBytes(P11KIT_MODULE_FOLDER "/p11-kit-trust.so");
    for (const std::u16string& module : {noToken.widePath(), trustModule})
        EXPECT_EQ(failureText([&] { PKCS11Repository store(module); }), "Error - Initialization - No Slots Found");
}

TEST(Pkcs11Module, SessionOnTheLastTokenAndModuleLifetime)
{
    const SoftHsmToken token({"first", "second"});
    {
        PKCS11Repository store(token.widePath());
        store.login(pin);
        store.generateKeyPair(u"on-second", keyBits);
        // Released without closing: the module stays loaded for the next store.
    }
    EXPECT_TRUE(token.moduleLoaded());
    // The module lists its tokens in an order of its own; the key is on the one listed last.
    const std::string slots = testsupport::runCommand(std::string("pkcs11-tool --module ") +
                                                      SoftHsmToken::installedModule + " --list-token-slots");
    const bool secondIsLast = slots.rfind("token label        : second") > slots.rfind("token label        : first");
    EXPECT_EQ(token.listObjects("first").size(), secondIsLast ? 0u : 2u);
    EXPECT_EQ(token.listObjects("second").size(), secondIsLast ? 2u : 0u);

    PKCS11Repository store(token.widePath());
    // A second store beside a live one fails without ending the live one's library.
    EXPECT_EQ(failureText([&] { PKCS11Repository other(token.widePath()); }), "Error - Initialization - (401)");
    const std::unique_ptr<RootRepository> copy = store.clone();
    copy->login(pin);
    copy->login(pin); // already logged in counts as success
    store.close();
    EXPECT_FALSE(token.moduleLoaded());
    // No call reaches the unloaded module, from any handle.
    EXPECT_EQ(failureText([&] { copy->login(pin); }), "Error - Login repository - CKR_CRYPTOKI_NOT_INITIALIZED");
    EXPECT_NO_THROW(copy->close());

    // A store on the same path loads the module afresh and works like the first.
    PKCS11Repository again(token.widePath());
    again.login(pin);
    int certificates = 0;
    again.enumerate(flags::everything, [&](const DigitalCertificate&) {
        ++certificates;
        return RootRepository::Then::Continue;
    });
    EXPECT_EQ(certificates, 0);
    again.close();
}

class PKCS11RepositoryTest : public ::testing::Test {
protected:
    SoftHsmToken token;
    PKCS11Repository store{token.widePath()};

    void SetUp() override { store.login(pin); }
    void TearDown() override { store.close(); }
};

TEST(PKCS11RepositoryLogin, Failures)
{
    const SoftHsmToken token;
    PKCS11Repository store(token.widePath());
    EXPECT_EQ(failureText([&] { store.login(u"0000"); }), "Error - Login repository - CKR_PIN_INCORRECT");
    // Only values up to 255 narrow: the byte-widened 0xE7 does not, and it is not wrapped.
    EXPECT_THROW(store.login(widenBytes("48\xE7" "1")), std::range_error);
    EXPECT_EQ(failureText([&] { store.login(widenBytes("\xE7")); }), "bad conversion");
    store.close();
}

TEST_F(PKCS11RepositoryTest, GeneratedKeyPairSignsAndDecrypts)
{
    const KeyPairInfo pair = store.generateKeyPair(u"chave", keyBits);
    EXPECT_EQ(pair.modulus.size(), keyBits / 8u);
    EXPECT_EQ(pair.publicExponent, (Bytes{0x01, 0x00, 0x01}));
    EXPECT_EQ(pair.keyId, sha1Of(pair.modulus));

    // The token's own view: both halves under the label and the identifier.
    const auto objects = token.listObjects();
    ASSERT_EQ(objects.size(), 2u);
    for (const ListedObject& object : objects) {
        EXPECT_EQ(object.label, "chave");
        EXPECT_EQ(object.id, listedId(pair.keyId));
    }

    const RsaPublicKeyBytes publicKey{pair.modulus, pair.publicExponent, {}};
    const Bytes digest(32, 0x5A);
    const Bytes signature = store.signDigestWithKey("SHA256", digest, pair.privateKey);
    EXPECT_TRUE(verifyRsaSignature(publicKey, signature, "SHA256", digest));
    // Without a hash name the bytes are signed as they are.
    const Bytes raw = store.signDigestWithKey("", digest, pair.privateKey);
    EXPECT_TRUE(verifyRsaSignature(publicKey, raw, "", digest));
    // Data go through the software digest first.
    const Bytes data = {'t', 'e', 'r', 'm', 'o', 's'};
    const Bytes dataSignature = store.signWithKey(data, pair.privateKey, "SHA256");
    const EvpPkeyPtr key = toPublicKey(publicKey);
    EXPECT_TRUE(verifiesSha256(key.get(), dataSignature, data));

    // Encrypted in software with the public key, decrypted on the token.
    const EvpPkeyCtxPtr encryption(EVP_PKEY_CTX_new(key.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_encrypt_init(encryption.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(encryption.get(), RSA_PKCS1_PADDING), 1);
    Bytes secret(static_cast<size_t>(EVP_PKEY_get_size(key.get())));
    size_t length = secret.size();
    ASSERT_EQ(EVP_PKEY_encrypt(encryption.get(), secret.data(), &length, data.data(), data.size()), 1);
    secret.resize(length);
    EXPECT_EQ(store.decryptWithKey(secret, pair.privateKey), data);

    EXPECT_EQ(failureText([&] { store.decryptWithKey(Bytes(3, 1), pair.privateKey); }).rfind("Error - Decrypt - ", 0),
              0u);
    EXPECT_EQ(failureText([&] { store.signDigestWithKey("SHA256", digest, nullptr); }),
              "Error - Signing - CKR_KEY_HANDLE_INVALID (signInit)");
}

TEST_F(PKCS11RepositoryTest, KeyGenerationFailures)
{
    const std::string refused = failureText([&] { store.generateKeyPair(u"chave", 100); });
    EXPECT_EQ(refused.rfind("Error - Generation key fail - CKR_", 0), 0u) << refused;
    EXPECT_TRUE(refused.ends_with(" (makeKeyPair)")) << refused;
    EXPECT_EQ(failureText([&] { store.generateKeyPair(u"\u0100", keyBits); }),
              "Error - Generation key fail - bad conversion");
    EXPECT_TRUE(token.listObjects().empty());
}

TEST_F(PKCS11RepositoryTest, InstallationLabelsTheKeysOfAnEndEntityCertificate)
{
    const Issuer issuer;
    const KeyPairInfo pair = store.generateKeyPair(u"chave", keyBits);
    const DigitalCertificate certificate = issuer.issue(pair);
    const std::string label = certificateLabel(certificate);

    EXPECT_TRUE(store.installCertificate(certificate));
    auto objects = token.listObjects();
    ASSERT_EQ(objects.size(), 3u);
    for (const ListedObject& object : objects) {
        EXPECT_EQ(object.label, label) << object.kind;
        EXPECT_EQ(object.id, listedId(pair.keyId)) << object.kind;
    }

    // Already there: nothing changes.
    EXPECT_FALSE(store.installCertificate(certificate));
    EXPECT_EQ(token.listObjects().size(), 3u);

    // The token key answers for the certificate.
    const Bytes data = {1, 2, 3};
    const Bytes signature = store.sign(data, certificate, "SHA256");
    const EvpPkeyPtr key = toPublicKey({pair.modulus, pair.publicExponent, {}});
    EXPECT_TRUE(verifiesSha256(key.get(), signature, data));
}

TEST_F(PKCS11RepositoryTest, InstallationWithoutKeys)
{
    const Issuer issuer;
    const KeyPairInfo pair = store.generateKeyPair(u"chave", keyBits);
    const EvpPkeyPtr elsewhere = testsupport::makeRsaKey(keyBits);
    const DigitalCertificate foreign = issuer.issue(elsewhere.get(), "JOAO SILVA");

    // A CA and a certificate whose key is not on the token: stored with an
    // empty identifier, and no key is relabelled.
    EXPECT_TRUE(store.installCertificate(issuer.rootCertificate()));
    EXPECT_TRUE(store.installCertificate(foreign));
    for (const ListedObject& object : token.listObjects()) {
        if (object.kind == "Certificate")
            EXPECT_EQ(object.id, "") << object.label;
        else
            EXPECT_EQ(object.label, "chave");
    }

    EXPECT_EQ(failureText([&] { store.getPrivateKey(foreign); }),
              "Error - Signing - No Private Key found for this certificate");
    EXPECT_EQ(failureText([&] { store.getPrivateKey(issuer.issue(pair)); }),
              "Error - Signing - DigitalCertificate not found in this hardware");
}

TEST_F(PKCS11RepositoryTest, EnumerationAppliesTheKindFilter)
{
    const Issuer issuer;
    const EvpPkeyPtr elsewhere = testsupport::makeRsaKey(keyBits);
    const DigitalCertificate endEntity = issuer.issue(elsewhere.get(), "JOAO SILVA");
    store.installCertificate(issuer.rootCertificate());
    store.installCertificate(endEntity);

    const auto fingerprints = [&](uint32_t kinds) {
        std::vector<std::string> found;
        store.enumerate(kinds, [&](const DigitalCertificate& certificate) {
            found.push_back(certificate.sha1Fingerprint());
            return RootRepository::Then::Continue;
        });
        return found;
    };
    EXPECT_TRUE(fingerprints(0).empty());
    EXPECT_EQ(fingerprints(flags::ownEndEntity), std::vector<std::string>{endEntity.sha1Fingerprint()});
    EXPECT_EQ(fingerprints(flags::root), std::vector<std::string>{issuer.rootCertificate().sha1Fingerprint()});
    EXPECT_EQ(fingerprints(flags::everything).size(), 2u);

    // A failing callback ends the enumeration as a search failure.
    EXPECT_EQ(failureText([&] {
                  store.enumerate(flags::everything,
                                  [](const DigitalCertificate&) -> RootRepository::Then {
                                      throw std::runtime_error("stop");
                                  });
              }),
              "Error - Searching certificates - stop");
}

TEST_F(PKCS11RepositoryTest, KeyPairsMadeTogetherAreTheirOwnAndTheirPrivateHalvesStayOnTheToken)
{
    const KeyPairInfo first = store.generateKeyPair(u"chave", keyBits);
    const KeyPairInfo second = store.generateKeyPair(u"chave", keyBits);
    EXPECT_NE(first.keyId, second.keyId);
    EXPECT_EQ(second.keyId, sha1Of(second.modulus));

    // Private: not even listed before a login.
    const std::string anonymous = testsupport::runCommand(std::string("pkcs11-tool --module ") +
                                                          SoftHsmToken::installedModule +
                                                          " --token-label varentis --list-objects --type privkey");
    EXPECT_EQ(anonymous.find("Private Key Object"), std::string::npos) << anonymous;
    // Sensitive and not extractable, as the token reads them back.
    int keys = 0;
    for (const ListedObject& key : token.listObjects()) {
        if (key.kind != "Private Key")
            continue;
        ++keys;
        std::vector<std::string> access;
        std::istringstream words(key.access);
        for (std::string word; std::getline(words, word, ',');)
            access.push_back(word.substr(word.find_first_not_of(' ')));
        EXPECT_TRUE(std::find(access.begin(), access.end(), "sensitive") != access.end()) << key.access;
        EXPECT_TRUE(std::find(access.begin(), access.end(), "extractable") == access.end()) << key.access;
    }
    EXPECT_EQ(keys, 2);
}

TEST_F(PKCS11RepositoryTest, SearchThatFailsHalfwayLeavesTheSessionFreeForTheNext)
{
    const Issuer issuer;
    const KeyPairInfo pair = store.generateKeyPair(u"chave", keyBits);
    const DigitalCertificate certificate = issuer.issue(pair);
    ASSERT_TRUE(store.installCertificate(certificate));
    const auto certificates = [&] {
        int found = 0;
        store.enumerate(flags::everything, [&](const DigitalCertificate&) {
            ++found;
            return RootRepository::Then::Continue;
        });
        return found;
    };

    {
        const HalfwayFailingSearches failing(token, CKA_CLASS, 1);
        EXPECT_EQ(failureText(certificates), "Error - Searching certificates - CKR_DEVICE_ERROR (findObjects)");
        EXPECT_EQ(certificates(), 1);
    }
    {
        // The token's search for the key by its numbers fails every time;
        // the search by signing after it still finds the key.
        const HalfwayFailingSearches failing(token, CKA_MODULUS, 1000);
        const Bytes data = {1, 2, 3};
        const Bytes signature = store.sign(data, certificate, "SHA256");
        const EvpPkeyPtr key = toPublicKey({pair.modulus, pair.publicExponent, {}});
        EXPECT_TRUE(verifiesSha256(key.get(), signature, data));
    }
}

TEST_F(PKCS11RepositoryTest, TokenErrorWhileReadingAStoredCertificateFailsTheInstallation)
{
    const Issuer issuer;
    const KeyPairInfo pair = store.generateKeyPair(u"chave", keyBits);
    const DigitalCertificate certificate = issuer.issue(pair);
    ASSERT_TRUE(store.installCertificate(certificate));
    const auto before = token.listObjects();

    // The stored certificate may be the one being installed: whichever read
    // of its value fails, nothing is created and no label changes.
    const struct {
        int call;
        const char* read;
    } cases[] = {{1, "its length"}, {2, "the value"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        const FailingValueRead failing(token, c.call);
        EXPECT_EQ(failureText([&] { store.installCertificate(certificate); }),
                  "Error - Adding certificate - Error - Searching certificates - CKR_DEVICE_ERROR (getAttributeValue)");
        const auto after = token.listObjects();
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ(after[i].label, before[i].label) << after[i].kind;
    }
    // Once the token answers again, the copy is found.
    EXPECT_FALSE(store.installCertificate(certificate));
    EXPECT_EQ(token.listObjects().size(), before.size());
}

TEST(PKCS11RepositoryOtherObjects, KeysOfOtherKindsAndUnreadableCertificatesAreLeftAlone)
{
    const SoftHsmToken token;
    const auto ecKey = [&](const std::string& label) {
        token.pkcs11Tool("--keypairgen --key-type EC:prime256v1 --label " + label);
    };
    // Keys of another kind made before and after ours, whatever order the
    // token lists them in. A store sees what other programs wrote only once
    // it opens the token.
    ecKey("ec-before");
    KeyPairInfo pair;
    {
        PKCS11Repository maker(token.widePath());
        maker.login(pin);
        pair = maker.generateKeyPair(u"chave", keyBits);
        maker.close();
    }
    ecKey("ec-after");
    PKCS11Repository store(token.widePath());
    store.login(pin);
    // A certificate object whose value is no certificate.
    withOwnSession(token, [](CK_FUNCTION_LIST& cryptoki, CK_SESSION_HANDLE session) {
        CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE type = CKC_X_509;
        CK_BBOOL yes = CK_TRUE;
        unsigned char junk[] = {0x30, 0x03, 0x02, 0x01};
        CK_ATTRIBUTE object[] = {
            {CKA_CLASS, &certificateClass, sizeof certificateClass},
            {CKA_CERTIFICATE_TYPE, &type, sizeof type},
            {CKA_TOKEN, &yes, sizeof yes},
            {CKA_SUBJECT, junk, sizeof junk},
            {CKA_VALUE, junk, sizeof junk},
        };
        CK_OBJECT_HANDLE created = 0;
        ASSERT_EQ(cryptoki.C_CreateObject(session, object, 5, &created), CKR_OK);
    });

    const Issuer issuer;
    const DigitalCertificate issued = issuer.issue(pair);
    const EvpPkeyPtr elsewhere = testsupport::makeRsaKey(keyBits);
    const DigitalCertificate foreign = issuer.issue(elsewhere.get(), "JOAO SILVA");
    EXPECT_TRUE(store.installCertificate(issued));
    // No key of ours: the search by signature passes over the other kinds.
    EXPECT_TRUE(store.installCertificate(foreign));
    EXPECT_FALSE(store.installCertificate(issued));

    const std::string label = certificateLabel(issued);
    // The other kinds keep their labels; our two keys and certificate share one label and identifier.
    int otherKind = 0;
    int ours = 0;
    for (const ListedObject& object : token.listObjects()) {
        if (object.label.rfind("ec-", 0) == 0) {
            ++otherKind;
        } else if (object.label == label) {
            ++ours;
            EXPECT_EQ(object.id, listedId(pair.keyId)) << object.kind;
        }
    }
    EXPECT_EQ(otherKind, 4);
    EXPECT_EQ(ours, 3);

    const Bytes data = {7, 8, 9};
    const Bytes signature = store.sign(data, issued, "SHA256");
    const EvpPkeyPtr key = toPublicKey({pair.modulus, pair.publicExponent, {}});
    EXPECT_TRUE(verifiesSha256(key.get(), signature, data));
    store.close();
}

TEST_F(PKCS11RepositoryTest, SigningSearchFindsAKeyTheTokenStoresWithOtherNumbers)
{
    // A private key whose public exponent the token keeps with a leading zero
    // byte, so that the token's own search by modulus and exponent misses it.
    const EvpPkeyPtr key = testsupport::makeRsaKey(keyBits);
    const Bytes modulus = testsupport::rsaNumber(key.get(), OSSL_PKEY_PARAM_RSA_N);
    const Bytes paddedExponent = {0x00, 0x01, 0x00, 0x01};
    const Bytes privateExponent = testsupport::rsaNumber(key.get(), OSSL_PKEY_PARAM_RSA_D);
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    CK_KEY_TYPE keyType = CKK_RSA;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE object[] = {
        {CKA_CLASS, &privateClass, sizeof privateClass},
        {CKA_KEY_TYPE, &keyType, sizeof keyType},
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_PRIVATE, &yes, sizeof yes},
        {CKA_SIGN, &yes, sizeof yes},
        {CKA_MODULUS, const_cast<unsigned char*>(modulus.data()), modulus.size()},
        {CKA_PUBLIC_EXPONENT, const_cast<unsigned char*>(paddedExponent.data()), paddedExponent.size()},
        {CKA_PRIVATE_EXPONENT, const_cast<unsigned char*>(privateExponent.data()), privateExponent.size()},
    };
    withOwnSession(token, [&](CK_FUNCTION_LIST& cryptoki, CK_SESSION_HANDLE session) {
        CK_OBJECT_HANDLE imported = 0;
        ASSERT_EQ(cryptoki.C_CreateObject(session, object, 8, &imported), CKR_OK);
    });

    const Issuer issuer;
    const DigitalCertificate certificate = issuer.issue(key.get(), "ANA LIMA");
    ASSERT_TRUE(store.installCertificate(certificate));
    // The key had no identifier: key and certificate now share the one a new key pair has.
    const auto objects = token.listObjects();
    ASSERT_EQ(objects.size(), 2u);
    for (const ListedObject& object : objects) {
        EXPECT_EQ(object.label, certificateLabel(certificate)) << object.kind;
        EXPECT_EQ(object.id, listedId(sha1Of(modulus))) << object.kind;
    }

    const Bytes data = {4, 5, 6};
    const Bytes signature = store.sign(data, certificate, "SHA256");
    EXPECT_TRUE(verifiesSha256(key.get(), signature, data));
}

TEST(CertificateLabel, SubjectDisplayNameAndValidity)
{
    const EvpPkeyPtr key = testsupport::makeRsaKey(keyBits);
    testsupport::CertificateOptions options;
    options.subject = {{"CN", "MARIA SOUZA"}};
    options.notBefore = "20240305120000Z";
    options.notAfter = "20250305120000Z";
    const DigitalCertificate certificate(testsupport::issueCertificate(options, key.get()));
    EXPECT_EQ(certificateLabel(certificate), "MARIA SOUZA (05/03/2024 ~ 05/03/2025)");
}

} // namespace
