#pragma once
// Every write a user makes through an editor goes through the state's kept edits: a write the
// store refuses as busy or full is kept and tried again until the store takes it.

#include "app/command_registry.h"
#include "app/kept_edits.h"

namespace quorla::app {

Result<Json> write_kept(CommandContext& context, Edit edit);

}  // namespace quorla::app
