/*
 * Walks the loader's list of ELF images and copies out each one's load bias, executable segments
 * and build id. Both public functions hand dl_iterate_phdr a callback that fills their result
 * through the data pointer, using one shared helper. The result is a snapshot: libraries loaded or
 * unloaded later do not change it.
 */
#include "platform/code_images.h"

#include <elf.h>
#include <link.h>

#include <cstring>

namespace quorla::platform {

namespace {

// Always writes 16 bytes: a 20-byte id loses its last 4, a shorter one is padded with zeros. The
// dashes give groups of 8-4-4-4-12 digits.
std::string uuid_from_bytes(const unsigned char* bytes, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        const unsigned char byte = i < size ? bytes[i] : 0;
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
    return out;
}

std::string build_id_of(const dl_phdr_info& info) {
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info.dlpi_phdr[i];
        if (header.p_type != PT_NOTE) continue;
        const auto* at = reinterpret_cast<const unsigned char*>(info.dlpi_addr + header.p_vaddr);
        const auto* end = at + header.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const auto* name = at + sizeof(ElfW(Nhdr));
            // Name and descriptor are each padded to a multiple of 4: a length of 5 takes up 8
            // bytes, a length of 4 stays 4.
            const auto* desc = name + ((note->n_namesz + 3) & ~3U);
            // The name's length of 4 counts its terminating zero.
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0 &&
                desc + note->n_descsz <= end)
                return uuid_from_bytes(desc, note->n_descsz);
            at = desc + ((note->n_descsz + 3) & ~3U);
        }
    }
    return {};
}

CodeImage image_of(const dl_phdr_info& info, bool program) {
    CodeImage image;
    if (!program && info.dlpi_name) image.path = info.dlpi_name;
    image.base = info.dlpi_addr;
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info.dlpi_phdr[i];
        // Executable segments beyond the array's capacity are left out, so `contains` answers
        // false for their addresses.
        if (header.p_type == PT_LOAD && (header.p_flags & PF_X) &&
            image.code_count < static_cast<int>(image.code.size())) {
            image.code[static_cast<std::size_t>(image.code_count++)] = {
                info.dlpi_addr + header.p_vaddr, info.dlpi_addr + header.p_vaddr + header.p_memsz};
        }
    }
    image.build_id = build_id_of(info);
    return image;
}

}  // namespace

bool CodeImage::contains(std::uintptr_t address) const noexcept {
    for (int i = 0; i < code_count; ++i) {
        const CodeRange& range = code[static_cast<std::size_t>(i)];
        if (address >= range.begin && address < range.end) return true;
    }
    return false;
}

CodeImage executable_image() {
    CodeImage image;
    // The first entry the loader lists is the program itself.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            *static_cast<CodeImage*>(data) = image_of(*info, true);
            // A nonzero result ends the walk after the first entry.
            return 1;
        },
        &image);
    return image;
}

std::vector<CodeImage> loaded_images() {
    std::vector<CodeImage> images;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& list = *static_cast<std::vector<CodeImage>*>(data);
            // The list is empty only at the first entry, which marks that one as the program and
            // leaves its path empty.
            list.push_back(image_of(*info, list.empty()));
            return 0;
        },
        &images);
    return images;
}

}  // namespace quorla::platform
