#pragma once

// Loading a shared library at run time under the names the library's code
// uses: LoadLibraryW, GetProcAddress and FreeLibrary, over dlopen, dlsym and
// dlclose.

namespace talvor::platform {

using HMODULE = void*;
using FARPROC = void*;

// Loads the library at `path` (UTF-16); null when it cannot be loaded.
HMODULE LoadLibraryW(const char16_t* path);

// The address of the exported symbol `name`; null when there is none.
FARPROC GetProcAddress(HMODULE module, const char* name);

// Unloads a library loaded by LoadLibraryW; true on success.
bool FreeLibrary(HMODULE module);

} // namespace talvor::platform
