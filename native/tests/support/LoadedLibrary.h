#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace testsupport {

// The shared library, loaded fresh (its process-wide objects are created at
// load and destroyed at unload) with the environment of the moment.
class LoadedLibrary {
public:
    LoadedLibrary() : handle_(dlopen(VARENTIS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_ == nullptr)
            throw std::runtime_error(dlerror());
    }
    ~LoadedLibrary() { dlclose(handle_); }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    template <class Function>
    Function* get(const char* name) const
    {
        void* symbol = dlsym(handle_, name);
        if (symbol == nullptr)
            throw std::runtime_error(std::string("missing export ") + name);
        return reinterpret_cast<Function*>(symbol);
    }

    void* handle() const { return handle_; }

private:
    void* handle_;
};

} // namespace testsupport
