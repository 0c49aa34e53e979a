/*
 * Opens a path, examines the opened descriptor, and hands it on only when it belongs to a regular
 * file. open_regular does this work and reports a FileFailure; open_regular_file reduces that to
 * error text, and the check, read and stream functions all start from it.
 */
#include "core/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace quorla {

namespace {

FileFailure failure_of_open(int error_number, int flags) {
    switch (error_number) {
        case ENOENT:
        case ENOTDIR: return {FileProblem::Missing, error_number};
        // A socket (ENXIO) or a folder opened for writing (EISDIR) is no file to read either.
        case ENXIO:
        case EISDIR: return {FileProblem::NotRegular, error_number};
        // ELOOP also reports too many links along the path, so it counts as Link only when the
        // caller passed O_NOFOLLOW.
        case ELOOP:
            if (flags & O_NOFOLLOW) return {FileProblem::Link, error_number};
            return {FileProblem::Unreadable, error_number};
        default: return {FileProblem::Unreadable, error_number};
    }
}

}  // namespace

std::string FileFailure::text() const {
    // An error number of 0 marks the refusal made after fstat; a NotRegular that came from the
    // open itself keeps the system's text.
    if (problem == FileProblem::NotRegular && error_number == 0) return std::string(kNotARegularFile);
    return std::system_category().message(error_number);
}

std::expected<UniqueFd, FileFailure> open_regular(const std::filesystem::path& path, int flags) {
    // O_NOCTTY keeps a terminal under this name from becoming the controlling terminal before the
    // type check refuses it.
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::unexpected(failure_of_open(errno, flags));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(FileFailure{FileProblem::Unreadable, errno});
    if (!S_ISREG(info.st_mode)) return std::unexpected(FileFailure{FileProblem::NotRegular, 0});
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK is cleared.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return std::unexpected(FileFailure{FileProblem::Unreadable, errno});
    return fd;
}

Result<UniqueFd> open_regular_file(const std::filesystem::path& path, int flags) {
    auto opened = open_regular(path, flags);
    if (!opened) return fail(opened.error().text());
    return std::move(*opened);
}

Status check_regular_file(const std::filesystem::path& path) {
    TRY_ASSIGN(auto fd, open_regular_file(path));
    return {};
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                      std::string_view too_large, int flags) {
    TRY_ASSIGN(auto fd, open_regular_file(path, flags));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(errno_text());
        if (got == 0) break;
        // Tested before appending, so the string never outgrows the limit: with a limit of 10 and
        // 8 bytes held, 2 more pass and 3 are refused.
        if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) return fail(std::string(too_large));
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

Result<UniqueFile> open_regular_stream(const std::filesystem::path& path, const char* mode) {
    // The descriptor's access mode must suit the mode given to fdopen, so a '+' needs O_RDWR.
    const bool update = std::strchr(mode, '+') != nullptr;
    TRY_ASSIGN(auto fd, open_regular_file(path, update ? O_RDWR : O_RDONLY));
    // The stream owns the descriptor only once fdopen succeeds, so the release comes after the
    // check; until then fd keeps it.
    UniqueFile file(::fdopen(fd.get(), mode));
    if (!file) return fail(errno_text());
    (void)fd.release();
    return file;
}

}  // namespace quorla
