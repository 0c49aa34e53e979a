#include "core/shared_library.h"

#include <dlfcn.h>

namespace quorla {

namespace {

std::string loader_error() {
    const char* text = dlerror();
    return text ? text : "unknown reason";
}

}  // namespace

Result<SharedLibrary> SharedLibrary::open(const char* soname) {
    // Never closed: the library's state (types it registered, its global set-up) lives on.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail(std::string("could not load ") + soname + ": " + loader_error());
    return SharedLibrary(handle, soname);
}

Result<void*> SharedLibrary::find(const char* name) const {
    dlerror();
    void* address = dlsym(m_handle, name);
    if (!address) return fail(m_soname + " has no function " + name + ": " + loader_error());
    return address;
}

}  // namespace quorla
