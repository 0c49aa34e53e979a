#pragma once
// Routes each interface command to its body: exact name match, the managed-state check, the
// argument decoding and the thread the body runs on. Holds no state of its own.
//
// Threading: `dispatch` runs on the main thread and never blocks; apart from the main-thread
// commands it only starts a task. Two requests for the same command may run at once; the
// bodies' own locks order them.

#include "app/command_registry.h"
#include "platform/shell.h"

namespace quorla::app {

class App;

class Dispatcher {
public:
    Dispatcher(App& app, CommandRegistry registry);

    // Handles `request` and returns true, or returns false (leaving it unanswered) when no
    // command has its name.
    bool dispatch(platform::CommandRequest request);

    const CommandRegistry& registry() const { return m_registry; }

private:
    App& m_app;
    CommandRegistry m_registry;
};

// Decodes the arguments and runs the body on the calling thread. Every failure, a thrown one
// included, becomes the answer's text.
Result<Json> run_command(App& app, const Command& command, const platform::CommandRequest& request);

}  // namespace quorla::app
