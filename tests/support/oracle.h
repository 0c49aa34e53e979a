#pragma once
// Outside programs as oracles: Node's URL, Python's icalendar, PyYAML. A script and its input
// are written into the test's folder and run; what the script prints comes back.

#include <filesystem>
#include <string>

#include "core/result.h"

namespace quorla::testing {

// Debian's interpreter, which has python3-icalendar and python3-yaml (a python3 earlier on
// PATH may lack them).
inline constexpr const char* kSystemPython = "/usr/bin/python3";

// Writes `script` to `folder`/name and runs `interpreter` on it with `folder` as its only
// argument. Standard output when it exits 0, else a text with its status and all it printed.
Result<std::string> run_oracle(const std::string& interpreter, const std::filesystem::path& folder,
                               const std::string& name, const std::string& script);

// What `command`, run by the shell, prints on standard output (empty when it cannot start), for
// the system's own tools such as addr2line.
std::string output_of(const std::string& command);

// Writes `text` to `path` as it is.
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace quorla::testing
