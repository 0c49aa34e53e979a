/*
 * Finds an assistant's configuration file, reads it under strict checks and renders in memory what
 * it would be with the bridge entry added. The plan runs these steps in that order and reports the
 * outcome with a fingerprint of the file and paths it was made from, so a later change to any of
 * them can be noticed. The command line for the Claude tool is only built as text for the user to
 * run.
 */
#include "assistant/setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "assistant/codex_config.h"
#include "assistant/tools.h"
#include "core/ids.h"
#include "core/unique_fd.h"
#include "core/utf8.h"

namespace quorla::assistant_setup {

namespace fs = std::filesystem;

namespace {

// Keeps unset apart from empty: an empty variable comes back as an empty string, and config_path
// decides what that means for each client.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::string path_text(const fs::path& path) { return utf8::lossy(path.native()); }

ConfigEnvironment config_environment() { return {variable("CODEX_HOME"), variable("XDG_CONFIG_HOME")}; }

std::vector<std::string> desktop_ids(AssistantClient client) {
    if (client == AssistantClient::Claude) return {"claude.desktop", "com.anthropic.claudefordesktop.desktop"};
    return {"chatgpt.desktop", "codex.desktop", "com.openai.chat.desktop", "com.openai.codex.desktop"};
}

std::optional<fs::path> app_path(platform::AppLauncher* launcher, AssistantClient client) {
    if (!launcher) return std::nullopt;
    return launcher->desktop_entry(desktop_ids(client));
}

// The clients differ on relative values. With home /home/u, an XDG_CONFIG_HOME of "conf" is
// ignored and gives /home/u/.config/Claude/claude_desktop_config.json, while a CODEX_HOME of
// "conf" is used as it stands and gives conf/config.toml.
fs::path config_path(const fs::path& home, const ConfigEnvironment& environment, AssistantClient client) {
    if (client == AssistantClient::Claude) {
        // The XDG base directory rule: an unset, empty or relative value is not used.
        const bool usable = environment.xdg_config_home && fs::path(*environment.xdg_config_home).is_absolute();
        const fs::path base = usable ? fs::path(*environment.xdg_config_home) : home / ".config";
        return base / "Claude" / "claude_desktop_config.json";
    }
    // Codex reads an empty CODEX_HOME as unset.
    const bool codex_home = environment.codex_home && !environment.codex_home->empty();
    const fs::path folder = codex_home ? fs::path(*environment.codex_home) : home / ".codex";
    return folder / "config.toml";
}

Result<std::optional<std::string>> read_config(const fs::path& path) {
    struct stat info {};
    // lstat looks at the last path component itself, so a symbolic link there is seen as a link
    // and refused below instead of being followed.
    if (::lstat(path.c_str(), &info) != 0) {
        // A missing file, a missing folder, or a parent that is not a folder all count as "no
        // configuration yet", which is a success with no content.
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
        return fail("Could not inspect the assistant configuration. No changes were made.");
    }
    if (!S_ISREG(info.st_mode))
        return fail(
            "The assistant configuration is managed through a link or special file. Use the manual setup below; no "
            "changes were made.");
    constexpr std::string_view kTooLarge =
        "The assistant configuration is too large for automatic setup. Use manual setup instead.";
    // A file of exactly 2,097,152 bytes is still accepted; one byte more is refused before
    // anything is read.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxConfigBytes) return fail(std::string(kTooLarge));

    // Opened without following a link and without waiting on a pipe, in case the file was
    // swapped since the check, and read with a cap, in case it grew.
    constexpr std::string_view kUnreadable = "Could not read the assistant configuration. No changes were made.";
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat opened {};
    // Checks the file that was really opened, since the path may name another one by now.
    if (!fd || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return fail(std::string(kUnreadable));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        // A signal that interrupts the read is no error; the read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(std::string(kUnreadable));
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // Checked after each block, so at most 65,536 bytes beyond the cap are held before the
        // read is given up.
        if (bytes.size() > kMaxConfigBytes) return fail(std::string(kTooLarge));
    }
    return std::optional<std::string>(std::move(bytes));
}

std::vector<std::string> args(const fs::path& data_dir) { return {"--mcp", "--data-dir", path_text(data_dir)}; }

Snippets configurations(const fs::path& executable, const fs::path& data_dir) {
    // A path that is not UTF-8 is shown with U+FFFD in both snippets; the user edits it there.
    const std::string command = path_text(executable);
    return {claude_snippet(command, args(data_dir)), codex_snippet(command, args(data_dir))};
}

namespace {

// `text` as one word of a POSIX shell: in single quotes, each single quote closed, escaped and
// reopened.
std::string shell_word(std::string_view text) {
    // Inside single quotes a POSIX shell expands nothing, so the quote itself is the only
    // character that needs care: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += "'";
    return out;
}

}  // namespace

std::string claude_cli_command(const fs::path& executable, const fs::path& data_dir) {
    // Two layers of quoting, in this order: the JSON dump escapes the paths for the tool, then
    // shell_word protects the whole dump from the shell.
    Json entry = Json::object();
    entry["command"] = path_text(executable);
    entry["args"] = args(data_dir);
    // The tool refuses to add a name it already has: the entry of an earlier set-up (the program
    // since moved) goes first. Without one, the removal's complaint is dropped and the add runs.
    return "claude mcp remove --scope user quorla 2>/dev/null; claude mcp add-json --scope user quorla " +
           shell_word(entry.dump());
}

Result<Edit> render(AssistantClient client, const std::optional<std::string>& content, const fs::path& executable,
                    const fs::path& data_dir) {
    // A missing file and an empty one are rendered alike, from empty text; only the fingerprint
    // tells them apart.
    const std::string_view text = content ? std::string_view(*content) : std::string_view();
    // Runs before either renderer, so a file with invalid bytes is turned down whole and not
    // edited.
    if (!utf8::validate(text))
        return fail("Assistant configuration is not UTF-8. Use manual setup; no changes were made.");
    if (client == AssistantClient::Claude) {
        // The Claude renderer gets a null pointer, not replacement text, when the executable's
        // path is not valid UTF-8.
        const std::string& native = executable.native();
        const bool utf8_path = static_cast<bool>(utf8::validate(native));
        return render_claude(text, utf8_path ? &native : nullptr, args(data_dir));
    }
    return render_codex(text, path_text(executable), args(data_dir));
}

std::string fingerprint(const std::optional<std::string>& content, const fs::path& config, const fs::path& executable,
                        const fs::path& data_dir) {
    // The order of the parts below belongs to the value: changing it changes the revision even for
    // the same file and paths.
    Sha256 hash;
    auto part = [&](std::string_view bytes) {
        // The length ahead of each part marks where it ends. Without it, the parts "ab" and "c"
        // would hash the same as "a" and "bc".
        std::uint64_t size = bytes.size();
        char prefix[8];
        // Lowest byte first, whatever the machine's own byte order: a length of 300 (0x012C)
        // becomes 2C 01 and six zero bytes.
        for (int i = 0; i < 8; ++i) prefix[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
        hash.update(std::string_view(prefix, 8));
        hash.update(bytes);
    };
    part(path_text(config));
    part(path_text(executable));
    part(path_text(data_dir));
    // Separates an absent file from an empty one, since both add a content part of length zero. A
    // file created empty after the plan therefore changes the revision.
    part(content ? "exists" : "missing");
    part(content ? std::string_view(*content) : std::string_view());
    return hash.finish();
}

Json to_json(const SetupPlan& plan) {
    Json out = Json::object();
    out["client"] = plan.client == AssistantClient::Claude ? "claude" : "chatgpt";
    out["app_installed"] = plan.app_installed;
    out["configured"] = plan.configured;
    out["replacing"] = plan.replacing;
    out["config_path"] = plan.config_path;
    out["revision"] = plan.revision;
    out["configuration"] = plan.configuration;
    // The key is present in either case and holds null when there is no command to offer.
    out["cli_command"] = plan.cli_command ? Json(*plan.cli_command) : Json(nullptr);
    return out;
}

Json to_json(const SetupResult& result) {
    Json out = Json::object();
    out["backup_path"] = result.backup_path;
    out["message"] = result.message;
    return out;
}

Result<SetupPlan> plan(const SetupInputs& inputs) {
    const fs::path config = config_path(inputs.home, inputs.environment, inputs.client);
    // A file that cannot be read, or on the next line cannot be rendered, ends the plan with that
    // failure; no partial plan is returned.
    TRY_ASSIGN(std::optional<std::string> content, read_config(config));
    TRY_ASSIGN(Edit edit, render(inputs.client, content, inputs.executable, inputs.data_dir));
    const Snippets snippets = configurations(inputs.executable, inputs.data_dir);
    SetupPlan out;
    out.client = inputs.client;
    // A missing application does not fail the plan; it is only reported.
    out.app_installed = app_path(inputs.launcher, inputs.client).has_value();
    // Only the flags of the edit reach the plan; the rendered text itself is not handed out.
    out.configured = edit.configured;
    out.replacing = edit.replacing;
    out.config_path = path_text(config);
    // Taken over the same content that was rendered above, not a second read, so the revision
    // belongs to exactly the state that the flags describe.
    out.revision = fingerprint(content, config, inputs.executable, inputs.data_dir);
    out.configuration = inputs.client == AssistantClient::Claude ? snippets.json : snippets.toml;
    // The lookup of the command-line tool runs only for Claude; when it finds nothing, cli_command
    // stays empty.
    if (inputs.client == AssistantClient::Claude && assistant_runtime::discover(inputs.home, inputs.client))
        out.cli_command = claude_cli_command(inputs.executable, inputs.data_dir);
    return out;
}

}  // namespace quorla::assistant_setup
