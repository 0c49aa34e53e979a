/*
 * Builds the table of interface commands: one local registry is passed through each family's
 * registration function in turn, then returned filled.
 */
#include "app/commands/register_commands.h"

namespace quorla::app {

CommandRegistry build_command_registry(const CommandTableOptions& options) {
    CommandRegistry registry;
    // A new family needs its call in this list as well as its declaration in the header. Without
    // the call the program still builds, but the table lacks those commands.
    register_meeting_commands(registry);
    register_transcript_commands(registry);
    register_notes_summary_commands(registry);
    register_action_item_commands(registry);
    register_kept_edit_commands(registry);
    register_settings_commands(registry);
    register_recording_commands(registry);
    register_recording_audio_commands(registry);
    register_model_permission_commands(registry);
    register_model_download_commands(registry);
    register_recording_state_commands(registry);
    // The manifest URL is passed by value, so the options need not outlive this call.
    register_update_commands(registry, options.update_manifest_url);
    register_cloud_summary_commands(registry);
    register_summary_model_commands(registry);
    register_credential_commands(registry);
    register_detection_commands(registry);
    register_export_commands(registry);
    register_activity_commands(registry);
    register_outcome_commands(registry);
    register_follow_up_commands(registry);
    register_assistant_sharing_commands(registry);
    register_assistant_commands(registry);
    register_diagnostics_commands(registry);
    return registry;
}

}  // namespace quorla::app
