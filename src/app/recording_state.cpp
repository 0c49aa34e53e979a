/*
 * Keeps the single capture slot apart from the sets of unfinished meetings, so a new recording can
 * begin while an earlier one is still being processed. begin_session fills both, request_stop
 * frees only the slot, and finish_session takes the id out of the sets. The mutex hands out guards
 * that hold the lock for as long as they live.
 */
#include "app/recording_state.h"

namespace quorla::app {

Result<StopFlag> RecordingState::begin_session(std::string_view session_id) {
    if (is_recording) return fail("Already recording");
    auto flag = std::make_shared<std::atomic<bool>>(false);
    is_recording = true;
    low_disk_warning = false;
    active_device.reset();
    current_session = std::string(session_id);
    stop_flag = flag;
    busy_sessions.emplace(session_id);
    pipeline_sessions.emplace(session_id);
    return flag;
}

Result<std::string> RecordingState::request_stop() {
    std::optional<std::string> id = std::exchange(current_session, std::nullopt);
    if (!id) return fail("Not recording");
    if (StopFlag flag = std::exchange(stop_flag, nullptr)) flag->store(true, std::memory_order_seq_cst);
    is_recording = false;
    low_disk_warning = false;
    active_device.reset();
    return std::move(*id);
}

void RecordingState::finish_session(std::string_view session_id) {
    std::string id(session_id);
    busy_sessions.erase(id);
    pipeline_sessions.erase(id);
    // Another meeting may hold the slot by now: with m1 stopped and m2 begun, finishing m1 must
    // leave m2's id and flag alone.
    if (current_session == id) {
        is_recording = false;
        low_disk_warning = false;
        current_session.reset();
        stop_flag.reset();
    }
}

RecordingMutex::Guard RecordingMutex::lock() { return Guard(std::unique_lock(m_mutex), &m_state); }

std::optional<RecordingMutex::Guard> RecordingMutex::try_lock() {
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Guard(std::move(lock), &m_state);
}

}  // namespace quorla::app
