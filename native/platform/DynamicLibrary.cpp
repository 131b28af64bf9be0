#include "DynamicLibrary.h"

#include <dlfcn.h>

#include <string>

namespace talvor::platform {

namespace {

// UTF-16 to the UTF-8 file names of this platform; a lone surrogate becomes U+FFFD.
std::string toUtf8(const char16_t* text)
{
    std::string out;
    for (const char16_t* p = text; *p != u'\0'; ++p) {
        char32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

HMODULE LoadLibraryW(const char16_t* path)
{
    // A module's own symbols stay private to it, as a loaded DLL's would.
    return dlopen(toUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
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
