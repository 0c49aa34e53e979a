/*
 * Takes each "plugin:" request through a fixed order: the name is looked up in the grant, the
 * calling window is checked, and only then are the arguments decoded and the work passed on.
 * Commands that finish at once return a Result, which handle() sends as the reply. The two file
 * dialogs and the message box keep the reply in a callback and send it when the host reports the
 * user's answer. The save dialog and the file write are tied together through m_scope: a path has
 * to come out of the first before the second accepts it.
 */
#include "platform/shell_plugins.h"

#include <memory>
#include <utility>

#include "core/atomic_file.h"
#include "core/json_fields.h"
#include "core/version.h"
#include "platform/private_files.h"

namespace quorla::platform {

namespace {

// The page sends null for an option it leaves out, so null takes the fallback throughout.
using json_fields::bool_field;
using json_fields::NullIs;
using json_fields::string_field;

// The grant names one window.
constexpr std::string_view kMainWindow = "main";

// Null gives an empty list, but one wrong item fails the whole list: ["txt", 3] is refused. `what`
// only names the field in the error.
Result<std::vector<std::string>> string_list(const Json& value, std::string_view what) {
    std::vector<std::string> list;
    if (value.is_null()) return list;
    if (!value.is_array()) return fail(std::string(what) + " must be a list");
    for (const Json& item : value) {
        if (!item.is_string()) return fail(std::string(what) + " must be a list of texts");
        list.push_back(item.get<std::string>());
    }
    return list;
}

// Any command but DialogSave becomes an open dialog, so only the two dialog commands may be passed
// in.
Result<DialogRequest> dialog_request(PluginCommand command, const Json& args) {
    DialogRequest request;
    request.kind = command == PluginCommand::DialogSave ? DialogRequest::Kind::Save : DialogRequest::Kind::Open;
    // Options that are missing or not an object count as empty, and the dialog opens with its
    // defaults. contains() must come first: operator[] on a const Json needs the key to exist.
    const Json options = args.contains("options") && args["options"].is_object() ? args["options"] : Json::object();
    TRY_ASSIGN(request.title, string_field(options, "title", NullIs::Missing, ""));
    TRY_ASSIGN(request.default_path, string_field(options, "defaultPath", NullIs::Missing, ""));
    // A save request leaves both flags false, whatever the page sent for them.
    if (request.kind == DialogRequest::Kind::Open) {
        TRY_ASSIGN(request.directory, bool_field(options, "directory", NullIs::Missing, false));
        TRY_ASSIGN(request.multiple, bool_field(options, "multiple", NullIs::Missing, false));
    }
    if (options.contains("filters") && !options["filters"].is_null()) {
        if (!options["filters"].is_array()) return fail("filters must be a list");
        for (const Json& entry : options["filters"]) {
            if (!entry.is_object()) return fail("a filter must be an object");
            FileFilter filter;
            TRY_ASSIGN(filter.name, string_field(entry, "name", NullIs::Missing, ""));
            // A missing "extensions" becomes null here, which string_list turns into an empty
            // list, so leaving it out and sending null mean the same.
            TRY_ASSIGN(filter.extensions, string_list(entry.value("extensions", Json()), "extensions"));
            request.filters.push_back(std::move(filter));
        }
    }
    return request;
}

}  // namespace

// True means that the reply has been sent or will be, refusals included, so the caller must not
// answer again.
bool ShellPlugins::handle(const CommandRequest& request) {
    if (!request.name.starts_with("plugin:")) return false;
    auto command = granted_plugin_command(request.name);
    if (!command) {
        request.reply->send(fail(request.name + " is not allowed"));
        return true;
    }
    // This is the window that sent the request; the "label" read in window_command is the window
    // to act on.
    if (request.window != kMainWindow) {
        request.reply->send(fail(request.name + " is not allowed from this window"));
        return true;
    }
    // Each granted command needs a case here: one without would return true and leave the page
    // waiting for a reply.
    switch (*command) {
        case PluginCommand::WindowShow:
        case PluginCommand::WindowUnminimize:
        case PluginCommand::WindowSetFocus:
        case PluginCommand::WindowSetTheme: request.reply->send(window_command(*command, request)); break;
        case PluginCommand::DialogOpen:
        case PluginCommand::DialogSave: dialog(*command, request); break;
        case PluginCommand::DialogMessage: message(request); break;
        case PluginCommand::WriteTextFile: request.reply->send(write_text_file(request.args)); break;
        case PluginCommand::OpenUrl: request.reply->send(open_url(request.args)); break;
        case PluginCommand::AppVersion: request.reply->send(Json(std::string(kVersion))); break;
        case PluginCommand::ClipboardWriteText: request.reply->send(write_clipboard(request.args)); break;
    }
    return true;
}

Result<Json> ShellPlugins::window_command(PluginCommand command, const CommandRequest& request) {
    TRY_ASSIGN(std::string label, string_field(request.args, "label", NullIs::Missing, std::string(kMainWindow)));
    // A label other than "main" never reaches the host and gets the same error as a main window
    // that does not exist.
    Window* window = label == kMainWindow ? m_host.window(label) : nullptr;
    if (!window) return fail("window not found: " + label);
    switch (command) {
        case PluginCommand::WindowShow: TRY(window->show()); break;
        case PluginCommand::WindowUnminimize: TRY(window->unminimize()); break;
        case PluginCommand::WindowSetFocus: TRY(window->set_focus()); break;
        // Only WindowSetTheme gets here, since handle() sends four commands to this method and
        // three have their own case.
        default: {
            // null follows the system again.
            TRY_ASSIGN(std::string value, string_field(request.args, "value", NullIs::Missing, ""));
            // A missing value and an empty one also stay on System. The comparison is exact, so
            // "Dark" is an unknown theme.
            WindowTheme theme = WindowTheme::System;
            if (value == "light") theme = WindowTheme::Light;
            else if (value == "dark") theme = WindowTheme::Dark;
            else if (!value.empty()) return fail("unknown theme: " + value);
            TRY(m_host.set_theme(*window, theme));
        }
    }
    return Json(nullptr);
}

void ShellPlugins::dialog(PluginCommand command, const CommandRequest& request) {
    auto decoded = dialog_request(command, request.args);
    if (!decoded) {
        request.reply->send(fail(decoded.error()));
        return;
    }
    // Both flags are read before the request is moved into the host.
    bool save = decoded->kind == DialogRequest::Kind::Save;
    bool multiple = decoded->multiple;
    // The callback can run after this method has returned, so it holds its own copy of the reply.
    // It also holds `this`, which must outlive an open dialog.
    m_host.run_dialog(std::move(*decoded), [this, reply = request.reply, save, multiple](DialogAnswer answer) {
        if (!answer) return reply->send(fail(answer.error()));
        std::vector<std::string>& paths = *answer;
        if (paths.empty()) return reply->send(Json(nullptr));
        // The path is granted before the reply leaves, so a page that writes at once finds it
        // allowed.
        if (save) {
            // Saving is the one way a file comes into the page's reach.
            m_scope.allow_saved_path(paths.front());
            return reply->send(Json(paths.front()));
        }
        // The shape follows the request, not the number of paths: one chosen file is a plain text
        // without `multiple`, and a list of one with it.
        if (!multiple) return reply->send(Json(paths.front()));
        reply->send(Json(paths));
    });
}

// {message, title?, buttons?: "Ok" | "OkCancel"}; answers true for OK.
void ShellPlugins::message(const CommandRequest& request) {
    // The lambda is called on the spot so that a failing TRY_ASSIGN leaves only the decoding, and
    // every error meets at the single reply below.
    auto decoded = [&]() -> Result<MessageRequest> {
        MessageRequest message;
        if (!request.args.contains("message") || !request.args["message"].is_string())
            return fail("message must be a text");
        message.message = request.args["message"].get<std::string>();
        TRY_ASSIGN(message.title, string_field(request.args, "title", NullIs::Missing, ""));
        TRY_ASSIGN(std::string buttons, string_field(request.args, "buttons", NullIs::Missing, "Ok"));
        if (buttons != "Ok" && buttons != "OkCancel") return fail("unknown buttons: " + buttons);
        message.cancellable = buttons == "OkCancel";
        return message;
    }();
    if (!decoded) {
        request.reply->send(fail(decoded.error()));
        return;
    }
    m_host.run_message(std::move(*decoded), [reply = request.reply](MessageAnswer answer) {
        if (!answer) return reply->send(fail(answer.error()));
        reply->send(Json(*answer));
    });
}

Result<Json> ShellPlugins::write_text_file(const Json& args) {
    TRY_ASSIGN(std::string path, string_field(args, "path", NullIs::Missing, ""));
    if (!args.contains("contents") || !args["contents"].is_string()) return fail("contents must be a text");
    // The text must match the granted path exactly. A missing path is "", which is never granted.
    // Checking does not use the grant up, so the same file can be saved again.
    if (!m_scope.may_write(path)) return fail("Quorla can only write a file you chose in the save dialog.");
    TRY(write_text_file_at(path, args["contents"].get_ref<const std::string&>()));
    return Json(nullptr);
}

Result<Json> ShellPlugins::open_url(const Json& args) {
    TRY_ASSIGN(std::string url, string_field(args, "url", NullIs::Missing, ""));
    // Links open with the user's default handler only, never with a named program.
    if (args.contains("with") && !args["with"].is_null()) return fail("Links can only open in your default app.");
    // A missing url arrives as "" and is refused here, as it has neither prefix.
    if (!is_openable_url(url)) return fail("Only http and https links can be opened");
    TRY(m_host.open_url(url));
    return Json(nullptr);
}

// {text}: the text to copy.
Result<Json> ShellPlugins::write_clipboard(const Json& args) {
    if (!args.contains("text") || !args["text"].is_string()) return fail("text must be a text");
    TRY(m_host.write_clipboard(args["text"].get_ref<const std::string&>()));
    return Json(nullptr);
}

// A NUL is refused first because system calls end a path there: "/a/x\0.txt" would name "/a/x",
// not the path that was checked.
Status write_text_file_at(const std::string& path, std::string_view text) {
    if (path.find('\0') != std::string::npos) return fail("Could not write the file: the path contains a NUL byte");
    // A new file gets the mode the user's own mask gives, not the program's private one.
    if (auto written = write_file_atomically(path, text, {.new_file_mode = user_file_mode()}); !written)
        return fail("Could not write " + path + ": " + written.error());
    return {};
}

}  // namespace quorla::platform
