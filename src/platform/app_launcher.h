#pragma once
// The applications of the desktop as the core sees them: which installed applications take a
// kind of link or file, in the system's own order, and opening a link or file with one of them
// or with the system's default; and the installed application known by one of a few names
// (the desktop assistants), started on its own. The GIO implementation lives in platform/linux/, a scripted
// fake in platform/fakes/.
//
// Thread contract: every member may be called from any thread, concurrently. A launch
// confirmation may run on a thread of the implementation's choosing, also after the caller
// stopped waiting for it.

#include <filesystem>
#include <functional>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorla::platform {

// What is handed over: a mailto: link, an iCalendar file or a folder, each file or folder given
// as a file: URL (a folder opens in the file manager).
enum class HandlerKind { MailLink, CalendarFile, Folder };

struct InstalledApp {
    // The system's identifier of the application (on Linux its desktop-file id).
    std::string id;
    // The application's own, unlocalised name.
    std::string name;

    bool operator==(const InstalledApp&) const = default;
};

// Told once whether the system launched the application. Dropping it uncalled means no
// answer will come.
using LaunchConfirmation = std::function<void(bool launched)>;

// How starting an installed application by its entry ended.
enum class EntryLaunch {
    Launched,    // the system's launcher took the entry and reported success
    NotStarted,  // the launcher itself could not be run
    Failed,      // the launcher ran and reported a failure
};

enum class LaunchRefusal {
    InvalidUri,  // the system does not take the text as a URI
    UnknownApp,  // no candidate of the kind has the requested id
};

class AppLauncher {
public:
    AppLauncher() = default;
    AppLauncher(const AppLauncher&) = delete;
    AppLauncher& operator=(const AppLauncher&) = delete;
    virtual ~AppLauncher() = default;

    // The applications that can take `kind`, in the system's order, each id once. Asks the
    // system afresh on every call; an empty list is a valid answer.
    virtual std::vector<InstalledApp> handlers(HandlerKind kind) = 0;

    // Starts opening `uri` with the first candidate of `kind` whose id is `app_id`, or with
    // the system's default application for the URI when `app_id` is absent. On success the
    // request is under way and `confirmed` will be called at most once; on refusal nothing was
    // started and `confirmed` is dropped uncalled.
    virtual std::optional<LaunchRefusal> open_uri(std::string_view uri, HandlerKind kind,
                                                  std::optional<std::string_view> app_id,
                                                  LaunchConfirmation confirmed) = 0;

    // The entry of the first of `ids` (desktop-file ids) that the desktop knows, searching the
    // user's applications before the system's, as the path of its file; nothing when none is.
    virtual std::optional<std::filesystem::path> desktop_entry(std::span<const std::string> ids);

    // Starts the application of the entry file `entry` and waits until the system's launcher
    // has handed it over (not until the application ends).
    virtual EntryLaunch launch_desktop_entry(const std::filesystem::path& entry);
};

}  // namespace quorla::platform
