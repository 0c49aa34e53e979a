/*
 * Runs the bridge as a child process, feeds it a fixed JSON-RPC exchange over stdin and turns what
 * it prints into a verdict. check does the process work: a reader thread collects stdout while the
 * calling thread writes the request and then polls for the child's exit. Only after the exit does
 * judge see the collected bytes, and it works on text alone, so it needs no process.
 */
#include "assistant/connection_check.h"

#include <thread>

#include "assistant/setup.h"
#include "core/utf8.h"
#include "platform/child_process.h"
#include "platform/pipe_io.h"

namespace quorla::assistant_setup {

namespace {

constexpr std::size_t kReplyCap = 65'536;
constexpr std::size_t kReadChunk = 8'192;

constexpr std::string_view kResponds =
    "Quorla’s local connection responds. To verify the assistant, use the test prompt after restarting it.";
constexpr std::string_view kNoTools = "The local bridge did not return the expected tools. Refresh setup and retry.";

// The id must be a JSON integer: "id":"2" or 2.0 does not match 2.
bool id_is(const Json& reply, int id) {
    auto found = reply.find("id");
    return found != reply.end() && found->is_number_integer() && found->get<long long>() == id;
}

}  // namespace

// One JSON message per line. judge looks for the replies by ids 1 and 2, so the numbers must
// change in both places; the notification has no id and so gets no reply.
const std::string_view kCheckRequest =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"quorla-setup-check","version":"1"}}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n"
    R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})"
    "\n";

Json to_json(const ConnectionCheck& check) {
    Json out = Json::object();
    out["healthy"] = check.healthy;
    out["tool_count"] = check.tool_count;
    out["message"] = check.message;
    return out;
}

// Lines that do not parse as JSON are dropped, so other output between the replies does no harm.
// Empty output gives zero tools and healthy false.
ConnectionCheck judge(std::string_view output) {
    const std::string text = utf8::lossy(output);
    std::vector<Json> replies;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        std::string_view line = std::string_view(text).substr(start, last ? std::string::npos : end - start);
        // For "a\r\nb" the first line becomes "a" and the next starts at 3; a last line without a
        // line feed is kept as it is.
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto reply = parse_json(line)) replies.push_back(std::move(*reply));
        if (last) break;
        start = end + 1;
    }
    ConnectionCheck out;
    for (const auto& reply : replies) {
        if (!reply.is_object() || !id_is(reply, 2)) continue;
        auto result = reply.find("result");
        if (result != reply.end() && result->is_object()) {
            auto tools = result->find("tools");
            if (tools != result->end() && tools->is_array()) out.tool_count = tools->size();
        }
        // The first reply with id 2 decides, even when it is an error without a tool list; the
        // count then stays 0.
        break;
    }
    bool handshake = false;
    for (const auto& reply : replies) {
        if (!reply.is_object() || !id_is(reply, 1)) continue;
        const Json* node = &reply;
        for (const char* key : {"result", "serverInfo", "name"}) {
            // Tested before each step down, because indexing a const Json by a key it does not
            // have is not allowed.
            if (!node->is_object() || !node->contains(key)) {
                node = nullptr;
                break;
            }
            node = &(*node)[key];
        }
        handshake = handshake || (node && node->is_string() && *node == "quorla-meetings");
    }
    // Both halves are needed: the expected server name and at least four tools. Three tools are
    // still unhealthy.
    out.healthy = handshake && out.tool_count > 3;
    out.message = std::string(out.healthy ? kResponds : kNoTools);
    return out;
}

// A bridge that ran but answered badly is a successful Result with healthy false; an error means
// it could not be started, written to or waited for.
Result<ConnectionCheck> check(const std::filesystem::path& executable, const std::filesystem::path& data_dir,
                              const CheckOptions& options) {
    platform::ChildSpec spec;
    spec.executable = executable;
    spec.args = args(data_dir);
    spec.environment = platform::environment_without({});
    spec.stdin_stream = platform::ChildStream::Pipe;
    spec.stdout_stream = platform::ChildStream::Pipe;
    spec.stderr_stream = platform::ChildStream::Null;
    auto child = platform::ChildProcess::spawn(spec);
    if (!child) return fail("Could not start the local Quorla bridge");

    UniqueFd output = child->take_stdout();
    if (!output) return fail("No response from local bridge");
    auto threads = platform::PipeThreads::create();
    if (!threads) return fail("Could not start the local Quorla bridge");
    // Shared with the reader's closure, which may outlast a join that is limited by reader_grace.
    // The reader starts before the request is written, so the bridge cannot block on a full output
    // pipe meanwhile.
    auto replies = std::make_shared<platform::Drained>();
    (*threads)->start([replies, fd = std::make_shared<UniqueFd>(std::move(output))](const platform::StopSignal& stop) {
        *replies = platform::drain(std::move(*fd), kReplyCap, stop, kReadChunk);
    });
    // The child is stopped first, so that its end of the pipe closes and the reader can finish
    // within the grace.
    auto stop_all = [&] {
        child->stop();
        (*threads)->join(options.reader_grace);
    };

    if (options.before_write) options.before_write(child->pid());
    UniqueFd input = child->take_stdin();
    auto stop_writing = platform::StopSignal::create();
    Status written = input && stop_writing ? platform::write_all(std::move(input), kCheckRequest, *stop_writing)
                                           : Status(fail("no input"));
    // A bridge that ended at once (no database yet) may close its input before the request is
    // in: that is the bridge's own answer, judged below, not a failure of the check.
    if (!written && !platform::is_broken_pipe(written.error())) {
        stop_all();
        return fail("Could not initialize local check");
    }

    // Counted from here, so time spent writing does not use up the limit.
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        auto ended = child->try_wait();
        if (ended && *ended) break;
        // The exit is tested first, so a bridge that ended during the last sleep is still judged.
        // A failed wait takes the same way out as a timeout.
        if (!ended || std::chrono::steady_clock::now() - started >= options.limit) {
            stop_all();
            return fail("Local connection check timed out. Close any locked Quorla database and retry.");
        }
        std::this_thread::sleep_for(options.poll);
    }
    (*threads)->join(options.reader_grace);
    return judge(replies->bytes);
}

}  // namespace quorla::assistant_setup
