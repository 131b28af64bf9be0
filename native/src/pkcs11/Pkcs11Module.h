#pragma once

// A PKCS#11 module loaded by path and its Cryptoki function list, kept in one
// process-wide cache per path.

#include <string>

#include <p11-kit/pkcs11.h>

namespace talvor::sign {

// The entry points of one module: the module's own function list or, for a
// module without C_GetFunctionList, one built from the functions it exports
// by name. A function the module does not offer is null.
using Pkcs11Functions = CK_FUNCTION_LIST;

// The functions of the module at `path`, loading and binding it on first use;
// they stay valid until the module is unloaded. Paths are compared exactly. A
// module that cannot be loaded fails with a std::runtime_error "Module not
// loaded" and is not cached. Safe to call from several threads.
const Pkcs11Functions* bindPkcs11Module(const std::u16string& path);

// Unloads the module bound under `path` and forgets it, so that the next
// binding loads it afresh. Nothing happens for a path that is not bound, nor
// for a module marked as possibly left initialised (below): it stays loaded,
// so that the mark stays true to it.
void unloadPkcs11Module(const std::u16string& path);

// Whether a call of ours may have left the Cryptoki library of the module
// bound under `path` initialised: a C_Initialize of ours that failed, or a
// C_Finalize of ours that failed. The mark belongs to the loaded module, so
// every path that leads to it shares it. A host's own initialisation never
// sets it. False for a path that is not bound.
bool leftInitialised(const std::u16string& path);
void markLeftInitialised(const std::u16string& path, bool left);

} // namespace talvor::sign
