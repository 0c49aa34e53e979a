#pragma once
// The assistant bridge process: `--mcp --data-dir <folder>` serves the Model Context Protocol on
// standard input and output over that folder's meeting database. One thread, one Repository,
// one session; nothing but reply lines goes to standard output and no logging is installed.

#include <string>
#include <vector>

#include "core/result.h"

namespace quorla::data {
class Repository;
}

namespace quorla::bridge {

// Returns at the end of standard input; fails with the text the process entry prints.
Status run_cli(const std::vector<std::string>& args);

// The read loop of run_cli on any pair of descriptors: a line in, at most one reply line out,
// until the end of the input.
Status serve(data::Repository& repository, int in_fd, int out_fd);

}  // namespace quorla::bridge
