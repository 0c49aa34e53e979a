/*
 * Renames a recording out of the way so that a delete can still be undone, and clears up leftover
 * files later. set_recording_aside returns both names, and put_recording_back uses that pair for
 * the reverse move. settle_set_aside_recordings rebuilds the pair from the file name alone and
 * lets the repository decide between putting back and unlinking. An empty result means nothing was
 * moved, while an error means the folder could not be resolved or the rename failed.
 */
#include "app/recording_set_aside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "core/log.h"
#include "data/recording_path.h"
#include "data/repository.h"

namespace quorla::app {

namespace {

namespace fs = std::filesystem;

std::string errno_text() { return std::generic_category().message(errno); }

bool is_plain_file(const fs::path& path) {
    // lstat looks at the link itself, so a symbolic link does not count as plain even when its
    // target is a regular file.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Renames without replacing a file of the new name; where the file system cannot say so in one
// step, a hard link does the same.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only these two errors lead to the fallback; others, such as EEXIST, fail here with errno
    // left for the caller's log text.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // link fails when the new name is taken, which keeps the no-replace rule; the old name goes
    // only after the new one exists.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    (void)::unlink(from.c_str());
    return true;
}

}  // namespace

Result<std::optional<SetAside>> set_recording_aside(const fs::path& recordings_dir, std::string_view id,
                                                    std::string_view stored) {
    std::error_code error;
    const fs::path folder = fs::canonical(recordings_dir, error);
    if (error == std::errc::no_such_file_or_directory) return std::nullopt;
    if (error) return fail("Could not delete recording audio: " + error.message());

    auto path = data::recording_path(folder, id, stored);
    if (!path) {
        log::warn("Leaving audio outside the expected recording path", {{"session_id", std::string(id)}});
        return std::nullopt;
    }
    struct stat info {};
    if (::lstat(path->c_str(), &info) != 0) return std::nullopt;  // already gone, or unreadable: nothing to move
    if (!S_ISREG(info.st_mode)) {
        log::warn("Leaving a recording path that is not a regular file", {{"session_id", std::string(id)}});
        return std::nullopt;
    }
    fs::path aside = *path;
    // += appends without a separator, so m1.wav becomes m1.wav.deleting in the same folder.
    aside += kSetAsideSuffix;
    if (::rename(path->c_str(), aside.c_str()) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return fail("Could not delete recording audio: " + errno_text());
    }
    return SetAside{*path, aside};
}

void put_recording_back(const SetAside& moved, std::string_view id) {
    if (!rename_no_replace(moved.aside, moved.path))
        log::warn("Could not put a recording back after a refused delete: " + errno_text(),
                  {{"session_id", std::string(id)}});
}

std::size_t settle_set_aside_recordings(data::Repository& repository, const fs::path& recordings_dir) {
    std::error_code error;
    const fs::path folder = fs::canonical(recordings_dir, error);
    if (error) return 0;
    const std::string ending = ".wav" + std::string(kSetAsideSuffix);
    std::size_t settled = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The ending has 13 characters, so m1.wav.deleting (15) gives the id m1; a name that is
        // only the ending would give an empty id and is skipped.
        if (name.size() <= ending.size() || !name.ends_with(ending)) continue;
        const std::string id = name.substr(0, name.size() - ending.size());
        const SetAside moved{folder / (id + ".wav"), it->path()};
        if (!is_plain_file(moved.aside)) continue;
        auto session = repository.get_session(id);
        if (!session) {
            log::warn("Leaving a set-aside recording until its meeting can be read: " + session.error(),
                      {{"session_id", id}});
            continue;
        }
        // The read succeeded, so an empty value here means that the row is gone.
        if (*session) {
            // The delete did not happen: the meeting keeps its recording.
            log::info("Putting back the recording of a meeting whose delete did not finish", {{"session_id", id}});
            put_recording_back(moved, id);
        } else if (::unlink(moved.aside.c_str()) != 0 && errno != ENOENT) {
            log::warn("Could not remove the recording of a deleted meeting: " + errno_text(), {{"session_id", id}});
            continue;
        } else {
            log::info("Removed the recording of a meeting deleted before the program ended", {{"session_id", id}});
        }
        ++settled;
    }
    return settled;
}

}  // namespace quorla::app
