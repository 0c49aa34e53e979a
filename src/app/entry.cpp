/*
 * Searches the arguments for an exact `--mcp`, calls one of the two callbacks and turns the
 * bridge's failure into status 1.
 */
#include "app/entry.h"

#include <algorithm>
#include <cstdio>

namespace quorla::app {

int main_entry(const std::vector<std::string>& args, const EntryPoints& entry) {
    if (std::ranges::find(args, "--mcp") == args.end()) return entry.desktop();
    if (auto served = entry.bridge(args); !served) {
        std::fputs((served.error() + "\n").c_str(), stderr);
        std::fflush(stderr);
        return 1;
    }
    return 0;
}

}  // namespace quorla::app
