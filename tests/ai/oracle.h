#pragma once
// Runs an outside program as a test oracle: Python's json, hashlib and str.lower, Node's URL.
// Peers that nobody here wrote tell us what the right answer is.

#include <string>
#include <string_view>

namespace quorla::testing {

struct OracleOutput {
    int status = -1;     // the program's exit status; -1 when it could not run
    std::string output;  // its standard output and standard error
};

// Runs `program` (python3 or node) with the script `script`, `input` on standard input.
OracleOutput run_oracle(std::string_view program, std::string_view script, std::string_view input);

}  // namespace quorla::testing
