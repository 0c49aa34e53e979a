#pragma once
// The process entry's choice of mode: `--mcp` anywhere among the arguments (the whole text)
// runs the assistant bridge, anything else the desktop application.

#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace quorla::app {

struct EntryPoints {
    // The assistant bridge, given every argument after the program name.
    std::function<Status(const std::vector<std::string>& args)> bridge;
    // The desktop application; returns the process status.
    std::function<int()> desktop;
};

// Returns the process status: the bridge's 0, or 1 after writing its error text and a line
// break alone to standard error; else the desktop application's.
int main_entry(const std::vector<std::string>& args, const EntryPoints& entry);

}  // namespace quorla::app
