/*
 * Builds and recognises temporary file names, and uses flock on the open file as the sign that its
 * writer is alive. hold() takes the exclusive lock and is_abandoned() tries for the same lock
 * without waiting, so the test tells something only about files whose writer called hold() first.
 */
#include "core/temporary_file.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "core/unique_fd.h"
#include "core/utf8.h"

namespace quorla::temporary_file {

namespace {

// With 200 bytes of the target's name a full name has 1 + 200 + 8 + 12 + 4 = 225 bytes.
constexpr std::size_t kNameStartBytes = 200;
constexpr std::string_view kTag = ".quorla-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kRandomLength = 12;

}  // namespace

std::string prefix_for(std::string_view target_name) {
    return "." + std::string(utf8::cut_to_bytes(target_name, kNameStartBytes)) + std::string(kTag);
}

bool is_temporary_of(std::string_view name, std::string_view prefix) {
    return name.size() == prefix.size() + kRandomLength + kSuffix.size() && name.starts_with(prefix) &&
           name.ends_with(kSuffix);
}

std::string fresh_name(std::string_view prefix) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string name(prefix);
    for (std::size_t i = 0; i < kRandomLength; ++i) name.push_back(kLetters[device() % (sizeof(kLetters) - 1)]);
    return name + std::string(kSuffix);
}

// Any failure of flock, not just a lock held elsewhere, counts as a live writer.
bool is_abandoned(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

Status hold(int fd) {
    if (::flock(fd, LOCK_EX) != 0) return fail(errno_text());
    return {};
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text());
        }
        // If 4 of 10 bytes were taken, the next round offers the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace quorla::temporary_file
