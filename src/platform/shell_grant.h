#pragma once
// What the interface may ask of the shell itself, beyond the core's own commands: which plugin
// commands, which URL schemes the opener takes, and which files the page may write. Every shell
// (the desktop one and the browser-test host) enforces the same rules through this code.

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quorla::platform {

enum class PluginCommand {
    WindowShow,
    WindowUnminimize,
    WindowSetFocus,
    WindowSetTheme,
    DialogOpen,
    DialogSave,
    DialogMessage,
    WriteTextFile,
    OpenUrl,
    AppVersion,
    ClipboardWriteText,
};

// The plugin command a request name ("plugin:<plugin>|<command>") stands for, when the page may
// call it. Everything else the shell could offer (reading files, closing or moving the window,
// new windows...) is refused.
std::optional<PluginCommand> granted_plugin_command(std::string_view name);

// Whether the opener may hand `url` to the user's default handler: http:// and https:// (scheme
// in any letter case) alone, with no control characters or spaces anywhere.
bool is_openable_url(std::string_view url);

// An openable http:// or https:// address: a web link, the only kind a link in the window leads
// to when the user clicks it.
bool is_web_url(std::string_view url);

// Files the page may write: exactly the paths the user picked in a save dialog during this run.
// A folder or file picked in an open dialog grants nothing, and nothing is ever granted for
// reading. Thread-safe.
class FileScope {
public:
    // Records a path the user chose in a save dialog. Relative paths are ignored.
    void allow_saved_path(const std::string& path);
    bool may_write(std::string_view path) const;

private:
    mutable std::mutex m_mutex;
    std::set<std::string, std::less<>> m_saved;  // guarded by m_mutex
};

}  // namespace quorla::platform
