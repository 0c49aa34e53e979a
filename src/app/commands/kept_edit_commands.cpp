// The user's edits that the store refused and the core keeps until it takes them.
#include "app/app.h"
#include "app/commands/kept_write.h"
#include "app/commands/register_commands.h"

namespace quorla::app {

Result<Json> write_kept(CommandContext& context, Edit edit) { return context.state->kept_edits.write(std::move(edit)); }

namespace {

Result<Json> get_kept_edits(CommandContext& context) { return context.state->kept_edits.state(); }

}  // namespace

void register_kept_edit_commands(CommandRegistry& registry) {
    registry.add({"get_kept_edits", RunOn::Runtime, Needs::AppState, {}}, get_kept_edits);
}

}  // namespace quorla::app
