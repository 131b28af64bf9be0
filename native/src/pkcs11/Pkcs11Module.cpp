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

// The module's own function list: the way Cryptoki modules are meant to be
// reached, and the only one through a proxy that exports nothing else.
CK_FUNCTION_LIST_PTR functionList(platform::HMODULE module)
{
    const auto getFunctionList =
        reinterpret_cast<CK_C_GetFunctionList>(platform::GetProcAddress(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (getFunctionList == nullptr || getFunctionList(&list) != CKR_OK)
        return nullptr;
    return list;
}

Pkcs11Functions fromList(const CK_FUNCTION_LIST& list)
{
    return Pkcs11Functions{
        .C_Initialize = list.C_Initialize,
        .C_Finalize = list.C_Finalize,
        .C_GetMechanismList = list.C_GetMechanismList,
        .C_OpenSession = list.C_OpenSession,
        .C_CloseSession = list.C_CloseSession,
        .C_Login = list.C_Login,
        .C_Logout = list.C_Logout,
        .C_GetSlotList = list.C_GetSlotList,
        .C_GetTokenInfo = list.C_GetTokenInfo,
        .C_GetMechanismInfo = list.C_GetMechanismInfo,
        .C_FindObjectsInit = list.C_FindObjectsInit,
        .C_FindObjects = list.C_FindObjects,
        .C_FindObjectsFinal = list.C_FindObjectsFinal,
        .C_CreateObject = list.C_CreateObject,
        .C_DestroyObject = list.C_DestroyObject,
        .C_GetAttributeValue = list.C_GetAttributeValue,
        .C_SetAttributeValue = list.C_SetAttributeValue,
        .C_GenerateKeyPair = list.C_GenerateKeyPair,
        .C_SignInit = list.C_SignInit,
        .C_Sign = list.C_Sign,
        .C_EncryptInit = list.C_EncryptInit,
        .C_Encrypt = list.C_Encrypt,
        .C_DecryptInit = list.C_DecryptInit,
        .C_Decrypt = list.C_Decrypt,
    };
}

Pkcs11Functions fromNames(platform::HMODULE module)
{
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
    return f;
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

    // Names are only the fallback for a module without a function list.
    const CK_FUNCTION_LIST_PTR list = functionList(module);
    const Pkcs11Functions f = list != nullptr ? fromList(*list) : fromNames(module);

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
