// The real assistant tools, signed out, against the runtime: run by `make test-assistant-clis`
// (never by `make test`, as the tools weigh about 700 MB). The caller puts `codex` and `claude`
// alone on PATH and gives a fresh HOME and TMPDIR. Exits 0 when every check holds.

#include <chrono>
#include <cstdio>
#include <string>

#include "assistant/status.h"
#include "assistant/structured_run.h"
#include "assistant/summary_request.h"
#include "platform/app_dirs.h"

namespace {

using namespace quorla;
using namespace quorla::assistant_runtime;

int failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
}

}  // namespace

int main() {
    auto home = platform::home_folder();
    if (!home) {
        std::puts("FAIL no home folder");
        return 1;
    }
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
        std::printf("     %s exit success=%d\n     stdout: %.400s\n     stderr: %.400s\n", name.c_str(),
                    raw->success, raw->stdout_bytes.c_str(), raw->stderr_bytes.c_str());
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
