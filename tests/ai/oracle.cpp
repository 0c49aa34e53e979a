/*
 * Runs an interpreter on a script and an input kept in temporary files, and returns its exit
 * status with everything it printed.
 */
#include "oracle.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "support/temp_dir.h"

namespace quorla::testing {

OracleOutput run_oracle(std::string_view program, std::string_view script, std::string_view input) {
    TempDir dir;
    const auto script_path = dir / "oracle";
    const auto input_path = dir / "input";
    // The unnamed streams are destroyed at the end of their statements, which flushes and closes
    // both files before the shell reads them.
    std::ofstream(script_path, std::ios::binary) << script;
    std::ofstream(input_path, std::ios::binary) << input;
    const std::string command =
        std::string(program) + " '" + script_path.string() + "' < '" + input_path.string() + "' 2>&1";
    OracleOutput result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace quorla::testing
