#include "platform/shell_grant.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace quorla::platform {

namespace {

constexpr std::array<std::pair<std::string_view, PluginCommand>, 11> kGranted{{
    {"plugin:window|show", PluginCommand::WindowShow},
    {"plugin:window|unminimize", PluginCommand::WindowUnminimize},
    {"plugin:window|set_focus", PluginCommand::WindowSetFocus},
    {"plugin:window|set_theme", PluginCommand::WindowSetTheme},
    {"plugin:dialog|open", PluginCommand::DialogOpen},
    {"plugin:dialog|save", PluginCommand::DialogSave},
    {"plugin:dialog|message", PluginCommand::DialogMessage},
    {"plugin:fs|write_text_file", PluginCommand::WriteTextFile},
    {"plugin:opener|open_url", PluginCommand::OpenUrl},
    {"plugin:app|version", PluginCommand::AppVersion},
    {"plugin:clipboard|write_text", PluginCommand::ClipboardWriteText},
}};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char wanted, char c) { return std::tolower(static_cast<unsigned char>(c)) == wanted; });
}

}  // namespace

std::optional<PluginCommand> granted_plugin_command(std::string_view name) {
    for (const auto& [key, command] : kGranted)
        if (key == name) return command;
    return std::nullopt;
}

bool is_openable_url(std::string_view url) {
    // A space or control character never belongs in a link, and would let a handler read the
    // text as something other than the address the page showed.
    if (std::ranges::any_of(url, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
        return false;
    // Web links alone: a mail or phone link, a file or a script address from the page would
    // have the desktop act for the page (a draft with an attachment, a call) without the user.
    // The outcome hand-off opens its mail drafts and calendar files through its own commands.
    for (std::string_view prefix : {"http://", "https://"})
        if (starts_with_ignoring_case(url, prefix)) return true;
    return false;
}

bool is_web_url(std::string_view url) {
    return is_openable_url(url) &&
           (starts_with_ignoring_case(url, "http://") || starts_with_ignoring_case(url, "https://"));
}

void FileScope::allow_saved_path(const std::string& path) {
    if (path.empty() || path.front() != '/') return;
    std::lock_guard lock(m_mutex);
    m_saved.insert(path);
}

bool FileScope::may_write(std::string_view path) const {
    std::lock_guard lock(m_mutex);
    return m_saved.contains(path);
}

}  // namespace quorla::platform
