#pragma once
// The explicit list of command families. Each family's file registers its commands (name, run
// mode, whether they need AppState, arguments) with their bodies: a body is a function
// Result<Json>(CommandContext&) that reads its decoded arguments from `context.args` and its
// state from `context.state`.

#include <string>

#include "app/command_registry.h"
#include "app/updates.h"

namespace quorla::app {

void register_recording_state_commands(CommandRegistry& registry);
void register_recording_commands(CommandRegistry& registry);
void register_recording_audio_commands(CommandRegistry& registry);
void register_model_permission_commands(CommandRegistry& registry);
void register_model_download_commands(CommandRegistry& registry);
void register_meeting_commands(CommandRegistry& registry);
void register_transcript_commands(CommandRegistry& registry);
void register_notes_summary_commands(CommandRegistry& registry);
void register_action_item_commands(CommandRegistry& registry);
void register_kept_edit_commands(CommandRegistry& registry);
void register_settings_commands(CommandRegistry& registry);
// `manifest_url`: the update service's release manifest.
void register_update_commands(CommandRegistry& registry, std::string manifest_url);
void register_cloud_summary_commands(CommandRegistry& registry);
void register_summary_model_commands(CommandRegistry& registry);
void register_credential_commands(CommandRegistry& registry);
void register_detection_commands(CommandRegistry& registry);
void register_export_commands(CommandRegistry& registry);
void register_activity_commands(CommandRegistry& registry);
void register_outcome_commands(CommandRegistry& registry);
void register_follow_up_commands(CommandRegistry& registry);
void register_assistant_sharing_commands(CommandRegistry& registry);
void register_assistant_commands(CommandRegistry& registry);
void register_diagnostics_commands(CommandRegistry& registry);

// What the command table is built with; the defaults are the application's own.
struct CommandTableOptions {
    // The update service's release manifest; browser tests give a server on 127.0.0.1.
    std::string update_manifest_url = std::string(updates::kManifestUrl);
};

// The whole table of interface commands.
CommandRegistry build_command_registry(const CommandTableOptions& options = {});

}  // namespace quorla::app
