/*
 * Translates an AssistantClient into what is needed to start its tool: the executable's name, the
 * arguments for a task, the path on disk and a prepared process description. discover builds on
 * executable_name, and command takes a path such as discover returns. The functions that depend on
 * the client test for ChatGpt and give the Claude answer otherwise, so a new client needs a branch
 * in each of them.
 */
#include "assistant/tools.h"

#include <sys/stat.h>

#include <cstdlib>

#include "core/platform_words.h"

namespace quorla::assistant_runtime {

namespace {

// The regular-file test matters because folders usually carry execute bits too. One bit for owner,
// group or others is enough.
bool is_executable_file(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace

// Besides keys and tokens, the list covers the variables that redirect a tool to another address
// or provider.
const std::vector<std::string_view> kRemovedVariables = {
    "OPENAI_API_KEY",          "CODEX_API_KEY",          "CODEX_ACCESS_TOKEN",      "OPENAI_BASE_URL",
    "ANTHROPIC_API_KEY",       "ANTHROPIC_AUTH_TOKEN",   "ANTHROPIC_BASE_URL",      "CLAUDE_CODE_OAUTH_TOKEN",
    "CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY",
};

std::string_view executable_name(AssistantClient client) {
    return client == AssistantClient::ChatGpt ? "codex" : "claude";
}

std::vector<std::string> status_args(AssistantClient client) {
    if (client == AssistantClient::ChatGpt) return {"login", "status"};
    return {"auth", "status"};
}

std::vector<std::string> sign_in_args(AssistantClient client) {
    if (client == AssistantClient::ChatGpt) return {"login"};
    return {"auth", "login", "--claudeai"};
}

std::string_view not_found_message(AssistantClient client) {
    if (client == AssistantClient::ChatGpt)
        return joined_text<"Install ", platform_words::kChatGptTool, " to connect your account.">;
    return "Install Claude Code once to connect your Claude account.";
}

std::optional<std::filesystem::path> discover(const std::filesystem::path& home, AssistantClient client) {
    // No tool lives inside a desktop application here, so the search starts with PATH.
    const std::string name(executable_name(client));
    std::vector<std::filesystem::path> candidates;
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        for (;;) {
            // Without a further colon, substr takes the whole remainder, so the last entry is
            // handled before the loop ends. "/a::/b" yields /a, an empty entry that is_absolute
            // rejects, and /b.
            auto colon = rest.find(':');
            std::filesystem::path folder(std::string(rest.substr(0, colon)));
            if (folder.is_absolute()) candidates.push_back(folder / name);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // An empty or relative home adds no candidate, for the same reason as a relative PATH entry.
    if (home.is_absolute()) candidates.push_back(home / ".local/bin" / name);
    candidates.push_back(std::filesystem::path("/opt/homebrew/bin") / name);
    candidates.push_back(std::filesystem::path("/usr/local/bin") / name);
    // The first match wins, so the order of the pushes above is the precedence.
    for (const auto& candidate : candidates)
        if (is_executable_file(candidate)) return candidate;
    return std::nullopt;
}

platform::ChildSpec command(const std::filesystem::path& executable) {
    platform::ChildSpec spec;
    spec.executable = executable;
    spec.environment = platform::environment_without(kRemovedVariables);
    return spec;
}

}  // namespace quorla::assistant_runtime
