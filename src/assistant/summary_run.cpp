/*
 * Carries one meeting summary from the request to the stored result. run_assistant_summary() makes
 * the checks and claims that can refuse without an event, announces the start and calls
 * summarize(), which tests the sign-in, runs the tool, validates the answer and commits it. One
 * snapshot serves the prompt, the check at the tool's start, the validation and the commit, which
 * ties the summary to the data it was made from.
 */
#include "assistant/summary_run.h"

#include <optional>

#include "data/summary_result.h"
#include "assistant/status.h"
#include "assistant/structured_run.h"
#include "assistant/summary_request.h"
#include "core/guarded.h"
#include "data/assistant_snapshot.h"
#include "data/repository.h"
#include "platform/events.h"

namespace quorla::assistant_runtime {

namespace {

constexpr std::string_view kWaitForProcessing = "Wait for this meeting to finish processing.";

// Passed by value into summarize(), so its end releases them. Members are destroyed in reverse
// order: the run claim goes first, then the summary claim.
struct Claims {
    std::shared_ptr<void> summary;
    ActiveRun run;
};

// The part of the run that may take minutes; both claims end with it, before the final event.
Result<data::AISummary> summarize(const Host& host, const data::AssistantSnapshot& snapshot, AssistantClient client,
                                  const std::filesystem::path& home, const std::filesystem::path& executable,
                                  Claims claims) {
    // Checked after the start event was sent, so a signed-out tool reaches the listener as an
    // error event too.
    if (!status(home, client, host.timing).ready)
        return fail("Sign in to your assistant in Connections, then summarize again.");

    TRY_ASSIGN(std::string text, prompt(snapshot));
    StructuredRun run;
    run.client = client;
    run.executable = executable;
    run.prompt = std::move(text);
    run.schema = schema();
    run.time_limit = host.timing.summary_limit;
    run.active_run = &claims.run;
    run.exiting = host.exiting;
    // Asks again once the tool has started, because the meeting may have changed since the
    // snapshot was taken.
    run.on_started = [&] { return host.repository->ensure_assistant_snapshot_current(snapshot); };
    TRY_ASSIGN(StructuredAnswer answer, structured_output(run, host.timing));

    TRY_ASSIGN(data::SummaryResult result, summary_from_answer(answer.value));
    TRY(data::assistant::validate_result(result, snapshot));
    // The last look before the commit: a cancel or quit that arrives after the tool has answered
    // still keeps the summary from being stored.
    if (claims.run.canceled() || host.exiting->load(std::memory_order_acquire))
        return fail(ErrorKind::Canceled, kCanceled);
    return host.repository->commit_assistant_summary(snapshot, result, client);
}

}  // namespace

// The parser's own error is dropped for one fixed sentence. The gate is applied here, before
// summarize() validates the result against the snapshot.
Result<data::SummaryResult> summary_from_answer(const Json& answer) {
    auto result = data::summary_result_from_json(answer);
    if (!result) return fail("The assistant returned an incomplete summary; your saved work was kept");
    data::pass_model_gate(*result);
    return std::move(*result);
}

bool is_canceled(const Error& error) { return error.kind() == ErrorKind::Canceled; }

Result<data::AISummary> run_assistant_summary(const Host& host, std::string_view session_id, AssistantClient client) {
    if (host.exiting->load(std::memory_order_acquire)) return fail(std::string(kWaitForProcessing));
    if (host.meeting_busy(session_id)) return fail(std::string(kWaitForProcessing));
    TRY_ASSIGN(data::AssistantSnapshot snapshot, host.repository->assistant_snapshot(session_id));
    // Built only to refuse an oversized meeting before a claim is taken or an event sent; the text
    // is discarded.
    TRY(prompt(snapshot));
    TRY_ASSIGN(std::shared_ptr<void> summary_claim, host.claim_summary(session_id));
    TRY_ASSIGN(ActiveRun run_claim, ActiveRun::claim(session_id));
    TRY_ASSIGN(std::filesystem::path home, host.home_folder());
    auto executable = discover(home, client);
    if (!executable) return fail("Connect your assistant in Connections first.");

    const std::string id(session_id);
    Json started = Json::object();
    started["sessionId"] = id;
    started["stage"] = "Summarizing…";
    host.events->emit(events::kSummaryStarted, started);

    // A run that threw ends here, without the events of an ended run.
    std::optional<Result<data::AISummary>> outcome;
    // `outcome` stays empty only if summarize() threw, and that case returns here, so the code
    // below may dereference it.
    if (const auto thrown = guarded([&] {
            outcome = summarize(host, snapshot, client, home, *executable,
                                Claims{std::move(summary_claim), std::move(run_claim)});
        })) {
        log_thrown("Assistant summary", *thrown);
        return fail("The assistant stopped unexpectedly; your saved work was kept");
    }

    Json payload = Json::object();
    payload["sessionId"] = id;
    // This tests the Result inside the optional, so it asks whether the run succeeded, not whether
    // there is an outcome.
    if (*outcome) {
        host.events->emit(events::kSummaryComplete, payload);
    } else if (is_canceled(outcome->error())) {
        host.events->emit(events::kAssistantSummaryCanceled, payload);
    } else {
        payload["error"] = outcome->error();
        host.events->emit(events::kSummaryError, payload);
    }
    return std::move(*outcome);
}

}  // namespace quorla::assistant_runtime
