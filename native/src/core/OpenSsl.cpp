#include "core/OpenSsl.h"

#include <stdexcept>

#include <openssl/err.h>
#include <openssl/provider.h>

#include "core/KeyDerivationBound.h"
#include "core/SignExceptions.h"

namespace talvor::sign {

std::shared_ptr<EVP_PKEY> sharePkey(EvpPkeyPtr key)
{
    return std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free);
}

void freePkcs7Stack(STACK_OF(PKCS7) * safes)
{
    sk_PKCS7_pop_free(safes, PKCS7_free);
}

void freeSafeBagStack(STACK_OF(PKCS12_SAFEBAG) * bags)
{
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
}

namespace {

using LibCtxPtr = OpenSslPtr<OSSL_LIB_CTX, OSSL_LIB_CTX_free>;
using ProviderPtr = OpenSslPtr<OSSL_PROVIDER, OSSL_PROVIDER_unload>;

// Both providers live in the library's own context, so unloading them (at
// exit, or when the host unloads the library) never touches the host's.
// Loading "legacy" alone would hide the default algorithms.
struct LegacyContext {
    LibCtxPtr context;
    ProviderPtr legacy;
    ProviderPtr defaults;

    LegacyContext()
    {
        // OpenSSL's own clean-up is registered first, so it runs after this one.
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        context.reset(OSSL_LIB_CTX_new());
        if (!context)
            return;
        legacy.reset(OSSL_PROVIDER_load(context.get(), "legacy"));
        defaults.reset(OSSL_PROVIDER_load(context.get(), "default"));
    }
    ~LegacyContext()
    {
        // The providers go before the context that holds them.
        legacy.reset();
        defaults.reset();
    }
    bool usable() const { return context && legacy && defaults; }
};

} // namespace

void ensureOpenSsl()
{
    static const bool loaded = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1;
    if (!loaded)
        throw std::runtime_error("Cannot set up OpenSSL: " + takeOpenSslError());
}

OSSL_LIB_CTX* legacyContext()
{
    static const LegacyContext legacy;
    return legacy.usable() ? legacy.context.get() : nullptr;
}

std::string legacyUnavailableText()
{
    return "The OpenSSL legacy provider is not available; PKCS#12 files need it for RC2-40";
}

LegacyAlgorithms::LegacyAlgorithms()
{
    OSSL_LIB_CTX* context = legacyContext();
    if (context == nullptr)
        throw std::runtime_error(legacyUnavailableText());
    previous_ = OSSL_LIB_CTX_set0_default(context);
}

LegacyAlgorithms::~LegacyAlgorithms()
{
    OSSL_LIB_CTX_set0_default(previous_);
}

bool parsePkcs12(PKCS12* pkcs12, const char* password, EVP_PKEY** key, X509** certificate,
                 STACK_OF(X509) * *caCertificates)
{
    if (pkcs12 == nullptr || legacyContext() == nullptr)
        return false;
    const LegacyAlgorithms legacy;
    if (const std::string refusal = pkcs12KeyDerivationRefusal(*pkcs12, password); !refusal.empty())
        throw ArchiveException(refusal, "PKCS12_parse");
    return PKCS12_parse(pkcs12, password, key, certificate, caCertificates) == 1;
}

int refusePassphrase(char* /*buffer*/, int /*size*/, int /*writing*/, void* /*userData*/)
{
    return -1;
}

std::string takeOpenSslError(const std::string& fallback)
{
    const unsigned long code = ERR_get_error();
    if (code == 0)
        return fallback;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

} // namespace talvor::sign
