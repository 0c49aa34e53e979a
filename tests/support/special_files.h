#pragma once
// What a user's folder may hold under a file's name instead of a regular file, each of which
// must be refused without the reader blocking or reading without end.

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string_view>

namespace quorla::testing {

enum class SpecialFile { Fifo, Directory, LinkToDevZero, DanglingLink };

struct SpecialFileCase {
    SpecialFile kind;
    std::string_view name;
};

inline constexpr std::array<SpecialFileCase, 4> kSpecialFiles{{
    {SpecialFile::Fifo, "a FIFO without a writer"},
    {SpecialFile::Directory, "a directory"},
    {SpecialFile::LinkToDevZero, "a symbolic link to /dev/zero"},
    {SpecialFile::DanglingLink, "a dangling symbolic link"},
}};

// Puts `kind` at `path` (which must not exist); false when the system refused.
inline bool make_special_file(const std::filesystem::path& path, SpecialFile kind) {
    std::error_code error;
    switch (kind) {
        case SpecialFile::Fifo: return ::mkfifo(path.c_str(), 0600) == 0;
        case SpecialFile::Directory: return std::filesystem::create_directory(path, error);
        case SpecialFile::LinkToDevZero: std::filesystem::create_symlink("/dev/zero", path, error); return !error;
        case SpecialFile::DanglingLink:
            std::filesystem::create_symlink(path.parent_path() / "nothing-here", path, error);
            return !error;
    }
    return false;
}

}  // namespace quorla::testing
