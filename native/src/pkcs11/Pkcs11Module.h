#pragma once

// A PKCS#11 module loaded by path and its Cryptoki entry points, taken from
// the module's function list (by name only where it has none), kept in one
// process-wide cache per path.

#include <string>

#include <p11-kit/pkcs11.h>

namespace talvor::sign {

// The entry points of one module; one the module does not offer stays null.
struct Pkcs11Functions {
    CK_C_Initialize C_Initialize = nullptr;
    CK_C_Finalize C_Finalize = nullptr;
    CK_C_GetMechanismList C_GetMechanismList = nullptr;
    CK_C_OpenSession C_OpenSession = nullptr;
    CK_C_CloseSession C_CloseSession = nullptr;
    CK_C_Login C_Login = nullptr;
    CK_C_Logout C_Logout = nullptr;
    CK_C_GetSlotList C_GetSlotList = nullptr;
    CK_C_GetTokenInfo C_GetTokenInfo = nullptr;
    CK_C_GetMechanismInfo C_GetMechanismInfo = nullptr;
    CK_C_FindObjectsInit C_FindObjectsInit = nullptr;
    CK_C_FindObjects C_FindObjects = nullptr;
    CK_C_FindObjectsFinal C_FindObjectsFinal = nullptr;
    CK_C_CreateObject C_CreateObject = nullptr;
    CK_C_DestroyObject C_DestroyObject = nullptr;
    CK_C_GetAttributeValue C_GetAttributeValue = nullptr;
    CK_C_SetAttributeValue C_SetAttributeValue = nullptr;
    CK_C_GenerateKeyPair C_GenerateKeyPair = nullptr;
    CK_C_SignInit C_SignInit = nullptr;
    CK_C_Sign C_Sign = nullptr;
    CK_C_EncryptInit C_EncryptInit = nullptr;
    CK_C_Encrypt C_Encrypt = nullptr;
    CK_C_DecryptInit C_DecryptInit = nullptr;
    CK_C_Decrypt C_Decrypt = nullptr;
};

// The functions of the module at `path`, loading and binding it on first use.
// Paths are compared exactly. A module that cannot be loaded fails with a
// std::runtime_error "Module not loaded" and is not cached.
Pkcs11Functions bindPkcs11Module(const std::u16string& path);

// Unloads the module bound under `path` and forgets it, so that the next
// binding loads it afresh. Nothing happens for a path that is not bound.
void unloadPkcs11Module(const std::u16string& path);

} // namespace talvor::sign
