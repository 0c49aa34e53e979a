/*
 * Finds out whether an assistant's command-line tool is present and signed in, and runs the tool's
 * own sign-in. status() looks up the executable, runs its status command and judges the captured
 * output by a rule that depends on the client. sign_in() runs the login command under a claim and
 * then asks status() again before it reports success. No answer is cached here, so each call for
 * an installed tool runs it anew.
 */
#include "assistant/status.h"

#include <algorithm>

#include "assistant/run_tool.h"
#include "core/utf8.h"

namespace quorla::assistant_runtime {

namespace {

// The sign-in method the claude tool reports for a Claude account.
constexpr std::string_view kClaudeAccountMethod = "claude.ai";

bool mentions_chatgpt(std::string_view bytes) {
    std::string text = utf8::lossy(bytes);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text.find("chatgpt") != std::string::npos;
}

// Both fields must be present with the right types: {"loggedIn":true,"authMethod":"claude.ai"}
// passes, while another method, or "true" as a string, gives false. Output that is not a JSON
// object counts as signed out.
bool claude_signed_in(std::string_view stdout_bytes) {
    auto value = parse_json(stdout_bytes);
    if (!value || !value->is_object()) return false;
    auto logged_in = value->find("loggedIn");
    auto method = value->find("authMethod");
    return logged_in != value->end() && logged_in->is_boolean() && logged_in->get<bool>() && method != value->end() &&
           method->is_string() && method->get<std::string>() == kClaudeAccountMethod;
}

}  // namespace

Json to_json(const AssistantRuntime& runtime) {
    Json out = Json::object();
    out["client"] = std::string(ai::wire_name(runtime.client));
    out["installed"] = runtime.installed;
    out["ready"] = runtime.ready;
    out["message"] = runtime.message;
    return out;
}

AssistantRuntime status(const std::filesystem::path& home, AssistantClient client, const Timing& timing) {
    // Starts as the answer for a tool that is not found, which the early return below hands back
    // unchanged.
    AssistantRuntime answer{client, false, false, std::string(not_found_message(client))};
    auto executable = discover(home, client);
    if (!executable) return answer;
    answer.installed = true;

    platform::ChildSpec spec = command(*executable);
    spec.args = status_args(client);
    auto output = run_tool(spec, "", timing.status_limit, {}, timing);
    if (output && output->success) {
        // For ChatGpt the word may stand on either stream, so both are searched. The claude answer
        // is parsed as JSON and therefore taken from standard output alone.
        answer.ready = client == AssistantClient::ChatGpt
                           ? mentions_chatgpt(output->stderr_bytes) || mentions_chatgpt(output->stdout_bytes)
                           : claude_signed_in(output->stdout_bytes);
    }
    answer.message = answer.ready ? "Connected" : "Sign in once to start summarizing.";
    return answer;
}

Status sign_in(const std::filesystem::path& home, AssistantClient client, const std::atomic<bool>& exiting,
               const Timing& timing) {
    auto executable = discover(home, client);
    if (!executable) return fail("Install the assistant first, then connect it here.");
    // Held until this function returns, so it also covers the closing status() call. The "login:"
    // prefix sets the key apart from the session ids under which summaries claim their runs.
    TRY_ASSIGN(ActiveRun claim, ActiveRun::claim("login:" + std::string(ai::wire_name(client))));

    platform::ChildSpec spec = command(*executable);
    spec.args = sign_in_args(client);
    constexpr std::string_view kNotCompleted = "Sign-in was not completed. Try Connect again when ready.";
    auto output = run_tool(spec, "", timing.sign_in_limit, {&claim, &exiting, {}}, timing);
    // A stopped sign-in (Cancel, or the app quitting) is a sign-in that did not complete; the
    // run's own text speaks of a summary, which the user never asked for here.
    if (!output)
        return fail(output.error().kind() == ErrorKind::Canceled ? Error(std::string(kNotCompleted)) : output.error());
    // A login command that ends well is not proof of a usable account, so the tool has to pass the
    // same status test that status() applies.
    if (!output->success || !status(home, client, timing).ready) return fail(std::string(kNotCompleted));
    return {};
}

}  // namespace quorla::assistant_runtime
