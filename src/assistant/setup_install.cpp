// Writing a client's configuration: guarded by the plan's revision, replaced atomically
// through a private temporary file beside it, with a backup of the previous file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "assistant/setup.h"
#include "core/atomic_file.h"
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

// Creates `path` new, mode 0600, and writes and syncs `bytes`.
Status write_private(const fs::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return fail("Could not create the setup file. No existing configuration was overwritten.");
    // The mode is 0600 whatever the process's file-creation mask.
    bool written = ::fchmod(fd.get(), 0600) == 0;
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

    // The configuration is replaced as every file the user owns is (a temporary file beside
    // it, kept private, which a later installation removes if this one is killed), and the
    // last look at it comes between the complete temporary file and the rename.
    constexpr std::string_view kUnfinished = "Could not finish setup. Your backup is preserved.";
    SetupResult result;
    result.message = std::string(kSaved);
    std::optional<std::string> refused;
    bool committing = false;
    const auto check_and_back_up = [&]() -> Status {
        if (before_commit) before_commit();
        auto now = read_config(config);
        if (!now) {
            refused = now.error();
            return fail(now.error());
        }
        if (content && *now && *content == **now) {
            const fs::path backup = folder / (config.filename().native() + ".quorla-backup-" + new_uuid_v4());
            if (auto saved = private_write(backup, *content); !saved) {
                refused = saved.error();
                return saved;
            }
            result.backup_path = path_text(backup);
        } else if (content || *now) {
            refused = "The assistant configuration changed while setup was saving. Refresh and retry.";
            return fail(*refused);
        }
        // The backup's name is on the disk before the rename.
        committing = true;
        if (!sync_folder(folder)) return fail(std::string(kUnfinished));
        return {};
    };
    auto written = write_file_atomically(config, edit.text, {.mode = 0600, .before_rename = check_and_back_up});
    if (!written) {
        if (refused) return fail(*refused);
        if (committing) return fail(std::string(kUnfinished));
        return fail("Could not save the setup file");
    }
    return result;
}

}  // namespace

Status private_write(const fs::path& path, std::string_view bytes) { return write_private(path, bytes); }

Result<SetupResult> install(const SetupInputs& inputs, std::string_view revision, const BeforeCommit& before_commit) {
    SetupLock& lock = setup_lock();
    std::lock_guard guard(lock.mutex);
    if (lock.unusable) return fail("Setup is temporarily unavailable");
    try {
        return install_locked(inputs, revision, before_commit);
    } catch (...) {
        // A half-done install leaves files this lock cannot vouch for: set-up stays off until
        // the program restarts, and the failure goes on to the command's boundary.
        lock.unusable = true;
        throw;
    }
}

}  // namespace quorla::assistant_setup
