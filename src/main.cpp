// Process entry. The desktop shell and the bridge mode are wired in here as they land.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/log.h"
#include "core/version.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--mcp") {
            std::fputs("The assistant bridge is not available in this build.\n", stderr);
            return 1;
        }
    }
    quorla::log::install();
    const char* data_dir = std::getenv("VELMO_QUINT_DATA_DIR");
    quorla::log::info("Quorla started", {{"version", std::string(quorla::kVersion)},
                                         {"data_dir", data_dir ? data_dir : "(default)"}});
    return 0;
}
