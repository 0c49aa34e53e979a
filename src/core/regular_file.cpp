#include "core/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorla {

Result<UniqueFd> open_regular_file(const std::filesystem::path& path, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return fail(errno_text());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(errno_text());
    if (!S_ISREG(info.st_mode)) return fail(std::string(kNotARegularFile));
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return fail(errno_text());
    return fd;
}

Status check_regular_file(const std::filesystem::path& path) {
    TRY_ASSIGN(auto fd, open_regular_file(path));
    return {};
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                      std::string_view too_large) {
    TRY_ASSIGN(auto fd, open_regular_file(path));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(errno_text());
        if (got == 0) break;
        if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) return fail(std::string(too_large));
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

Result<UniqueFile> open_regular_stream(const std::filesystem::path& path, const char* mode) {
    const bool update = std::strchr(mode, '+') != nullptr;
    TRY_ASSIGN(auto fd, open_regular_file(path, update ? O_RDWR : O_RDONLY));
    UniqueFile file(::fdopen(fd.get(), mode));
    if (!file) return fail(errno_text());
    (void)fd.release();
    return file;
}

}  // namespace quorla
