#pragma once
// The command table: each interface command's name, where its body runs, whether it needs the
// managed AppState, its declared arguments and its body. The families of commands register
// themselves from src/app/commands/ through one explicit list (register_commands.cpp).

#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/command_args.h"
#include "core/json.h"
#include "core/result.h"

namespace quorla::app {

class App;
struct AppState;

enum class RunOn {
    MainThread,  // short bodies run to completion on the main thread
    Runtime,     // a task on the runtime's worker threads
    Blocking,    // a task on the runtime's blocking pool (secret store, prompts, file scans...)
    Dedicated,   // a thread of its own, for bodies that run for minutes (model downloads)
};

// What a body needs before it can run: the managed AppState (refused until setup has run), or
// nothing.
enum class Needs {
    AppState,
    Nothing,
};

// What a body receives.
struct CommandContext {
    App& app;
    // The managed state: never null for a command declared with Needs::AppState.
    AppState* state;
    const CommandArgs& args;
    // Label of the calling window.
    std::string_view window;
};

// A body answers its value (null when it has none) or the failure text the interface shows.
using CommandBody = std::function<Result<Json>(CommandContext&)>;

struct CommandSpec {
    std::string_view name;  // a string literal: the table keeps a view of it
    RunOn run_on = RunOn::Runtime;
    Needs needs = Needs::AppState;
    std::vector<ArgSpec> args;
};

struct Command {
    CommandSpec spec;
    CommandBody body;
};

class CommandRegistry {
public:
    // Adds a command; a name added twice is a programming error (std::logic_error).
    void add(CommandSpec spec, CommandBody body);
    // The command of exactly this name (byte for byte), or null.
    const Command* find(std::string_view name) const;
    std::size_t size() const { return m_commands.size(); }
    std::vector<std::string_view> names() const;

private:
    // Owned commands; the map's keys view the names inside them.
    std::vector<std::unique_ptr<Command>> m_commands;
    std::unordered_map<std::string_view, Command*> m_by_name;
};

}  // namespace quorla::app
