#pragma once
// The shell's own commands the interface calls ("plugin:<plugin>|<command>"): the main window's
// show, unminimize, focus and theme, the open and save dialogs, message boxes, writing a text file the user
// chose to save, the URL opener, the clipboard and the application version. ShellPlugins decodes a request,
// checks it against the grant (platform/shell_grant.h) and asks the shell in use to do the
// work through PluginHost, so that every shell answers and refuses alike.
//
// Threading: main thread only, like the shell's command handler. A dialog answers later, from
// the main thread as well.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/shell.h"
#include "platform/shell_grant.h"

namespace quorla::platform {

enum class WindowTheme { System, Light, Dark };

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct DialogRequest {
    enum class Kind { Open, Save };
    Kind kind = Kind::Open;
    std::string title;
    // Save: a file name, or a path whose folder the dialog starts in.
    std::string default_path;
    std::vector<FileFilter> filters;
    bool directory = false;  // open: pick a folder
    bool multiple = false;   // open: pick several
};

// The paths the user chose; empty when the dialog was cancelled.
using DialogAnswer = Result<std::vector<std::string>>;

// A message box of the application's own: the page's text under the product's name, with OK
// alone or with OK and Cancel. Cancel is the default answer, so a stray Enter or Escape never
// confirms anything.
struct MessageRequest {
    std::string title;  // empty: the product name
    std::string message;
    bool cancellable = false;
};

// True when the user chose OK.
using MessageAnswer = Result<bool>;

// What a shell does for the plugin commands. Main thread only.
class PluginHost {
public:
    PluginHost() = default;
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;
    virtual ~PluginHost() = default;

    virtual Window* window(std::string_view label) = 0;
    virtual Status set_theme(Window& window, WindowTheme theme) = 0;
    // Shows the dialog and calls `done` exactly once, on the main thread, when it closes.
    virtual void run_dialog(DialogRequest request, std::function<void(DialogAnswer)> done) = 0;
    // Shows the message box and calls `done` exactly once, on the main thread, when it closes.
    virtual void run_message(MessageRequest request, std::function<void(MessageAnswer)> done) = 0;
    // Hands an already checked URL to the user's default handler.
    virtual Status open_url(std::string_view url) = 0;
    // Puts `text` on the desktop's clipboard. The page's own clipboard works only during a
    // click, so text copied once an answer has come back goes through the shell.
    virtual Status write_clipboard(std::string_view text) = 0;
};

class ShellPlugins {
public:
    explicit ShellPlugins(PluginHost& host) : m_host(host) {}

    // A request whose name begins with "plugin:" is answered here (refused when the grant
    // does not cover it) and true is returned; any other request is left alone.
    bool handle(const CommandRequest& request);

    const FileScope& file_scope() const { return m_scope; }

private:
    Result<Json> window_command(PluginCommand command, const CommandRequest& request);
    void dialog(PluginCommand command, const CommandRequest& request);
    void message(const CommandRequest& request);
    Result<Json> write_text_file(const Json& args);
    Result<Json> open_url(const Json& args);
    Result<Json> write_clipboard(const Json& args);

    PluginHost& m_host;
    FileScope m_scope;
};

// Writes `text` to `path`, replacing what is there atomically: a failure leaves the old file.
Status write_text_file_at(const std::string& path, std::string_view text);

}  // namespace quorla::platform
