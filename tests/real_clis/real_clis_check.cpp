// The real assistant tools, signed out, against the runtime: run by `make test-assistant-clis`
// (never by `make test`, as the tools weigh about 700 MB). The caller puts `codex` and `claude`
// alone on PATH, gives a fresh HOME and TMPDIR, and names the built `quorla` command:
//   quorla_real_clis_check <quorla>
// Exits 0 when every check holds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "assistant/status.h"
#include "assistant/structured_run.h"
#include "assistant/setup.h"
#include "assistant/summary_request.h"
#include "core/json.h"
#include "data/repository.h"
#include "platform/app_dirs.h"

namespace {

using namespace quorla;
using namespace quorla::assistant_runtime;

int failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
}

// What `command`, run by the shell, printed on both outputs.
std::string output_of(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
        ::pclose(pipe);
    }
    return out;
}

// The tool checks servers only in a folder the user trusts (its first start there asks): a
// fresh folder, marked as accepted where the tool keeps that answer.
bool trust(const std::filesystem::path& home, const std::filesystem::path& project) {
    std::filesystem::create_directories(project);
    std::ifstream in(home / ".claude.json");
    Json config = Json::parse(in, nullptr, false);
    if (!config.is_object()) return false;
    config["projects"][project.string()]["hasTrustDialogAccepted"] = true;
    std::ofstream(home / ".claude.json") << config.dump();
    return true;
}

// The command the Claude set-up shows for `quorla`, run as shown: it ends with success, and
// `claude mcp list` then finds the bridge connected, started from `quorla`.
void check_claude_command(const std::filesystem::path& home, const std::filesystem::path& quorla,
                          const std::filesystem::path& data, const std::string& when) {
    const std::string command = assistant_setup::claude_cli_command(quorla, data);
    const std::string ran = output_of(command + "; echo \"status $?\"");
    std::printf("     %s\n     %s", command.c_str(), ran.c_str());
    check(ran.ends_with("status 0\n"), when + ": the shown command succeeds");
    const std::filesystem::path project = home / "project";
    if (!trust(home, project)) {
        check(false, when + ": the Claude tool's ~/.claude.json after the command");
        return;
    }
    const std::string listed = output_of("cd '" + project.string() + "' && claude mcp list");
    std::printf("     claude mcp list:\n%s", listed.c_str());
    bool connected = false;
    for (std::size_t at = 0; at < listed.size();) {
        const std::size_t end = std::min(listed.find('\n', at), listed.size());
        const std::string_view line(listed.data() + at, end - at);
        if (line.starts_with("quorla:") && line.find(" " + quorla.string() + " ") != std::string_view::npos &&
            line.find("Connected") != std::string_view::npos)
            connected = true;
        at = end + 1;
    }
    check(connected, when + ": claude mcp list lists quorla as connected at " + quorla.string());
}

// The Claude set-up's command registers the bridge with the Claude tool; after the program
// moved (its folder renamed, the old path gone), the command the refreshed set-up shows
// replaces that entry with the new path.
void check_claude_registration(const std::filesystem::path& home, const std::filesystem::path& built) {
    const std::filesystem::path data = home / "quorla-data";
    std::filesystem::create_directories(data);
    if (auto store = data::Repository::open(data / "velmo_quint.db"); !store) {
        check(false, "meeting database for the bridge: " + store.error());
        return;
    }
    const std::filesystem::path before = home / "Applications" / "Quorla";
    const std::filesystem::path after = home / "Programs" / "Quorla";
    std::filesystem::create_directories(before);
    std::filesystem::create_directories(after.parent_path());
    std::error_code error;
    std::filesystem::copy_file(built, before / "quorla", error);
    if (error) {
        check(false, "a copy of the program to move: " + error.message());
        return;
    }
    check_claude_command(home, before / "quorla", data, "set-up");
    std::filesystem::rename(before, after, error);
    if (error) {
        check(false, "moving the program: " + error.message());
        return;
    }
    check_claude_command(home, after / "quorla", data, "after the move");
}

}  // namespace

int main(int argc, char** argv) {
    auto home = platform::home_folder();
    if (!home) {
        std::puts("FAIL no home folder");
        return 1;
    }
    if (argc != 2) {
        std::puts("FAIL usage: quorla_real_clis_check <quorla>");
        return 1;
    }
    check_claude_registration(*home, std::filesystem::absolute(argv[1]));
    for (auto client : {AssistantClient::ChatGpt, AssistantClient::Claude}) {
        const std::string name(executable_name(client));
        auto runtime = status(*home, client);
        check(runtime.installed && !runtime.ready && runtime.message == "Sign in once to start summarizing.",
              name + " status: " + to_json(runtime).dump());

        // The exact command line, signed out: the tool refuses at once.
        auto executable = discover(*home, client);
        if (!executable) continue;
        platform::ChildSpec spec = command(*executable);
        std::string schema_text = to_compact_json(schema());
        auto workspace = Workspace::create();
        if (!workspace) continue;
        spec.working_dir = workspace->path();
        spec.args = structured_args(client, workspace->path(), schema_text);
        if (client == AssistantClient::ChatGpt) {
            std::FILE* file = std::fopen((workspace->path() / "schema.json").c_str(), "w");
            if (file) {
                std::fputs(schema_text.c_str(), file);
                std::fclose(file);
            }
        }
        auto raw = run_tool(spec, "Say hello.", std::chrono::seconds(60), {});
        if (!raw) {
            check(false, name + " raw run: " + raw.error());
            continue;
        }
        std::printf("     %s exit success=%d\n     stdout: %.400s\n     stderr: %.400s\n", name.c_str(), raw->success,
                    raw->stdout_bytes.c_str(), raw->stderr_bytes.c_str());
        check(!raw->success, name + " refuses the run while signed out");
        if (client == AssistantClient::ChatGpt) {
            check(raw->stderr_bytes.find("Not logged in") != std::string::npos ||
                      raw->stdout_bytes.find("Not logged in") != std::string::npos,
                  "codex says \"Not logged in\"");
        } else {
            auto answer = parse_json(raw->stdout_bytes);
            check(answer && answer->is_object() && answer->value("is_error", false), "claude answers is_error true");
        }

        StructuredRun run;
        run.client = client;
        run.executable = *executable;
        run.prompt = "Say hello.";
        run.schema = schema();
        run.time_limit = std::chrono::seconds(60);
        auto structured = structured_output(run);
        check(!structured && structured.error() ==
                                 "The assistant could not finish. Check its sign-in or usage limit in Connections, "
                                 "then retry. Your saved work was kept.",
              name + " structured run: " + (structured ? std::string("answered") : structured.error()));
    }
    return failures == 0 ? 0 : 1;
}
