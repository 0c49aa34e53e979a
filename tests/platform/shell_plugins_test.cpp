// The shell's own commands and the grant that limits them, against a scripted host.
#include "platform/shell_plugins.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/private_files.h"
#include "support/temp_dir.h"

namespace quorla::platform {
namespace {

// Each call that would change the window is noted by name and reported as a success, so a test can
// compare both which calls were made and their order. Reading the label or the visibility leaves
// no trace in the list.
class ScriptedWindow final : public Window {
public:
    std::string_view label() const override { return "main"; }
    Status show() override { return record("show"); }
    Status hide() override { return record("hide"); }
    Status unminimize() override { return record("unminimize"); }
    Status set_focus() override { return record("set_focus"); }
    bool is_visible() const override { return true; }

    std::vector<std::string> calls;

private:
    Status record(std::string call) {
        calls.push_back(std::move(call));
        return {};
    }
};

// Takes the place of the desktop: it stores what the plugins ask for and answers from queues that
// a test fills beforehand. Every callback runs before the method returns, so an answer is already
// there when Fixture::call looks for it, and a queue filled after the call comes too late.
class ScriptedHost final : public PluginHost {
public:
    // A null pointer stands for an unknown window; the plugins turn it into the "window not found"
    // error.
    Window* window(std::string_view label) override { return label == "main" ? &main : nullptr; }
    Status set_theme(Window&, WindowTheme theme) override {
        themes.push_back(theme);
        return {};
    }
    void run_dialog(DialogRequest request, std::function<void(DialogAnswer)> done) override {
        dialogs.push_back(std::move(request));
        // front() and pop_front() are undefined on an empty deque, so both are guarded. The front
        // element is moved from first and removed after that.
        DialogAnswer answer = answers.empty() ? DialogAnswer{} : std::move(answers.front());
        if (!answers.empty()) answers.pop_front();
        done(std::move(answer));
    }
    void run_message(MessageRequest request, std::function<void(MessageAnswer)> done) override {
        messages.push_back(std::move(request));
        // The fallback is a successful answer that holds false, as if the box was closed without a
        // choice. A box that could not be shown is scripted with fail() instead.
        MessageAnswer answer = message_answers.empty() ? MessageAnswer{false} : std::move(message_answers.front());
        if (!message_answers.empty()) message_answers.pop_front();
        done(std::move(answer));
    }
    Status open_url(std::string_view url) override {
        opened.emplace_back(url);
        return {};
    }
    Status write_clipboard(std::string_view text) override {
        // Tested before the text is stored, so a failed write leaves the list as it was. Unlike
        // the queued answers, the failure is not used up: it holds until a test clears it.
        if (clipboard_failure) return fail(*clipboard_failure);
        clipboard.emplace_back(text);
        return {};
    }

    ScriptedWindow main;
    std::vector<std::string> clipboard;
    std::optional<std::string> clipboard_failure;
    std::vector<MessageRequest> messages;
    std::deque<MessageAnswer> message_answers;  // answered in order; none left: Cancel
    std::vector<WindowTheme> themes;
    std::vector<DialogRequest> dialogs;
    std::deque<DialogAnswer> answers;  // answered in order; none left: cancelled
    std::vector<std::string> opened;
};

// The host must stay declared before the plugins: members are built in that order and the plugins
// are constructed from a reference to the host.
struct Fixture {
    ScriptedHost host;
    ShellPlugins plugins{host};

    // Sends a request as the page would and returns its answer.
    Result<Json> call(std::string name, Json args = Json::object(), std::string window = "main") {
        // Stays empty until the reply is called, which tells a command that never answered from
        // one that answered with an error. The callback holds a reference to this local, so an
        // answer has to arrive before the function returns.
        std::optional<Result<Json>> answer;
        CommandRequest request{.name = std::move(name),
                               .args = std::move(args),
                               .window = std::move(window),
                               .reply = std::make_shared<Reply>([&](Result<Json> r) { answer = std::move(r); })};
        // True means that the plugins took the request, not that it succeeded: a refused command
        // is also taken, and its refusal comes back through the reply.
        EXPECT_TRUE(plugins.handle(request));
        // Gives up this request's share of the reply first, so that whatever its release sets off
        // has happened by the time the answer is read.
        request.reply.reset();
        return answer ? *answer : fail("no answer");
    }
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ShellGrant, OnlyTheCommandsTheInterfaceUsesAreGranted) {
    for (const char* name :
         {"plugin:window|show", "plugin:window|unminimize", "plugin:window|set_focus", "plugin:window|set_theme",
          "plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message", "plugin:fs|write_text_file",
          "plugin:opener|open_url", "plugin:app|version", "plugin:clipboard|write_text"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(granted_plugin_command(name));
    }
    // Besides ungranted commands, the list has near misses of granted ones: a trailing space,
    // other letter case and an extra part. The name must therefore match exactly, without trimming
    // or folding.
    for (const char* name : {"plugin:fs|read_text_file", "plugin:fs|write_file", "plugin:fs|remove",
                             "plugin:window|close", "plugin:window|set_size", "plugin:webview|create_webview_window",
                             "plugin:opener|open_path", "plugin:shell|execute", "plugin:window|show ",
                             "PLUGIN:app|version", "plugin:app|version|x", "plugin:clipboard|read_text", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(granted_plugin_command(name));
    }
}

// The opener takes mail, telephone and web links; a link in the window leads only to web links.
TEST(ShellGrant, OpenerTakesMailTelephoneAndWebLinksOnly) {
    struct Case {
        std::string_view url;
        bool openable;
        bool web;
    };
    const Case cases[] = {
        {"https://meet.example/abc?x=1#y", true, true},
        {"http://127.0.0.1:8080/", true, true},
        {"HTTPS://Example.COM/", true, true},
        {"mailto:someone@example.com?subject=Notes%20today", false, false},
        {"mailto:a@example.com?attach=/etc/passwd&bcc=b@example.com", false, false},
        {"tel:+15551234567", false, false},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"quorla://localhost/", false, false},
        {"ftp://example.com/", false, false},
        {"http:example.com", false, false},  // not the http://* form
        {"https//example.com", false, false},
        {" https://example.com", false, false},
        {"https://example.com/\nfile:///etc/passwd", false, false},
        {std::string_view("https://a\0b", 11), false, false},
        {"", false, false},
    };
    // Both functions give the same result in every row: http and https followed by "//" pass in
    // any letter case, and mailto and tel are refused by both.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url));
        EXPECT_EQ(is_openable_url(c.url), c.openable);
        EXPECT_EQ(is_web_url(c.url), c.web);
    }
}

TEST(ShellPlugins, LeavesTheCoreCommandsAloneAndRefusesWhatIsNotGranted) {
    Fixture f;
    // This reply has no callback because no answer is expected: handle returns false for a command
    // that is not a plugin's.
    CommandRequest core{.name = "get_settings", .reply = std::make_shared<Reply>(nullptr)};
    EXPECT_FALSE(f.plugins.handle(core));

    EXPECT_EQ(f.call("plugin:fs|read_text_file", {{"path", "/etc/passwd"}}).error(),
              "plugin:fs|read_text_file is not allowed");
    EXPECT_EQ(f.call("plugin:window|close", {{"label", "main"}}).error(), "plugin:window|close is not allowed");
    // The last argument is the window that sends the request, while the label names the window to
    // act on. The sender is refused here although its target exists; in the next check the sender
    // is fine and the target is unknown.
    EXPECT_EQ(f.call("plugin:window|show", {{"label", "main"}}, "settings").error(),
              "plugin:window|show is not allowed from this window");
    EXPECT_EQ(f.call("plugin:window|show", {{"label", "other"}}).error(), "window not found: other");
    EXPECT_TRUE(f.host.main.calls.empty());
}

TEST(ShellPlugins, WindowCommandsThemeAndVersion) {
    Fixture f;
    for (const char* name : {"plugin:window|show", "plugin:window|unminimize", "plugin:window|set_focus"})
        EXPECT_EQ(f.call(name, {{"label", "main"}}), Json(nullptr)) << name;
    EXPECT_EQ(f.host.main.calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));

    EXPECT_TRUE(f.call("plugin:window|set_theme", {{"label", "main"}, {"value", "dark"}}));
    EXPECT_TRUE(f.call("plugin:window|set_theme", {{"label", "main"}, {"value", "light"}}));
    // A null value is a valid choice and selects the system theme, whereas an unknown name is an
    // error that never reaches the host.
    EXPECT_TRUE(f.call("plugin:window|set_theme", {{"label", "main"}, {"value", nullptr}}));
    EXPECT_EQ(f.call("plugin:window|set_theme", {{"label", "main"}, {"value", "sepia"}}).error(),
              "unknown theme: sepia");
    EXPECT_EQ(f.host.themes, (std::vector<WindowTheme>{WindowTheme::Dark, WindowTheme::Light, WindowTheme::System}));

    // The version is written out, so raising it means changing this line too.
    EXPECT_EQ(f.call("plugin:app|version"), Json("0.1.3"));
}

TEST(ShellPlugins, OnlyAFileChosenInTheSaveDialogCanBeWritten) {
    quorla::testing::TempDir dir;
    const std::string chosen = (dir / "meeting-notes.md").string();
    const std::string other = (dir / "other.md").string();
    const std::string opened = (dir / "vault").string();
    constexpr auto kRefused = "Quorla can only write a file you chose in the save dialog.";
    Fixture f;
    auto write = [&](const std::string& path, const char* text) {
        return f.call("plugin:fs|write_text_file", {{"path", path}, {"contents", text}});
    };

    EXPECT_EQ(write(chosen, "x").error(), kRefused);  // nothing chosen yet
    f.host.answers.push_back(std::vector<std::string>{opened});
    // The folder is never created on disk, and the refusals that follow carry the scope's own
    // message, not a file system error.
    EXPECT_EQ(f.call("plugin:dialog|open", {{"options", {{"directory", true}}}}), Json(opened));
    EXPECT_EQ(write(opened + "/note.md", "x").error(), kRefused);  // an opened folder grants nothing
    EXPECT_EQ(write(opened, "x").error(), kRefused);

    f.host.answers.push_back(std::vector<std::string>{chosen});
    // The braces decide the JSON shape: filters has to become a list with one object in it, and
    // extensions a list with one text.
    Json options = {{"defaultPath", "meeting-notes.md"}, {"filters", {{{"name", "Markdown"}, {"extensions", {"md"}}}}}};
    EXPECT_EQ(f.call("plugin:dialog|save", {{"options", options}}), Json(chosen));
    // Must stop the test on failure, as the next line indexes the second request. The first one is
    // the open dialog from above.
    ASSERT_EQ(f.host.dialogs.size(), 2u);
    const DialogRequest& save = f.host.dialogs[1];
    EXPECT_EQ(save.kind, DialogRequest::Kind::Save);
    EXPECT_EQ(save.default_path, "meeting-notes.md");
    ASSERT_EQ(save.filters.size(), 1u);
    EXPECT_EQ(save.filters[0].name, "Markdown");
    EXPECT_EQ(save.filters[0].extensions, std::vector<std::string>{"md"});

    // The old text has 40 characters and the new one is far shorter, so a write that failed to
    // truncate would leave a tail and break the comparison below. The temporary stream closes at
    // the end of this statement, so the old text is on disk before the write.
    std::ofstream(chosen) << "an older, longer file that gets replaced";
    EXPECT_EQ(write(chosen, "# Notes\n\u00e9"), Json(nullptr));
    EXPECT_EQ(read_file(chosen), "# Notes\n\u00e9");
    // Only that path: not its neighbours, not the same file spelt another way.
    for (const std::string& path :
         {other, (dir / "." / "meeting-notes.md").string(), (dir / "vault" / ".." / "meeting-notes.md").string(),
          chosen + std::string("\0x", 2)}) {
        SCOPED_TRACE(path);
        // Joining with "." or ".." does not normalise a path, so these spellings reach the check
        // as written. The last path goes on after a NUL byte; a C file call would cut it there and
        // open the chosen file, so the whole string has to be compared.
        EXPECT_EQ(write(path, "x").error(), kRefused);
    }
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_EQ(f.call("plugin:fs|write_text_file", {{"path", chosen}}).error(), "contents must be a text");
}

TEST(ShellPlugins, ASavedFileGetsTheUsersModeWhileTheProgramKeepsItsFilesPrivate) {
    quorla::testing::TempDir dir;
    ::umask(022);
    // The mask of 022 set just before plays the user's own: 0666 without those bits gives the 0644
    // expected of the saved file, while the program's own new file must come out as 0600.
    keep_new_files_private();
    const auto mode = [](const std::filesystem::path& path) {
        // Zeroed so that a failed stat yields mode 0, which matches none of the expected modes.
        struct stat info {};
        ::stat(path.c_str(), &info);
        // Drops the file type bits, for example 0100644 becomes 0644.
        return info.st_mode & 07777;
    };
    std::ofstream(dir / "program.db") << "x";
    EXPECT_EQ(mode(dir / "program.db"), 0600u);

    ASSERT_TRUE(write_text_file_at((dir / "notes.md").string(), "# Notes"));
    EXPECT_EQ(mode(dir / "notes.md"), 0644u);
    // 0640 differs from both the private 0600 and the default 0644, so a replacement that reset
    // the mode would show.
    std::filesystem::permissions(dir / "notes.md", std::filesystem::perms(0640));
    ASSERT_TRUE(write_text_file_at((dir / "notes.md").string(), "# Notes again"));
    EXPECT_EQ(mode(dir / "notes.md"), 0640u);  // a replaced file keeps its mode
    EXPECT_EQ(read_file(dir / "notes.md"), "# Notes again");
}

TEST(ShellPlugins, DialogAnswersCancelMultipleAndFailure) {
    Fixture f;
    EXPECT_EQ(f.call("plugin:dialog|save", {{"options", {{"defaultPath", "a.txt"}}}}), Json(nullptr));  // cancelled
    f.host.answers.push_back(std::vector<std::string>{"/a", "/b"});
    // With "multiple" the answer is a list; a single choice, as in the save dialog test, comes
    // back as a plain text.
    EXPECT_EQ(f.call("plugin:dialog|open", {{"options", {{"multiple", true}}}}), Json({"/a", "/b"}));
    f.host.answers.push_back(fail("the dialog could not open"));
    EXPECT_EQ(f.call("plugin:dialog|open", {{"options", {{"title", "Pick"}}}}).error(), "the dialog could not open");
    EXPECT_EQ(f.host.dialogs.back().title, "Pick");
    // A save dialog that gave a relative path grants nothing.
    f.host.answers.push_back(std::vector<std::string>{"notes.md"});
    // Leaving out the options altogether is accepted. The page still receives the relative path,
    // although it may not write there.
    EXPECT_EQ(f.call("plugin:dialog|save"), Json("notes.md"));
    EXPECT_FALSE(f.plugins.file_scope().may_write("notes.md"));
    EXPECT_EQ(f.call("plugin:dialog|open", {{"options", {{"filters", "md"}}}}).error(), "filters must be a list");
}

TEST(ShellPlugins, MessageBoxesAnswerOkOrCancel) {
    Fixture f;
    const Json question = {{"message", "Delete this meeting?"}, {"buttons", "OkCancel"}};
    EXPECT_EQ(f.call("plugin:dialog|message", question), Json(false));  // closed without a choice
    f.host.message_answers.push_back(true);
    EXPECT_EQ(f.call("plugin:dialog|message", question), Json(true));
    f.host.message_answers.push_back(true);
    EXPECT_EQ(f.call("plugin:dialog|message", {{"message", "Saved."}, {"title", "Export"}}), Json(true));
    f.host.message_answers.push_back(fail("no display"));
    EXPECT_EQ(f.call("plugin:dialog|message", question).error(), "no display");
    // The box that failed with "no display" counts too, because the host records a request before
    // it answers.
    ASSERT_EQ(f.host.messages.size(), 4u);
    EXPECT_EQ(f.host.messages[0].message, "Delete this meeting?");
    EXPECT_EQ(f.host.messages[0].title, "");
    EXPECT_TRUE(f.host.messages[0].cancellable);
    EXPECT_EQ(f.host.messages[2].title, "Export");
    // Without "buttons" the box offers no Cancel, unlike the OkCancel question above.
    EXPECT_FALSE(f.host.messages[2].cancellable);

    EXPECT_EQ(f.call("plugin:dialog|message", {{"buttons", "OkCancel"}}).error(), "message must be a text");
    EXPECT_EQ(f.call("plugin:dialog|message", {{"message", "x"}, {"buttons", "YesNo"}}).error(),
              "unknown buttons: YesNo");
    // Still four: bad arguments are refused before the host is asked to show anything.
    EXPECT_EQ(f.host.messages.size(), 4u);
}

TEST(ShellPlugins, OpenerRefusesOtherSchemesAndNamedApps) {
    Fixture f;
    EXPECT_EQ(f.call("plugin:opener|open_url", {{"url", "https://meet.example/abc"}}), Json(nullptr));
    // A null "with" counts as not given; naming an app is refused even for a web link.
    EXPECT_EQ(f.call("plugin:opener|open_url", {{"url", "http://meet.example/x"}, {"with", nullptr}}), Json(nullptr));
    for (const char* url :
         {"file:///etc/passwd", "mailto:a@example.com?attach=/etc/passwd", "tel:+15551234567", "javascript:alert(1)"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(f.call("plugin:opener|open_url", {{"url", url}}).error(), "Only http and https links can be opened");
    }
    EXPECT_EQ(f.call("plugin:opener|open_url", {{"url", "https://x.example"}, {"with", "firefox"}}).error(),
              "Links can only open in your default app.");
    EXPECT_EQ(f.host.opened, (std::vector<std::string>{"https://meet.example/abc", "http://meet.example/x"}));
}

TEST(ShellPlugins, ClipboardTakesTextAndReportsTheShellsFailure) {
    Fixture f;
    EXPECT_EQ(f.call("plugin:clipboard|write_text", {{"text", "# Notes\n\n- one ✓"}}), Json(nullptr));
    // Empty text is valid and still reaches the host, unlike a missing, numeric or null one.
    EXPECT_EQ(f.call("plugin:clipboard|write_text", {{"text", ""}}), Json(nullptr));
    EXPECT_EQ(f.host.clipboard, (std::vector<std::string>{"# Notes\n\n- one ✓", ""}));
    for (const Json& args : {Json::object(), Json{{"text", 5}}, Json{{"text", nullptr}}}) {
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(f.call("plugin:clipboard|write_text", args).error(), "text must be a text");
    }
    f.host.clipboard_failure = "no clipboard";
    EXPECT_EQ(f.call("plugin:clipboard|write_text", {{"text", "x"}}).error(), "no clipboard");
    // The two earlier texts remain and the failed write added nothing.
    EXPECT_EQ(f.host.clipboard.size(), 2u);
}

}  // namespace
}  // namespace quorla::platform
