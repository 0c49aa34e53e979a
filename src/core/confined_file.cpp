#include "core/confined_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <vector>

#include "core/link_rule.h"
#include "core/temporary_file.h"
#include "core/unique_fd.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

using Step = ConfinedWriteError::Step;
using Failure = std::unexpected<ConfinedWriteError>;

// As many links as the system itself follows on one path.
constexpr int kMaxLinks = 40;

Failure failure(Step step, std::string text = {}) { return Failure(ConfinedWriteError{step, std::move(text)}); }
Failure system_failure(Step step) { return failure(step, errno_text()); }

std::vector<std::string> pieces_of(std::string_view path) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) pieces.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::optional<std::string> read_link(int folder, const std::string& name) {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    return target;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Refuses the link `name` (its lstat `entry`) in `folder` when another account may have
// planted it there (core/link_rule.h).
std::expected<void, ConfinedWriteError> may_follow(int folder, const std::string& name, const struct stat& entry,
                                                   const std::string& target) {
    struct stat held {};
    if (::fstat(folder, &held) != 0) return system_failure(Step::Write);
    if (const std::string why = why_link_not_followed(entry, held); !why.empty())
        return failure(Step::Link, link_refusal(name, target, why));
    return {};
}

// The folders from the root down to where the walk stands, each opened by its name in the one
// above it. A link is read once and its target walked piece by piece from these handles, so
// ".." steps back along the chain and can never pass above the root.
class FolderChain {
public:
    // `root_paths`: the root's own path with its links resolved, and as the caller named it.
    FolderChain(UniqueFd root, std::vector<std::string> root_paths) : m_root_paths(std::move(root_paths)) {
        m_folders.push_back(std::move(root));
        if (!m_root_paths.empty()) m_root_pieces = pieces_of(m_root_paths.front());
    }

    int top() const { return m_folders.back().get(); }

    // Steps into the folder `piece` of the top folder (created when missing and `create`),
    // following a link there within the root. Failures of the system count as `step`.
    std::expected<void, ConfinedWriteError> enter(const std::string& piece, bool create, Step step, int& links) {
        if (piece == ".") return {};
        if (m_climbed > 0) return climb(piece);
        if (piece == "..") {
            if (m_folders.size() == 1) return climb(piece);
            m_folders.pop_back();
            return {};
        }
        for (int attempt = 0; attempt < 8; ++attempt) {
            UniqueFd next(::openat(top(), piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next) {
                m_folders.push_back(std::move(next));
                return {};
            }
            if (errno == ENOENT && create) {
                if (::mkdirat(top(), piece.c_str(), 0777) != 0 && errno != EEXIST) return system_failure(step);
                continue;
            }
            if (errno != ELOOP && errno != ENOTDIR) return system_failure(step);
            const int refused = errno;
            struct stat entry {};
            if (::fstatat(top(), piece.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return system_failure(step);
            if (!S_ISLNK(entry.st_mode)) {
                errno = refused;
                return system_failure(step);
            }
            auto target = read_link(top(), piece);
            // Changed while being read: look again.
            if (!target) continue;
            if (auto allowed = may_follow(top(), piece, entry, *target); !allowed) return allowed;
            return follow(*target, create, step, links);
        }
        errno = ELOOP;
        return system_failure(step);
    }

    // Walks the target of a link met in the top folder, as the system would, within the root.
    std::expected<void, ConfinedWriteError> follow(const std::string& target, bool create, Step step, int& links) {
        if (++links > kMaxLinks) {
            errno = ELOOP;
            return system_failure(step);
        }
        std::string_view rest = target;
        if (!rest.empty() && rest.front() == '/') {
            // An absolute link stays inside only as a path under one of the root's own; what
            // follows is walked from the root's handle like any other piece.
            const auto under = [&](std::string_view root) {
                return rest.starts_with(root) && (rest.size() == root.size() || rest[root.size()] == '/');
            };
            const auto root = std::ranges::find_if(m_root_paths, under);
            if (root == m_root_paths.end()) return failure(Step::Outside);
            rest.remove_prefix(root->size());
            m_folders.resize(1);
        }
        for (const std::string& piece : pieces_of(rest)) {
            if (auto entered = enter(piece, create, step, links); !entered) return entered;
        }
        return inside();
    }

    // Whether the walk stands inside the root (not above it, half way through a link that
    // climbs out and back in).
    std::expected<void, ConfinedWriteError> inside() const {
        if (m_climbed > 0) return failure(Step::Outside);
        return {};
    }

    // Whether each folder of the chain still sits in the one above it: a folder moved out of
    // the root while the file was written would otherwise take the file with it.
    bool still_below_root() const {
        for (std::size_t i = m_folders.size() - 1; i > 0; --i) {
            struct stat parent {
            }, above{};
            if (::fstatat(m_folders[i].get(), "..", &parent, 0) != 0 || ::fstat(m_folders[i - 1].get(), &above) != 0 ||
                !same_file(parent, above))
                return false;
        }
        return true;
    }

private:
    // A link in the vault may climb above the root and name it again on its way back in
    // ("Meetings -> ../vault/Other"). Above the root the walk opens nothing: it counts the
    // levels climbed and takes each name on the way down only when it is the next folder of
    // the root's own resolved path; back at the root it goes on from the root's handle. Any
    // other name up there leads outside.
    std::expected<void, ConfinedWriteError> climb(const std::string& piece) {
        if (piece == "..") {
            // The parent of "/" is "/" itself.
            if (m_climbed < m_root_pieces.size()) ++m_climbed;
            return {};
        }
        if (m_climbed == 0 || piece != m_root_pieces[m_root_pieces.size() - m_climbed]) return failure(Step::Outside);
        --m_climbed;
        return {};
    }

    std::vector<UniqueFd> m_folders;
    std::vector<std::string> m_root_paths;
    std::vector<std::string> m_root_pieces;  // the root's resolved path, piece by piece
    std::size_t m_climbed = 0;               // levels above the root
};

// The paths an absolute link may name the root by: its own, every link resolved (as the
// handle says, or as the path resolves), and the path it was given, made absolute. None ends
// with "/", so the root "/" itself is the empty path.
std::vector<std::string> root_paths(int root, const fs::path& given) {
    std::vector<std::string> paths;
    const auto add = [&paths](const fs::path& path) {
        std::string text = path.lexically_normal().string();
        while (!text.empty() && text.back() == '/') text.pop_back();
        if (std::ranges::find(paths, text) == paths.end()) paths.push_back(std::move(text));
    };
    std::error_code error;
    const fs::path through_handle = fs::read_symlink("/proc/self/fd/" + std::to_string(root), error);
    if (!error && through_handle.is_absolute()) add(through_handle);
    if (const fs::path canonical = fs::canonical(given, error); !error) add(canonical);
    if (const fs::path absolute = fs::absolute(given, error); !error) add(absolute);
    return paths;
}

// Removes the temporary files of earlier writes to the name whose writer is gone.
void remove_abandoned(int folder, const std::string& prefix) {
    UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) return;
    DIR* dir = ::fdopendir(listing.get());
    if (!dir) return;
    listing.release();
    std::vector<std::string> abandoned;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (temporary_file::is_temporary_of(name, prefix)) abandoned.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : abandoned) {
        UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!fd || !temporary_file::is_abandoned(fd.get())) continue;
        // Still the file that was locked (not renamed away and replaced meanwhile)?
        struct stat held {
        }, named{};
        if (::fstat(fd.get(), &held) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(held, named))
            ::unlinkat(folder, name.c_str(), 0);
    }
}

// The temporary file in its folder's handle: removed when the write does not reach the rename.
class Temporary {
public:
    Temporary(int folder, std::string name, UniqueFd fd)
        : m_folder(folder), m_name(std::move(name)), m_fd(std::move(fd)) {}
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary() {
        if (!m_renamed) ::unlinkat(m_folder, m_name.c_str(), 0);
    }

    int fd() const { return m_fd.get(); }
    const std::string& name() const { return m_name; }
    void renamed() { m_renamed = true; }

private:
    int m_folder;
    std::string m_name;
    UniqueFd m_fd;
    bool m_renamed = false;
};

std::expected<std::unique_ptr<Temporary>, ConfinedWriteError> create_temporary(int folder, const std::string& prefix) {
    for (int attempt = 0;; ++attempt) {
        std::string name = temporary_file::fresh_name(prefix);
        UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (fd) {
            auto temporary = std::make_unique<Temporary>(folder, std::move(name), std::move(fd));
            if (auto held = temporary_file::hold(temporary->fd()); !held) return failure(Step::Write, held.error());
            return temporary;
        }
        if (errno != EEXIST || attempt == 8) return system_failure(Step::Write);
    }
}

}  // namespace

std::expected<void, ConfinedWriteError> write_file_below(const fs::path& root, const fs::path& folders,
                                                         std::string_view name, std::string_view bytes,
                                                         std::optional<mode_t> mode) {
    UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd) return system_failure(Step::Folder);
    std::vector<std::string> paths = root_paths(root_fd.get(), root);
    FolderChain chain(std::move(root_fd), std::move(paths));
    int links = 0;
    for (const std::string& piece : pieces_of(folders.string())) {
        if (auto entered = chain.enter(piece, true, Step::Folder, links); !entered) return entered;
    }
    if (auto inside = chain.inside(); !inside) return inside;

    // The name itself may be a link the user keeps to a note elsewhere within the root: the
    // note then replaces the file it names, and the link stays.
    std::string file(name);
    for (;;) {
        struct stat entry {};
        if (::fstatat(chain.top(), file.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(entry.st_mode)) break;
        if (++links > kMaxLinks) {
            errno = ELOOP;
            return system_failure(Step::Write);
        }
        auto target = read_link(chain.top(), file);
        // No longer a link: look again.
        if (!target) continue;
        if (auto allowed = may_follow(chain.top(), file, entry, *target); !allowed) return allowed;
        std::vector<std::string> pieces = pieces_of(*target);
        if (pieces.empty() || target->back() == '/' || pieces.back() == "." || pieces.back() == "..") {
            errno = EISDIR;
            return system_failure(Step::Write);
        }
        file = pieces.back();
        pieces.pop_back();
        std::string folder = target->front() == '/' ? "/" : "";
        for (const auto& piece : pieces) folder += piece + "/";
        if (!folder.empty()) {
            if (auto walked = chain.follow(folder, false, Step::Write, links); !walked) return walked;
        }
    }

    const int folder = chain.top();
    const std::string prefix = temporary_file::prefix_for(file);
    remove_abandoned(folder, prefix);
    struct stat existing {};
    const bool exists =
        ::fstatat(folder, file.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode);

    auto temporary = create_temporary(folder, prefix);
    if (!temporary) return std::unexpected(std::move(temporary).error());
    // A private file is never readable by others on the way.
    if (mode && ::fchmod((*temporary)->fd(), *mode) != 0) return system_failure(Step::Write);
    if (auto written = temporary_file::write_all((*temporary)->fd(), bytes); !written)
        return failure(Step::Write, written.error());
    if (exists && !mode) {
        if (::fchmod((*temporary)->fd(), existing.st_mode & 07777) != 0) return system_failure(Step::Write);
        // Only a privileged process may give a file away; the owner is then the writer.
        (void)::fchown((*temporary)->fd(), existing.st_uid, existing.st_gid);
    }
    if (::fsync((*temporary)->fd()) != 0) return system_failure(Step::Write);
    if (!chain.still_below_root()) return failure(Step::Moved);
    if (::renameat(folder, (*temporary)->name().c_str(), folder, file.c_str()) != 0) return system_failure(Step::Write);
    (*temporary)->renamed();
    // Some file systems cannot flush a folder; the rename is then as lasting as they make it.
    if (::fsync(folder) != 0 && errno != EINVAL && errno != ENOTSUP) return system_failure(Step::Write);
    return {};
}

}  // namespace quorla
