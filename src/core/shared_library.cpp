/*
 * Wraps dlopen and dlsym: candidate names are tried in order until one loads, and the dynamic
 * loader's own message becomes the reason in a failed load or lookup.
 */
#include "core/shared_library.h"

#include <dlfcn.h>

namespace quorla {

namespace {

std::string loader_error() {
    const char* text = dlerror();
    return text ? text : "unknown reason";
}

}  // namespace

std::expected<SharedLibrary, SharedLibrary::OpenFailure> SharedLibrary::open_first(
    std::initializer_list<const char*> candidates) {
    OpenFailure first;
    for (const char* candidate : candidates) {
        // Never closed: the library's state (types it registered, its global set-up) lives on.
        if (void* handle = dlopen(candidate, RTLD_NOW | RTLD_LOCAL)) return SharedLibrary(handle, candidate);
        std::string reason = loader_error();
        // Reasons of later candidates are dropped; an empty list yields a failure whose two
        // strings are empty.
        if (candidate == *candidates.begin()) first = {candidate, std::move(reason)};
    }
    return std::unexpected(std::move(first));
}

Result<SharedLibrary> SharedLibrary::open(const char* soname) {
    auto library = open_first({soname});
    if (!library) return fail("could not load " + library.error().soname + ": " + library.error().reason);
    return std::move(*library);
}

Result<void*> SharedLibrary::find(const char* name) const {
    // Clears any message left by an earlier call, so that loader_error() below speaks of this
    // lookup.
    dlerror();
    void* address = dlsym(m_handle, name);
    if (!address) return fail(m_soname + " has no function " + name + ": " + loader_error());
    return address;
}

}  // namespace quorla
