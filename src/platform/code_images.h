#pragma once
// The ELF images loaded into this process (the program and its libraries): where each one's
// code lies, the bias that turns an address into the image's own address, and its GNU build
// id. Crash and hang reports name code by (image, offset) so that they mean the same in every
// run, whatever address the loader chose.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorla::platform {

struct CodeRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

struct CodeImage {
    std::string path;                 // as the loader knows it; empty for the program itself
    std::uintptr_t base = 0;          // load bias: an address minus it is the image's own address
    std::array<CodeRange, 8> code{};  // its executable segments
    int code_count = 0;
    std::string build_id;  // the first 16 bytes of the GNU build id as a lower-case UUID; empty when none

    // Reads only the fields above: safe inside a signal handler.
    bool contains(std::uintptr_t address) const noexcept;
};

// The running program's own image.
CodeImage executable_image();
// Every loaded image, the program first.
std::vector<CodeImage> loaded_images();

}  // namespace quorla::platform
