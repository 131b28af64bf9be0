#include "pkcs11/Pkcs11Module.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "DynamicLibrary.h"

namespace talvor::sign {

namespace {

struct LoadedModule {
    platform::HMODULE handle = nullptr;
    const Pkcs11Functions* functions = nullptr;
    // The list built from exported names, for a module that offers none.
    std::unique_ptr<Pkcs11Functions> ownList;
};

struct ModuleCache {
    std::mutex lock;
    std::map<std::u16string, LoadedModule> modules;
    // Modules that a call of ours may have left initialised, by handle: the
    // loader hands out one handle for one file, whatever path led to it.
    std::set<platform::HMODULE> leftInitialised;
};

// Entries that remain at exit are dropped without unloading their modules.
ModuleCache& moduleCache()
{
    static ModuleCache cache;
    return cache;
}

template <class Function>
void bind(platform::HMODULE module, Function& entry, const char* name)
{
    entry = reinterpret_cast<Function>(platform::GetProcAddress(module, name));
}

// The module's own function list: the way Cryptoki modules are meant to be
// reached, and the only one through a proxy that exports nothing else.
const Pkcs11Functions* ownFunctionList(platform::HMODULE module)
{
    const auto getFunctionList =
        reinterpret_cast<CK_C_GetFunctionList>(platform::GetProcAddress(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (getFunctionList == nullptr || getFunctionList(&list) != CKR_OK)
        return nullptr;
    return list;
}

// The functions the library uses, found by their exported names.
std::unique_ptr<Pkcs11Functions> listFromNames(platform::HMODULE module)
{
    auto f = std::make_unique<Pkcs11Functions>();
    bind(module, f->C_Initialize, "C_Initialize");
    bind(module, f->C_Finalize, "C_Finalize");
    bind(module, f->C_GetMechanismList, "C_GetMechanismList");
    bind(module, f->C_OpenSession, "C_OpenSession");
    bind(module, f->C_CloseSession, "C_CloseSession");
    bind(module, f->C_Login, "C_Login");
    bind(module, f->C_Logout, "C_Logout");
    bind(module, f->C_GetSlotList, "C_GetSlotList");
    bind(module, f->C_GetTokenInfo, "C_GetTokenInfo");
    bind(module, f->C_GetMechanismInfo, "C_GetMechanismInfo");
    bind(module, f->C_FindObjectsInit, "C_FindObjectsInit");
    bind(module, f->C_FindObjects, "C_FindObjects");
    bind(module, f->C_FindObjectsFinal, "C_FindObjectsFinal");
    bind(module, f->C_CreateObject, "C_CreateObject");
    bind(module, f->C_DestroyObject, "C_DestroyObject");
    bind(module, f->C_GetAttributeValue, "C_GetAttributeValue");
    bind(module, f->C_SetAttributeValue, "C_SetAttributeValue");
    bind(module, f->C_GenerateKeyPair, "C_GenerateKeyPair");
    bind(module, f->C_SignInit, "C_SignInit");
    bind(module, f->C_Sign, "C_Sign");
    bind(module, f->C_EncryptInit, "C_EncryptInit");
    bind(module, f->C_Encrypt, "C_Encrypt");
    bind(module, f->C_DecryptInit, "C_DecryptInit");
    bind(module, f->C_Decrypt, "C_Decrypt");
    return f;
}

} // namespace

const Pkcs11Functions* bindPkcs11Module(const std::u16string& path)
{
    ModuleCache& cache = moduleCache();
    const std::lock_guard hold(cache.lock);
    if (const auto found = cache.modules.find(path); found != cache.modules.end())
        return found->second.functions;

    const platform::HMODULE module = platform::LoadLibraryW(path.c_str());
    if (module == nullptr)
        throw std::runtime_error("Module not loaded");

    LoadedModule loaded{module, ownFunctionList(module), nullptr};
    // Names are only the fallback for a module without a function list.
    if (loaded.functions == nullptr) {
        loaded.ownList = listFromNames(module);
        loaded.functions = loaded.ownList.get();
    }
    return cache.modules.emplace(path, std::move(loaded)).first->second.functions;
}

void unloadPkcs11Module(const std::u16string& path)
{
    ModuleCache& cache = moduleCache();
    const std::lock_guard hold(cache.lock);
    const auto found = cache.modules.find(path);
    if (found == cache.modules.end() || cache.leftInitialised.contains(found->second.handle))
        return;
    platform::FreeLibrary(found->second.handle);
    cache.modules.erase(found);
}

bool leftInitialised(const std::u16string& path)
{
    ModuleCache& cache = moduleCache();
    const std::lock_guard hold(cache.lock);
    const auto found = cache.modules.find(path);
    return found != cache.modules.end() && cache.leftInitialised.contains(found->second.handle);
}

void markLeftInitialised(const std::u16string& path, bool left)
{
    ModuleCache& cache = moduleCache();
    const std::lock_guard hold(cache.lock);
    const auto found = cache.modules.find(path);
    if (found == cache.modules.end())
        return;
    if (left)
        cache.leftInitialised.insert(found->second.handle);
    else
        cache.leftInitialised.erase(found->second.handle);
}

} // namespace talvor::sign
