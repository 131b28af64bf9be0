/*
 * Resolves the library's folders, default organisation and module path. Each value comes from an
 * environment variable when it is set and non-empty, else from a fixed or compiled-in default.
 */
#include "core/Settings.h"

#include <cstdlib>
#include <filesystem>

#include "UserDatabases.h"
#include "core/TextConversion.h"

namespace talvor::sign::settings {

namespace {

// An unset variable and one set to the empty string both give the fallback.
std::string fromEnvironment(const char* name, std::string fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::move(fallback);
}

} // namespace

std::string roamingDataFolder()
{
    // XDG_DATA_HOME wins only when it is non-empty. Otherwise /.local/share is appended to HOME,
    // so HOME=/home/u gives /home/u/.local/share.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0')
        return data;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/share";
}

std::string libraryDataFolder()
{
    return (std::filesystem::path(roamingDataFolder()) / "varentisco" / "quillon_desktop").string();
}

std::u16string defaultOrganization()
{
    return widen(fromEnvironment("VARENTIS_DEFAULT_ORGANIZATION", "example.com.br"));
}

bool singleCertificateStore()
{
    const char* root = std::getenv("VARENTIS_STORE_ROOT");
    return root != nullptr && *root != '\0';
}

std::string certificateStoreRoot()
{
    if (singleCertificateStore())
        return std::getenv("VARENTIS_STORE_ROOT");
    return talvor::platform::sharedDatabaseFolder().string();
}

std::string pkcs11ModulePath()
{
    return fromEnvironment("VARENTIS_PKCS11_MODULE", VARENTIS_DEFAULT_PKCS11_MODULE);
}

} // namespace talvor::sign::settings
