// Writing a client's configuration: guarded by the plan's revision, through a private
// temporary file beside it, with a backup of the previous file, and a final rename.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "assistant/setup.h"
#include "core/ids.h"
#include "core/unique_fd.h"

namespace quorla::assistant_setup {

namespace fs = std::filesystem;

namespace {

// Serialises installations in this process. C++ mutexes are not poisoned by an exception, so
// an installation that ends by one marks the lock unusable itself.
struct SetupLock {
    std::mutex mutex;
    bool unusable = false;  // guarded by mutex
};

SetupLock& setup_lock() {
    static SetupLock lock;
    return lock;
}

// Creates `path` new, mode 0600, and writes and syncs `bytes`. With `keep`, the file stays open
// there, locked (flock), so that no other installation takes it for a killed one's.
Status write_private(const fs::path& path, std::string_view bytes, UniqueFd* keep) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return fail("Could not create the setup file. No existing configuration was overwritten.");
    bool written = !keep || ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    // The mode is 0600 whatever the process's file-creation mask.
    written = written && ::fchmod(fd.get(), 0600) == 0;
    while (written && !bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            written = false;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    written = written && ::fsync(fd.get()) == 0;
    if (keep && written) {
        *keep = std::move(fd);
        return {};
    }
    written = ::close(fd.release()) == 0 && written;
    if (!written) {
        // An incomplete file is of no use to anyone, and it is ours.
        ::unlink(path.c_str());
        return fail("Could not save the setup file");
    }
    return {};
}

// Makes the folder's entries (names created, renamed) durable.
bool sync_folder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && ::fsync(fd.get()) == 0;
}

bool is_temporary_name(std::string_view name) {
    // ".quorla-" + a lower-case hyphenated UUID + ".tmp"
    constexpr std::string_view kPrefix = ".quorla-", kSuffix = ".tmp";
    if (name.size() != kPrefix.size() + 36 + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
        return false;
    const std::string_view uuid = name.substr(kPrefix.size(), 36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const char c = uuid[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Removes the temporary files that installations killed before their end left in `folder`.
// A live installation (of any process) holds a lock on its own, which is passed over.
void remove_abandoned_temporaries(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path path = it->path();
        if (!is_temporary_name(path.filename().native())) continue;
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat info {};
        if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
    }
}

constexpr std::string_view kSaved =
    "Setup saved. Restart your desktop assistant, then enable Quorla and select meetings below.";

Result<SetupResult> install_locked(const SetupInputs& inputs, std::string_view revision,
                                   const BeforeCommit& before_commit) {
    const fs::path config = config_path(inputs.home, inputs.environment, inputs.client);
    TRY_ASSIGN(std::optional<std::string> content, read_config(config));
    if (fingerprint(content, config, inputs.executable, inputs.data_dir) != revision)
        return fail("The assistant configuration changed. Refresh setup before saving; no changes were made.");
    TRY_ASSIGN(Edit edit, render(inputs.client, content, inputs.executable, inputs.data_dir));
    if (edit.configured) return fail("This copy of Quorla is already configured. Restart the assistant to load it.");

    const fs::path folder = config.parent_path();
    if (folder.empty()) return fail("Invalid configuration location");
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail("Could not create the assistant configuration folder");

    remove_abandoned_temporaries(folder);
    const fs::path temporary = folder / (".quorla-" + new_uuid_v4() + ".tmp");
    UniqueFd temporary_lock;
    TRY(write_private(temporary, edit.text, &temporary_lock));
    // From here on the temporary file is ours and goes away whatever happens.
    struct RemoveTemporary {
        const fs::path& path;
        ~RemoveTemporary() { ::unlink(path.c_str()); }
    } remove_temporary{temporary};

    if (before_commit) before_commit();
    TRY_ASSIGN(std::optional<std::string> now, read_config(config));
    SetupResult result;
    result.message = std::string(kSaved);
    if (content && now && *content == *now) {
        const fs::path backup = folder / (config.filename().native() + ".quorla-backup-" + new_uuid_v4());
        TRY(private_write(backup, *content));
        result.backup_path = path_text(backup);
    } else if (content || now) {
        return fail("The assistant configuration changed while setup was saving. Refresh and retry.");
    }
    // The backup's and the temporary file's names are on the disk before the rename, and the
    // rename is before the answer.
    constexpr std::string_view kUnfinished = "Could not finish setup. Your backup is preserved.";
    if (!sync_folder(folder) || ::rename(temporary.c_str(), config.c_str()) != 0) return fail(std::string(kUnfinished));
    if (!sync_folder(folder)) return fail(std::string(kUnfinished));
    return result;
}

}  // namespace

Status private_write(const fs::path& path, std::string_view bytes) { return write_private(path, bytes, nullptr); }

Result<SetupResult> install(const SetupInputs& inputs, std::string_view revision, const BeforeCommit& before_commit) {
    SetupLock& lock = setup_lock();
    std::lock_guard guard(lock.mutex);
    if (lock.unusable) return fail("Setup is temporarily unavailable");
    try {
        return install_locked(inputs, revision, before_commit);
    } catch (...) {
        lock.unusable = true;
        throw;
    }
}

}  // namespace quorla::assistant_setup
