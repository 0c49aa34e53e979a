/*
 * Looks up a request's command by name, decodes its arguments, runs the body and sends the result
 * as the reply. Main-thread commands are answered before dispatch returns, while the others are
 * handed to the runtime and their task replies later. Both ways go through run_command, so a body
 * that throws still produces an answer.
 */
#include "app/dispatcher.h"

#include <optional>
#include <memory>
#include <utility>

#include <fmt/core.h>

#include "app/app.h"
#include "core/guarded.h"
#include "core/log.h"

namespace quorla::app {

Dispatcher::Dispatcher(App& app, CommandRegistry registry) : m_app(app), m_registry(std::move(registry)) {}

namespace {

Result<Json> run_body(App& app, const Command& command, const platform::CommandRequest& request) {
    const CommandSpec& spec = command.spec;
    AppState* state = app.try_state();
    // Checked before decoding, so a command without its state reports that even when its arguments
    // are wrong too.
    if (spec.needs == Needs::AppState && !state)
        return fail(
            fmt::format("state not managed for field `state` on command `{}`. You must call "
                        "`.manage()` before using this command",
                        spec.name));
    TRY_ASSIGN(CommandArgs args, decode_args(spec.name, spec.args, request.args, request.bytes_payload));
    CommandContext context{app, state, args, request.window};
    return command.body(context);
}

}  // namespace

Result<Json> run_command(App& app, const Command& command, const platform::CommandRequest& request) {
    Result<Json> result;
    const std::optional<Thrown> thrown = guarded([&] { result = run_body(app, command, request); });
    if (!thrown) return result;
    // Only the command's name goes to the log: its arguments may carry secrets.
    log::error("Command failed", {{"command", std::string(command.spec.name)}, {"error", thrown->reason()}});
    return fail(thrown->message ? "Internal error: " + *thrown->message : std::string("Internal error"));
}

bool Dispatcher::dispatch(platform::CommandRequest request) {
    const Command* command = m_registry.find(request.name);
    if (!command) return false;
    if (command->spec.run_on == RunOn::MainThread) {
        request.reply->send(run_command(m_app, *command, request));
        return true;
    }
    // The task holds the request through a shared pointer, so it can be copied whatever the
    // request contains. `command` points into m_registry, which must therefore stay alive and
    // unchanged while tasks run.
    auto task = [&app = m_app, command, request = std::make_shared<platform::CommandRequest>(std::move(request))] {
        request->reply->send(run_command(app, *command, *request));
    };
    switch (command->spec.run_on) {
        case RunOn::Blocking: m_app.runtime().spawn_blocking(command->spec.name, std::move(task)); break;
        case RunOn::Dedicated: m_app.runtime().spawn_dedicated(command->spec.name, std::move(task)); break;
        default: m_app.runtime().spawn(command->spec.name, std::move(task)); break;
    }
    return true;
}

}  // namespace quorla::app
