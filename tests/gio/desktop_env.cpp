/*
 * Builds a throwaway desktop in a temporary folder and points the XDG variables at it while static
 * objects are initialised, before main and so before GLib first reads them. Desktop entries there
 * run a shell script that appends a line to launches.txt, and the tests learn what was launched by
 * reading that file back. The folder's path comes from desktop_root(), which creates it on first
 * use. The file is shared by all tests of the process and is not cleared between them, so callers
 * compare against an earlier count.
 */
#include "gio/desktop_env.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/poll.h"

namespace quorla::testing {

namespace fs = std::filesystem;

namespace {

// Creates missing parent folders and replaces an existing file.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A desktop entry that handles one MIME type and runs the recorder with its own id as $1 and the
// URI, which GIO puts in place of %u, as $2. extra_name must be empty or a whole line with its
// newline, as Exec= follows it directly.
std::string entry(const std::string& name, const std::string& extra_name, const std::string& id,
                  const std::string& mime) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\n" + extra_name + "Exec=/bin/sh " +
           (desktop_root() / "record.sh").string() + " " + id + " %u\nMimeType=" + mime + ";\n";
}

fs::path make_root() {
    const fs::path base = fs::temp_directory_path() / "quorla-tests";
    fs::create_directories(base);
    std::string pattern = (base / "gio.XXXXXX").string();
    // mkdtemp replaces the six X's in pattern itself, so pattern then holds the real path. Without
    // the folder the tests would see the machine's own desktop, hence the abort.
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
}

struct DesktopEnvironment {
    DesktopEnvironment() {
        const fs::path& root = desktop_root();
        // The last argument, 1, overwrites values inherited from the session; otherwise the user's
        // real applications would show up.
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root / "system-data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root / "system-config").c_str(), 1);
        // With this set, GIO would also look for lists named after the desktop, such as
        // gnome-mimeapps.list, ahead of the plain mimeapps.list.
        unsetenv("XDG_CURRENT_DESKTOP");
        // The unlocalised Name must win over a translation.
        setenv("LANGUAGE", "de", 1);
        // No session bus: GIO must not start one to announce launches.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);

        // For "calendar.desktop" and "/tmp/a.ics" this appends the line "calendar.desktop
        // /tmp/a.ics".
        write(root / "record.sh", "printf '%s %s\\n' \"$1\" \"$2\" >> '" + (root / "launches.txt").string() + "'\n");
        const fs::path apps = root / "data" / "applications";
        write(apps / "mail-default.desktop",
              entry("Mail Default", "Name[de]=Post\n", "mail-default.desktop", "x-scheme-handler/mailto"));
        write(apps / "mail-other.desktop", entry("Mail Other", "", "mail-other.desktop", "x-scheme-handler/mailto"));
        write(apps / "calendar.desktop", entry("Calendar Recorder", "", "calendar.desktop", "text/calendar"));
        // GIO lists nothing without the cache that update-desktop-database would write.
        write(apps / "mimeinfo.cache",
              "[MIME Cache]\nx-scheme-handler/mailto=mail-other.desktop;mail-default.desktop;\n"
              "text/calendar=calendar.desktop;\n");
        write(root / "config" / "mimeapps.list",
              "[Default Applications]\nx-scheme-handler/mailto=mail-default.desktop\n"
              "text/calendar=calendar.desktop\n");
        write(root / "data" / "mime" / "globs2", "50:text/calendar:*.ics\n");
        // Desktop assistants: Codex in the user's and the system's applications, Claude in the
        // system's only.
        const std::string codex = "[Desktop Entry]\nType=Application\nName=Codex Recorder\nExec=/bin/sh " +
                                  (root / "record.sh").string() + " codex.desktop\n";
        write(apps / "codex.desktop", codex);
        write(root / "system-data" / "applications" / "codex.desktop", codex);
        write(root / "system-data" / "applications" / "com.anthropic.claudefordesktop.desktop",
              "[Desktop Entry]\nType=Application\nName=Claude Recorder\nExec=/bin/sh " + (root / "record.sh").string() +
                  " claude\n");
        write(root / "launches.txt", "");
    }
    ~DesktopEnvironment() {
        // The error_code overload keeps a failed removal from throwing out of a destructor at
        // exit.
        std::error_code ignored;
        fs::remove_all(desktop_root(), ignored);
    }
};

// Its constructor calls desktop_root(), so that function's static path is complete first and
// destroyed later, which lets the destructor still use it.
const DesktopEnvironment g_desktop;

}  // namespace

const fs::path& desktop_root() {
    static const fs::path root = make_root();
    return root;
}

std::vector<std::string> launches() {
    std::vector<std::string> lines;
    std::ifstream in(desktop_root() / "launches.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> wait_for_launches(std::size_t count, std::chrono::milliseconds limit) {
    // The handlers are separate processes: their output can only be polled for. The caller checks
    // the lines.
    std::vector<std::string> lines;
    // Each poll rereads the whole file. After the limit, the lines of the last read are returned,
    // which may be fewer than count.
    poll_until([&] { return (lines = launches()).size() >= count; }, limit);
    return lines;
}

}  // namespace quorla::testing
