#pragma once
// Every write a user makes through an editor goes through the state's kept edits: a write the
// store refuses as busy or full is kept and tried again until the store takes it.

#include "app/command_registry.h"
#include "app/kept_edits.h"

namespace quorla::app {

Result<Json> write_kept(CommandContext& context, Edit edit);

// The edit a record describes ({op, sessionId, ...}: "notes", "summary", "pasted-summary",
// "title", "speaker-name", "passage", "action-item"), without its version; a record that
// describes none is refused with a sentence.
Result<Edit> edit_from_record(const Json& record);

}  // namespace quorla::app
