// The recording state as the interface reads it, the tray's record label, and the data folder.
#include "app/app.h"
#include "app/commands/register_commands.h"
#include "recording/sleep_state.h"

namespace quorla::app {

namespace {

Result<Json> get_recording_state(CommandContext& context) {
    AppState& state = *context.state;
    auto recording = state.recording->lock();
    Json answer = Json::object();
    answer["isRecording"] = recording->is_recording;
    answer["sessionId"] = recording->current_session;
    answer["maxRecordingSeconds"] = kMaxRecordingSeconds;
    answer["lowDiskWarning"] = recording->low_disk_warning;
    answer["busySessionIds"] = Json::array();
    for (const auto& id : recording->busy_sessions) answer["busySessionIds"].push_back(id);
    answer["summarySessionIds"] = state.summary_runs.ids();
    // A stopped meeting whose end the store has not taken yet: its stored status still says
    // it records, so the page shows it as not saved yet from this list.
    answer["pendingEnds"] = state.pending_ends.list();
    // Whether a recording stops when the computer goes to sleep (the system's notifications
    // reach the program), so the interface promises only that.
    answer["sleepWatched"] = recording::process_sleep_state().watched();
    return answer;
}

Result<Json> update_tray_recording_state(CommandContext& context) {
    // Only the label changes; the recording state is the capture's to report.
    if (auto tray = context.app.tray()) {
        if (auto changed = tray->set_recording_label(context.args.boolean("isRecording")); !changed)
            return fail("Failed to update tray menu: " + changed.error());
    }
    return nullptr;
}

Result<Json> get_app_data_dir(CommandContext& context) {
    // The compact JSON writer puts U+FFFD in place of bytes that are not UTF-8.
    return Json(context.state->data_dir.string());
}

// What the start has to tell the first window about the store (null: nothing), once.
Result<Json> get_store_notice(CommandContext& context) {
    AppState& state = *context.state;
    if (state.store_notice.empty() || state.store_notice_told.exchange(true)) return nullptr;
    return Json(state.store_notice);
}

}  // namespace

void register_recording_state_commands(CommandRegistry& registry) {
    registry.add({"get_recording_state", RunOn::Runtime, Needs::AppState, {}}, get_recording_state);
    registry.add({"update_tray_recording_state", RunOn::Runtime, Needs::AppState, {{"isRecording", ArgType::Boolean}}},
                 update_tray_recording_state);
    registry.add({"get_app_data_dir", RunOn::Runtime, Needs::AppState, {}}, get_app_data_dir);
    registry.add({"get_store_notice", RunOn::Runtime, Needs::AppState, {}}, get_store_notice);
}

}  // namespace quorla::app
