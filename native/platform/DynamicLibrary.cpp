#include "DynamicLibrary.h"

#include <dlfcn.h>

#include "PlatformFiles.h"

namespace talvor::platform {

HMODULE LoadLibraryW(const char16_t* path)
{
    // File names here are UTF-8. A module's own symbols stay private to it,
    // as a loaded DLL's would.
    return dlopen(detail::toUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
}

FARPROC GetProcAddress(HMODULE module, const char* name)
{
    return module != nullptr ? dlsym(module, name) : nullptr;
}

bool FreeLibrary(HMODULE module)
{
    return module != nullptr && dlclose(module) == 0;
}

} // namespace talvor::platform
