#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "core/link_rule.h"
#include "core/temporary_file.h"
#include "core/unique_fd.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

std::string temporary_prefix(const fs::path& target) { return temporary_file::prefix_for(target.filename().string()); }

// Removes the temporary files of earlier writes to the target whose writer is gone: a live
// writer holds an exclusive lock on its file, which the system drops when the process dies.
void remove_abandoned(const fs::path& folder, const std::string& prefix) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!temporary_file::is_temporary_of(name, prefix)) continue;
        UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!fd || !temporary_file::is_abandoned(fd.get())) continue;
        // Still the file that was locked (not renamed away and replaced meanwhile)?
        struct stat held {
        }, named{};
        if (::fstat(fd.get(), &held) == 0 && ::lstat(it->path().c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            ::unlink(it->path().c_str());
    }
}

// As many links as the system itself follows on one path.
constexpr int kMaxLinks = 40;

// The file the write replaces: `path` itself, or the file a chain of links there names. A
// link that may not be followed stops the write with a sentence naming it and its target.
Result<fs::path> replaced_file(const fs::path& path) {
    fs::path at = path;
    for (int links = 0;; ++links) {
        struct stat entry {};
        if (::lstat(at.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return at;
        if (links == kMaxLinks) {
            errno = ELOOP;
            return fail(errno_text());
        }
        std::error_code error;
        const fs::path target = fs::read_symlink(at, error);
        // No longer a link: look again.
        if (error) continue;
        const fs::path folder = at.has_parent_path() ? at.parent_path() : fs::path(".");
        struct stat held {};
        if (::stat(folder.c_str(), &held) != 0) return fail(errno_text());
        if (const std::string why = why_link_not_followed(entry, held); !why.empty())
            return fail(link_refusal(at.string(), target.string(), why));
        at = target.is_absolute() ? target : folder / target;
    }
}

// The open temporary file: removed when the write does not get as far as the rename.
class Temporary {
public:
    Temporary(fs::path path, UniqueFd fd) : m_path(std::move(path)), m_fd(std::move(fd)) {}
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary() {
        if (!m_renamed) ::unlink(m_path.c_str());
    }

    int fd() const { return m_fd.get(); }
    const fs::path& path() const { return m_path; }
    void renamed() { m_renamed = true; }

private:
    fs::path m_path;
    UniqueFd m_fd;
    bool m_renamed = false;
};

Result<std::unique_ptr<Temporary>> create_temporary(const fs::path& folder, const std::string& prefix,
                                                    std::optional<mode_t> mode) {
    for (int attempt = 0;; ++attempt) {
        const fs::path path = folder / temporary_file::fresh_name(prefix);
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode.value_or(0666)));
        if (fd) {
            auto temporary = std::make_unique<Temporary>(path, std::move(fd));
            // Held until the file is closed: tells a later write this one is still alive.
            TRY(temporary_file::hold(temporary->fd()));
            // Exactly the mode asked for, whatever the process's file mode mask.
            if (mode && ::fchmod(temporary->fd(), *mode) != 0) return fail(errno_text());
            return temporary;
        }
        if (errno != EEXIST || attempt == 8) return fail(errno_text());
    }
}

Status sync_folder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail(errno_text());
    // Some file systems cannot flush a folder; the rename is then as lasting as they make it.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) return fail(errno_text());
    return {};
}

}  // namespace

Status write_file_atomically(const fs::path& path, std::string_view bytes, AtomicWriteOptions options) {
    TRY_ASSIGN(const fs::path target, replaced_file(path));
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string prefix = temporary_prefix(target);
    remove_abandoned(folder, prefix);

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    TRY_ASSIGN(auto temporary, create_temporary(folder, prefix, options.mode));
    TRY(temporary_file::write_all(temporary->fd(), bytes));
    if (options.mode) {
        // Set at creation.
    } else if (exists) {
        if (::fchmod(temporary->fd(), existing.st_mode & 07777) != 0) return fail(errno_text());
        // Only a privileged process may give a file away; the owner is then the writer.
        (void)::fchown(temporary->fd(), existing.st_uid, existing.st_gid);
    } else if (options.new_file_mode) {
        if (::fchmod(temporary->fd(), *options.new_file_mode) != 0) return fail(errno_text());
    }
    if (::fsync(temporary->fd()) != 0) return fail(errno_text());
    if (options.before_rename) TRY(options.before_rename());
    if (::rename(temporary->path().c_str(), target.c_str()) != 0) return fail(errno_text());
    temporary->renamed();
    return sync_folder(folder);
}

}  // namespace quorla
