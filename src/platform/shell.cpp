/*
 * Parses command requests, wraps results for the page, and lets each Reply call its sender at most
 * once.
 */
#include "platform/shell.h"

#include <string>
#include <utility>

namespace quorla::platform {

Reply::Reply(Sender sender) : m_sender(std::move(sender)) {}

Reply::~Reply() {
    // A body that forgot to answer must not leave the page waiting.
    send(fail("The request ended without an answer"));
}

void Reply::send(Result<Json> answer) {
    // The atomic exchange lets one caller through even when threads race, and makes the
    // destructor's fallback do nothing after an earlier answer.
    if (m_sent.exchange(true)) return;
    if (m_sender) m_sender(std::move(answer));
}

Result<Json> read_request_json(std::string_view text, std::string_view command) {
    auto strict = parse_json(text, {.refuse_duplicate_keys = true});
    if (strict) return strict;
    // Parsed again with repeats allowed: {"a":1,"a":2} passes here, so the repeated key was the
    // only fault and the error can name the command.
    auto lenient = parse_json(text);
    if (!lenient) return fail("malformed command request");
    std::string name(command);
    if (name.empty() && lenient->is_object()) {
        auto it = lenient->find("command");
        if (it != lenient->end() && it->is_string()) name = it->get<std::string>();
    }
    return fail("invalid args for command `" + name + "`: " + strict.error());
}

Json answer_json(Result<Json> answer) {
    Json wrapped = Json::object();
    if (answer) {
        wrapped["value"] = std::move(*answer);
        return wrapped;
    }
    wrapped["error"] = static_cast<const std::string&>(answer.error());
    // A failure whose kind has no name goes out without "kind".
    if (std::string_view kind = error_kind_name(answer.error().kind()); !kind.empty()) wrapped["kind"] = kind;
    return wrapped;
}

}  // namespace quorla::platform
