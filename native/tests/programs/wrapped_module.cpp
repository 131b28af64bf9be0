// A PKCS#11 module for tests that passes every call on to the module that
// VARENTIS_WRAPPED_MODULE names (a SoftHSM2 copy) and misbehaves as the
// environment tells it:
//
//   VARENTIS_WRAPPED_KEYGEN_SECONDS      each key generation takes that many seconds more
//   VARENTIS_WRAPPED_FAILING_INITIALIZE  the first N C_Initialize calls initialise the
//                                        module and then answer CKR_GENERAL_ERROR
//   VARENTIS_WRAPPED_FAILING_FINALIZE    the first N C_Finalize calls answer
//                                        CKR_GENERAL_ERROR without finalising
//
// The module it wraps stays loaded when this one is unloaded, with whatever
// state it has, as a module's helper library would.

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <p11-kit/pkcs11.h>

namespace {

CK_FUNCTION_LIST_PTR wrapped = nullptr;
CK_FUNCTION_LIST own;
int initializeCalls = 0;
int finalizeCalls = 0;

int setting(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::atoi(value) : 0;
}

CK_RV initialize(CK_VOID_PTR arguments)
{
    const CK_RV result = wrapped->C_Initialize(arguments);
    if (result == CKR_OK && initializeCalls++ < setting("VARENTIS_WRAPPED_FAILING_INITIALIZE"))
        return CKR_GENERAL_ERROR;
    return result;
}

CK_RV finalize(CK_VOID_PTR reserved)
{
    if (finalizeCalls++ < setting("VARENTIS_WRAPPED_FAILING_FINALIZE"))
        return CKR_GENERAL_ERROR;
    return wrapped->C_Finalize(reserved);
}

CK_RV generateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR publicTemplate,
                      CK_ULONG publicCount, CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                      CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey)
{
    std::this_thread::sleep_for(std::chrono::seconds(setting("VARENTIS_WRAPPED_KEYGEN_SECONDS")));
    return wrapped->C_GenerateKeyPair(session, mechanism, publicTemplate, publicCount, privateTemplate, privateCount,
                                      publicKey, privateKey);
}

} // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    if (wrapped == nullptr) {
        const char* path = std::getenv("VARENTIS_WRAPPED_MODULE");
        void* module = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
        const auto getFunctionList =
            module != nullptr ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList")) : nullptr;
        if (getFunctionList == nullptr || getFunctionList(&wrapped) != CKR_OK)
            return CKR_GENERAL_ERROR;
        own = *wrapped;
        own.C_Initialize = initialize;
        own.C_Finalize = finalize;
        own.C_GenerateKeyPair = generateKeyPair;
    }
    *list = &own;
    return CKR_OK;
}
