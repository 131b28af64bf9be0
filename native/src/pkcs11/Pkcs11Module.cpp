#include "pkcs11/Pkcs11Module.h"

#include <map>
#include <stdexcept>

#include "DynamicLibrary.h"

namespace talvor::sign {

namespace {

struct LoadedModule {
    platform::HMODULE handle;
    Pkcs11Functions functions;
};

// Entries that remain at exit are dropped without unloading their modules.
std::map<std::u16string, LoadedModule>& moduleCache()
{
    static std::map<std::u16string, LoadedModule> cache;
    return cache;
}

template <class Function>
void bind(platform::HMODULE module, Function& entry, const char* name)
{
    entry = reinterpret_cast<Function>(platform::GetProcAddress(module, name));
}

} // namespace

Pkcs11Functions bindPkcs11Module(const std::u16string& path)
{
    auto& cache = moduleCache();
    if (const auto found = cache.find(path); found != cache.end())
        return found->second.functions;

    const platform::HMODULE module = platform::LoadLibraryW(path.c_str());
    if (module == nullptr)
        throw std::runtime_error("Module not loaded");

    Pkcs11Functions f;
    bind(module, f.C_Initialize, "C_Initialize");
    bind(module, f.C_Finalize, "C_Finalize");
    bind(module, f.C_GetMechanismList, "C_GetMechanismList");
    bind(module, f.C_OpenSession, "C_OpenSession");
    bind(module, f.C_CloseSession, "C_CloseSession");
    bind(module, f.C_Login, "C_Login");
    bind(module, f.C_Logout, "C_Logout");
    bind(module, f.C_GetSlotList, "C_GetSlotList");
    bind(module, f.C_GetTokenInfo, "C_GetTokenInfo");
    bind(module, f.C_GetMechanismInfo, "C_GetMechanismInfo");
    bind(module, f.C_FindObjectsInit, "C_FindObjectsInit");
    bind(module, f.C_FindObjects, "C_FindObjects");
    bind(module, f.C_FindObjectsFinal, "C_FindObjectsFinal");
    bind(module, f.C_CreateObject, "C_CreateObject");
    bind(module, f.C_DestroyObject, "C_DestroyObject");
    bind(module, f.C_GetAttributeValue, "C_GetAttributeValue");
    bind(module, f.C_SetAttributeValue, "C_SetAttributeValue");
    bind(module, f.C_GenerateKeyPair, "C_GenerateKeyPair");
    bind(module, f.C_SignInit, "C_SignInit");
    bind(module, f.C_Sign, "C_Sign");
    bind(module, f.C_EncryptInit, "C_EncryptInit");
    bind(module, f.C_Encrypt, "C_Encrypt");
    bind(module, f.C_DecryptInit, "C_DecryptInit");
    bind(module, f.C_Decrypt, "C_Decrypt");

    cache.emplace(path, LoadedModule{module, f});
    return f;
}

void unloadPkcs11Module(const std::u16string& path)
{
    auto& cache = moduleCache();
    const auto found = cache.find(path);
    if (found == cache.end())
        return;
    platform::FreeLibrary(found->second.handle);
    cache.erase(found);
}

} // namespace talvor::sign
