#pragma once
// A library opened by name while the program runs, for dependencies that only some features
// need: the program starts without loading them (and all they pull in), and a library that is
// missing fails those features alone, with the loader's reason. An opened library stays loaded
// for the life of the process.
//
// A library's functions are gathered in a table struct by one load function, which load_once
// runs for the first caller; the accessor of each library is then one line.
//
// Where a failure is reported: neither SharedLibrary nor load_once logs. A failed load is the
// load function's Result, which every caller gets; the feature that needs the library reports
// it as its own, to its callers, or, where its callers go on without it and show nothing, in a
// log line its load function writes, which thus appears once per process.

#include <expected>
#include <initializer_list>
#include <string>

#include "core/result.h"

namespace quorla {

class SharedLibrary {
public:
    // Why no candidate opened: the first one tried and the loader's own text for it.
    struct OpenFailure {
        std::string soname;
        std::string reason;
    };

    // Opens the first of `candidates` that loads, each a versioned name ("libcurl.so.4") or a
    // path. The failure is the first candidate's, the usual name, whose reason says why the
    // library is missing; the others are fallbacks for where that name is not searched.
    static std::expected<SharedLibrary, OpenFailure> open_first(std::initializer_list<const char*> candidates);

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

    // The candidate that loaded.
    const std::string& soname() const { return m_soname; }

private:
    SharedLibrary(void* handle, std::string soname) : m_handle(handle), m_soname(std::move(soname)) {}
    Result<void*> find(const char* name) const;

    void* m_handle;
    std::string m_soname;
};

// The outcome of `Load`, a function returning a Result (a library's function table), computed
// by the first caller from any thread; every later caller gets the same outcome. Each load
// function has its own.
template <auto Load>
const auto& load_once() {
    static const auto outcome = Load();
    return outcome;
}

}  // namespace quorla
