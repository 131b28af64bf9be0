#include "core/OpenSsl.h"

#include <stdexcept>

#include <openssl/err.h>
#include <openssl/provider.h>

namespace talvor::sign {

std::shared_ptr<EVP_PKEY> sharePkey(EvpPkeyPtr key)
{
    return std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free);
}

namespace {

using ProviderPtr = OpenSslPtr<OSSL_PROVIDER, OSSL_PROVIDER_unload>;

// Loading "legacy" alone would hide the default algorithms, so both are held
// until the library is unloaded.
struct Providers {
    ProviderPtr legacy{OSSL_PROVIDER_load(nullptr, "legacy")};
    ProviderPtr defaults{OSSL_PROVIDER_load(nullptr, "default")};
};

} // namespace

void ensureOpenSsl()
{
    static const Providers providers;
    if (!providers.legacy || !providers.defaults)
        throw std::runtime_error("Cannot load the OpenSSL providers: " + takeOpenSslError());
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
