// Assistant client set-up and the local assistant runtimes.
#include <memory>

#include "app/app.h"
#include "app/commands/register_commands.h"
#include "assistant/connection_check.h"
#include "assistant/follow_up_draft.h"
#include "assistant/runs.h"
#include "assistant/setup.h"
#include "assistant/status.h"
#include "assistant/summary_run.h"
#include "core/guarded.h"
#include "platform/app_dirs.h"

namespace quorla::app {

namespace {

namespace runtime = assistant_runtime;

// The setup, runtime and sign-in bodies share this wrapper, and host_of passes it on as a
// callback, so a missing home folder gives the same text throughout.
Result<std::filesystem::path> home_folder() {
    auto home = platform::home_folder();
    if (!home) return fail("Could not locate your home folder");
    return home;
}

// Any word but "claude" selects ChatGpt. That is sound only for a key declared as
// ArgType::AssistantClient, where decoding has already refused everything except "chatgpt" and
// "claude".
runtime::AssistantClient client_arg(const CommandContext& context) {
    return context.args.text("client") == "claude" ? runtime::AssistantClient::Claude
                                                   : runtime::AssistantClient::ChatGpt;
}

// Commands declared with Needs::Nothing may run without an AppState, and then get the default
// limits.
runtime::Timing timing(const CommandContext& context) {
    return context.state ? context.state->assistant_timing : runtime::Timing{};
}

// Dereferences the state without a test, so it may be used only by commands declared with
// Needs::AppState. The host borrows the exit flag, the App and the state's run registry, and must
// not outlive them.
runtime::Host host_of(CommandContext& context) {
    AppState& state = *context.state;
    runtime::Host host;
    host.repository = state.repository;
    host.exiting = &state.exiting;
    host.events = &context.app;
    // Captures its own copy of the recording handle. The lock is a temporary that is released once
    // the lookup is done, so it is not held between calls.
    host.meeting_busy = [recording = state.recording](std::string_view id) {
        return recording->lock()->busy_sessions.contains(std::string(id));
    };
    // Claims come from state.summary_runs, the same registry the cloud summary is given. The claim
    // is moved into a shared_ptr<void>, which hides its type from the runtime yet still destroys
    // it as a SummaryRun when the last copy goes. A refused claim is passed on as the error.
    host.claim_summary = [&state](std::string_view id) -> Result<std::shared_ptr<void>> {
        TRY_ASSIGN(SummaryRun run, state.summary_runs.claim(id));
        return std::shared_ptr<void>(std::make_shared<SummaryRun>(std::move(run)));
    };
    host.home_folder = home_folder;
    host.timing = state.assistant_timing;
    return host;
}

// Needs a managed state, as it reads the path from there.
Result<std::filesystem::path> this_program(const CommandContext& context) {
    auto path = context.state->executable_path();
    if (!path) return fail("Could not locate Quorla");
    return path;
}

// Gathers what both planning and installing work from, so the two see inputs built the same way.
// The home folder is looked up first, so its failure is the one reported when the executable is
// missing too.
Result<assistant_setup::SetupInputs> setup_inputs(CommandContext& context) {
    TRY_ASSIGN(std::filesystem::path home, home_folder());
    assistant_setup::SetupInputs inputs;
    inputs.home = std::move(home);
    inputs.environment = assistant_setup::config_environment();
    inputs.client = client_arg(context);
    TRY_ASSIGN(inputs.executable, this_program(context));
    inputs.data_dir = context.state->data_dir;
    // A borrowed pointer: the state keeps ownership of the launcher, so the inputs must not
    // outlive it.
    inputs.launcher = context.state->app_launcher.get();
    return inputs;
}

Result<Json> get_assistant_setup(CommandContext& context) {
    TRY_ASSIGN(assistant_setup::SetupInputs inputs, setup_inputs(context));
    TRY_ASSIGN(assistant_setup::SetupPlan plan, assistant_setup::plan(inputs));
    return assistant_setup::to_json(plan);
}

Result<Json> install_assistant_setup(CommandContext& context) {
    TRY_ASSIGN(assistant_setup::SetupInputs inputs, setup_inputs(context));
    // The inputs above were gathered anew, not kept from an earlier get_assistant_setup call. The
    // revision is the text the caller sent and goes to install as it is.
    TRY_ASSIGN(assistant_setup::SetupResult result, assistant_setup::install(inputs, context.args.text("revision")));
    return assistant_setup::to_json(result);
}

Result<Json> open_assistant_client(CommandContext& context) {
    // The path itself is not used. The call makes a missing home folder fail with its own text
    // before the application is looked up.
    TRY(home_folder());
    // The state can be null here, because this command is declared with Needs::Nothing.
    platform::AppLauncher* launcher = context.state ? context.state->app_launcher.get() : nullptr;
    auto app = assistant_setup::app_path(launcher, client_arg(context));
    if (!app) return fail("Install the desktop assistant first, then refresh setup.");
    switch (launcher->launch_desktop_entry(*app)) {
        case platform::EntryLaunch::Launched: return Json(nullptr);
        case platform::EntryLaunch::NotStarted: return fail("Could not open the desktop assistant");
        // Leaves the switch for the general failure text below, which differs from the one for
        // NotStarted.
        case platform::EntryLaunch::Failed: break;
    }
    return fail("The desktop assistant could not be opened");
}

Result<Json> check_assistant_connection(CommandContext& context) {
    // A program path that cannot be found is answered here, before the guarded check begins.
    TRY_ASSIGN(std::filesystem::path executable, this_program(context));
    const std::filesystem::path data_dir = context.state->data_dir;
    assistant_setup::CheckOptions options;
    options.limit = context.state->assistant_check_limit;
    return guarded_result(
        "check_assistant_connection", "Local connection check could not finish", [&]() -> Result<Json> {
            TRY_ASSIGN(assistant_setup::ConnectionCheck check, assistant_setup::check(executable, data_dir, options));
            return assistant_setup::to_json(check);
        });
}

Result<Json> get_assistant_runtimes(CommandContext& context) {
    // As in the other bodies, a missing home folder is answered before any guarded work starts.
    TRY_ASSIGN(std::filesystem::path home, home_folder());
    const runtime::Timing limits = timing(context);
    return guarded_result("get_assistant_runtimes", "Could not check assistant accounts", [&]() -> Result<Json> {
        Json list = Json::array();
        // The two accounts are checked one after the other, and the list holds ChatGPT first, then
        // Claude.
        list.push_back(to_json(runtime::status(home, runtime::AssistantClient::ChatGpt, limits)));
        list.push_back(to_json(runtime::status(home, runtime::AssistantClient::Claude, limits)));
        return list;
    });
}

Result<Json> connect_assistant_account(CommandContext& context) {
    // Stands in for the state's exit flag when there is no AppState. Being static, it outlives
    // every sign-in that refers to it.
    static const std::atomic<bool> never_exiting{false};
    TRY_ASSIGN(std::filesystem::path home, home_folder());
    // Binds a reference to the flag and does not copy its value, so an exit that begins during the
    // sign-in can still be seen through it.
    const std::atomic<bool>& exiting = context.state ? context.state->exiting : never_exiting;
    const runtime::Timing limits = timing(context);
    return guarded_result("connect_assistant_account", "Could not complete assistant sign-in", [&]() -> Result<Json> {
        TRY(runtime::sign_in(home, client_arg(context), exiting, limits));
        return Json(nullptr);
    });
}

Result<Json> cancel_assistant_connection(CommandContext& context) {
    // The key joins a prefix and the client word, for example "login:claude". Summaries are
    // canceled by the bare session id and drafts under "draft:", which keeps the three kinds of
    // run apart.
    runtime::cancel("login:" + context.args.text("client"));
    return Json(nullptr);
}

Result<Json> generate_assistant_summary(CommandContext& context) {
    auto summary =
        runtime::run_assistant_summary(host_of(context), context.args.text("sessionId"), client_arg(context));
    // The saved event is enqueued before the summary is turned into JSON for the answer.
    if (summary) {
        context.state->diagnostics->enqueue(DiagnosticsEvent::SummarySaved);
        Json out;
        data::to_json(out, *summary);
        return out;
    }
    // A run that was canceled is not counted as a failure in the diagnostics, but the caller still
    // receives its error text below.
    if (!runtime::is_canceled(summary.error())) context.state->diagnostics->enqueue(DiagnosticsEvent::SummaryFailed);
    return fail(summary.error());
}

Result<Json> cancel_assistant_summary(CommandContext& context) {
    // The session id is used without a prefix, unlike the keys for sign-ins and drafts.
    runtime::cancel(context.args.text("sessionId"));
    return Json(nullptr);
}

// Unlike the summary body, this one enqueues no diagnostics event; an error from the run goes
// straight back to the caller.
Result<Json> generate_assistant_draft(CommandContext& context) {
    TRY_ASSIGN(runtime::FollowUpDraft draft,
               runtime::run_assistant_draft(host_of(context), context.args.text("draftId"), client_arg(context)));
    return to_json(draft);
}

Result<Json> cancel_assistant_draft(CommandContext& context) {
    // Draft "7" is canceled as "draft:7", so a summary whose session id is "7" is not touched.
    runtime::cancel("draft:" + context.args.text("draftId"));
    return Json(nullptr);
}

}  // namespace

// Needs::Nothing is given only to commands whose bodies test the state for null or never use it. A
// body that starts using host_of, this_program or setup_inputs must be declared with
// Needs::AppState.
void register_assistant_commands(CommandRegistry& registry) {
    registry.add({"get_assistant_setup", RunOn::Runtime, Needs::AppState, {{"client", ArgType::AssistantClient}}},
                 get_assistant_setup);
    registry.add({"install_assistant_setup",
                  RunOn::Runtime,
                  Needs::AppState,
                  {{"client", ArgType::AssistantClient}, {"revision", ArgType::Text}}},
                 install_assistant_setup);
    registry.add({"open_assistant_client", RunOn::Runtime, Needs::Nothing, {{"client", ArgType::AssistantClient}}},
                 open_assistant_client);
    registry.add({"check_assistant_connection", RunOn::Blocking, Needs::AppState, {}}, check_assistant_connection);
    registry.add({"get_assistant_runtimes", RunOn::Blocking, Needs::Nothing, {}}, get_assistant_runtimes);
    registry.add({"connect_assistant_account", RunOn::Blocking, Needs::Nothing, {{"client", ArgType::AssistantClient}}},
                 connect_assistant_account);
    // Runs on the runtime's workers while the sign-in it cancels occupies a thread of the blocking
    // pool, so the cancel does not have to wait for a free blocking thread. The summary and draft
    // pairs below are split the same way.
    registry.add(
        {"cancel_assistant_connection", RunOn::Runtime, Needs::Nothing, {{"client", ArgType::AssistantClient}}},
        cancel_assistant_connection);
    registry.add({"generate_assistant_summary",
                  RunOn::Blocking,
                  Needs::AppState,
                  {{"sessionId", ArgType::Text}, {"client", ArgType::AssistantClient}}},
                 generate_assistant_summary);
    registry.add({"cancel_assistant_summary", RunOn::Runtime, Needs::AppState, {{"sessionId", ArgType::Text}}},
                 cancel_assistant_summary);
    registry.add({"generate_assistant_draft",
                  RunOn::Blocking,
                  Needs::AppState,
                  {{"draftId", ArgType::Text}, {"client", ArgType::AssistantClient}}},
                 generate_assistant_draft);
    registry.add({"cancel_assistant_draft", RunOn::Runtime, Needs::AppState, {{"draftId", ArgType::Text}}},
                 cancel_assistant_draft);
}

}  // namespace quorla::app
