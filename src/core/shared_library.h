#pragma once
// A library opened by name while the program runs, for dependencies that only some features
// need: the program starts without loading them (and all they pull in), and a library that is
// missing fails those features alone, with the loader's reason. An opened library stays loaded
// for the life of the process.

#include <string>

#include "core/result.h"

namespace quorla {

class SharedLibrary {
public:
    // Opens the library by its versioned name ("libcurl.so.4"). The error names the library and
    // carries the loader's own text.
    static Result<SharedLibrary> open(const char* soname);

    // Points `function` at the library's function `name`, which must have that type. The error
    // names the library and the function.
    template <class F>
    Status resolve(const char* name, F*& function) const {
        TRY_ASSIGN(void* address, find(name));
        function = reinterpret_cast<F*>(address);
        return {};
    }

    const std::string& soname() const { return m_soname; }

private:
    SharedLibrary(void* handle, std::string soname) : m_handle(handle), m_soname(std::move(soname)) {}
    Result<void*> find(const char* name) const;

    void* m_handle;
    std::string m_soname;
};

}  // namespace quorla
