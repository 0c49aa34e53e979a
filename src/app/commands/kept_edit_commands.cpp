// The user's edits that the store refused and the core keeps until it takes them.
#include "app/app.h"
#include "app/commands/kept_write.h"
#include "app/commands/register_commands.h"

namespace quorla::app {

Result<Json> write_kept(CommandContext& context, Edit edit) { return context.state->kept_edits.write(std::move(edit)); }

namespace {

Result<Json> get_kept_edits(CommandContext& context) { return context.state->kept_edits.state(); }

// Null while the store's path names its open file; else {path, missing}.
Result<Json> get_store_replaced(CommandContext& context) { return context.state->store_watch.state(); }

Result<Json> open_replaced_store(CommandContext& context) { return context.state->store_watch.open_file_at_path(); }

Result<Json> put_back_store(CommandContext& context) { return context.state->store_watch.put_open_file_back(); }

}  // namespace

void register_kept_edit_commands(CommandRegistry& registry) {
    registry.add({"get_kept_edits", RunOn::Runtime, Needs::AppState, {}}, get_kept_edits);
    registry.add({"get_store_replaced", RunOn::Runtime, Needs::AppState, {}}, get_store_replaced);
    // Both wait for the store's call in progress and copy or open a whole file.
    registry.add({"open_replaced_store", RunOn::Blocking, Needs::AppState, {}}, open_replaced_store);
    registry.add({"put_back_store", RunOn::Blocking, Needs::AppState, {}}, put_back_store);
}

}  // namespace quorla::app
