#pragma once
// Setting up the desktop assistants to start this program's bridge: where each client's
// configuration file is, reading it safely, the bridge entry and the snippets for manual
// set-up, the edited file text, the revision that guards a later write, the plan shown to the
// user and the installation that writes the file.
//
// Linux places: Codex reads $CODEX_HOME/config.toml, else (unset or empty) ~/.codex/config.toml (the tool's own
// place); Claude's desktop application reads $XDG_CONFIG_HOME/Claude/claude_desktop_config.json,
// else ~/.config/Claude/claude_desktop_config.json. An application is found by its desktop
// entry through platform::AppLauncher.
//
// Everything is synchronous and keeps no state between calls, except the one lock that
// serialises installations in this process. Safe from any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assistant/claude_config.h"
#include "core/json.h"
#include "core/result.h"
#include "data/ai_settings.h"
#include "platform/app_launcher.h"

namespace quorla::assistant_setup {

using ai::AssistantClient;

inline constexpr std::size_t kMaxConfigBytes = 2'097'152;

// Where the user's environment points the configuration files; unset members are unset
// variables.
struct ConfigEnvironment {
    std::optional<std::string> codex_home;
    std::optional<std::string> xdg_config_home;
};

// This process's CODEX_HOME and XDG_CONFIG_HOME.
ConfigEnvironment config_environment();

// The desktop-file ids looked for, in order: the application names, then the identifiers.
std::vector<std::string> desktop_ids(AssistantClient client);

// The client's installed application (its desktop entry), or nothing. A null launcher knows
// none.
std::optional<std::filesystem::path> app_path(platform::AppLauncher* launcher, AssistantClient client);

std::filesystem::path config_path(const std::filesystem::path& home, const ConfigEnvironment& environment,
                                  AssistantClient client);

// The file's bytes; nothing when it does not exist.
Result<std::optional<std::string>> read_config(const std::filesystem::path& path);

// "--mcp", "--data-dir" and the data folder as text.
std::vector<std::string> args(const std::filesystem::path& data_dir);

struct Snippets {
    std::string json;  // for Claude
    std::string toml;  // for Codex
};
Snippets configurations(const std::filesystem::path& executable, const std::filesystem::path& data_dir);

Result<Edit> render(AssistantClient client, const std::optional<std::string>& content,
                    const std::filesystem::path& executable, const std::filesystem::path& data_dir);

// SHA-256, as 64 lower-case hex digits, over the configuration path, the executable, the data
// folder, "exists" or "missing" and the file's bytes, each led by its length (64-bit,
// little-endian).
std::string fingerprint(const std::optional<std::string>& content, const std::filesystem::path& config,
                        const std::filesystem::path& executable, const std::filesystem::path& data_dir);

// What the set-up of one client needs to know of this installation.
struct SetupInputs {
    std::filesystem::path home;
    ConfigEnvironment environment;
    AssistantClient client = AssistantClient::ChatGpt;
    std::filesystem::path executable;
    std::filesystem::path data_dir;
    platform::AppLauncher* launcher = nullptr;
};

// The one command line that registers the bridge entry with the Claude command-line tool, for
// the user to run, in place of any entry an earlier set-up left:
// claude mcp remove --scope user quorla 2>/dev/null; claude mcp add-json --scope user quorla '<the entry as JSON>'.
std::string claude_cli_command(const std::filesystem::path& executable, const std::filesystem::path& data_dir);

struct SetupPlan {
    AssistantClient client = AssistantClient::ChatGpt;
    bool app_installed = false;
    bool configured = false;
    bool replacing = false;
    std::string config_path;
    std::string revision;
    std::string configuration;
    // For Claude, when its command-line tool is installed: claude_cli_command. The desktop
    // application's file does not reach that tool.
    std::optional<std::string> cli_command;
};
Json to_json(const SetupPlan& plan);

struct SetupResult {
    std::optional<std::string> backup_path;
    std::string message;
};
Json to_json(const SetupResult& result);

Result<SetupPlan> plan(const SetupInputs& inputs);

// Creates `path` new (never over anything), mode 0600, writes `bytes` and syncs them.
Status private_write(const std::filesystem::path& path, std::string_view bytes);

// Called between writing the temporary file and the commit step. Tests only.
//
// The configuration is replaced by `write_file_atomically`: an installation first removes the
// temporary files that installations killed before their end left beside the configuration;
// its own stays locked (flock) while it lives, so that another process's installation passes
// it over. The folder is synced before and after the rename.
using BeforeCommit = std::function<void()>;

Result<SetupResult> install(const SetupInputs& inputs, std::string_view revision,
                            const BeforeCommit& before_commit = {});

// The path as text, byte sequences that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace quorla::assistant_setup
