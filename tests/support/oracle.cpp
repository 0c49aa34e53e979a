/*
 * Writes scripts to disk and runs them, or plain commands, through the shell, collecting what they
 * print. run_oracle() turns a bad exit into an error, while output_of() ignores the exit status.
 */
#include "support/oracle.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

namespace quorla::testing {

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

Result<std::string> run_oracle(const std::string& interpreter, const std::filesystem::path& folder,
                               const std::string& name, const std::string& script) {
    const auto script_path = folder / name;
    write_file(script_path, script);
    // The quotes keep paths with spaces whole, so neither path may contain a single quote. Error
    // output is merged in, so it also appears in a successful result.
    const std::string command = interpreter + " '" + script_path.string() + "' '" + folder.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return fail(interpreter + " could not start");
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = pclose(pipe);
    // A missing interpreter is caught here: the shell itself starts, then exits with 127.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail(interpreter + " " + name + " failed (" + std::to_string(status) + "): " + out);
    return out;
}

std::string output_of(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
}

}  // namespace quorla::testing
