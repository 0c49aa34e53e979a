#pragma once
// The non-interactive run of an assistant tool with a prompt and a JSON Schema for its answer,
// in a private temporary folder that exists only for the length of the run.
//
// Threading: blocks its caller (a blocking-pool thread) for up to the time limit.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/run_tool.h"
#include "assistant/tools.h"
#include "core/json.h"
#include "core/result.h"
#include "core/unique_fd.h"

namespace quorla::assistant_runtime {

// The private folder of one run: "quorla-summary-<uuid>" in the system's temporary folder,
// mode 0700. Removed with its contents when destroyed; a failure to remove is ignored.
class Workspace {
public:
    static Result<Workspace> create();
    Workspace(Workspace&& other) noexcept : m_path(std::exchange(other.m_path, {})), m_lock(std::move(other.m_lock)) {}
    Workspace& operator=(Workspace&&) = delete;
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    ~Workspace();

    const std::filesystem::path& path() const { return m_path; }

private:
    Workspace(std::filesystem::path path, UniqueFd lock) : m_path(std::move(path)), m_lock(std::move(lock)) {}
    std::filesystem::path m_path;
    // The folder itself, held with an exclusive lock while this process lives: a folder whose
    // lock can be taken was left behind by a process that is gone.
    UniqueFd m_lock;
};

// At the end of the process, once the tools were stopped: removes every workspace that still
// exists. A run that ends afterwards finds its folder gone.
void remove_workspaces_at_exit() noexcept;

// At start: removes the workspaces in the temporary folder that no living process holds (a
// crash or a kill left them). Returns how many were removed.
std::size_t remove_abandoned_workspaces();

// The tool's command line for a structured run (41 arguments for codex, 25 for claude).
// `schema_text` is the compact schema; `workspace` is where codex finds schema.json and writes
// result.json.
std::vector<std::string> structured_args(AssistantClient client, const std::filesystem::path& workspace,
                                         std::string_view schema_text);

// The answer of a structured run.
struct StructuredAnswer {
    Json value;
    // The answer's JSON text named some key twice inside one object (the value keeps the last).
    bool duplicate_keys = false;
};

struct StructuredRun {
    AssistantClient client = AssistantClient::ChatGpt;
    std::filesystem::path executable;
    std::string prompt;  // given on standard input only
    Json schema;
    std::chrono::milliseconds time_limit{0};
    const ActiveRun* active_run = nullptr;
    const std::atomic<bool>* exiting = nullptr;
    std::function<Status()> on_started;
};

Result<StructuredAnswer> structured_output(const StructuredRun& run, const Timing& timing = {});

}  // namespace quorla::assistant_runtime
