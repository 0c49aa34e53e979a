#include "recording/end_store.h"

#include <algorithm>
#include <string>
#include <thread>

#include "core/json.h"
#include "core/log.h"
#include "data/sqlite.h"
#include "data/store_refusal.h"
#include "platform/events.h"
#include "recording/pending_ends.h"

namespace quorla::recording {

namespace {

// The list is changed before the event goes, so that a read the event prompts finds it so.
void emit_status(const ProcessingContext& context, std::string_view session_id, bool saved, std::string_view message) {
    if (context.pending_ends) {
        if (saved) context.pending_ends->settled(session_id);
        else context.pending_ends->refused(session_id, message);
    }
    Json payload = Json::object();
    payload["sessionId"] = session_id;
    payload["saved"] = saved;
    payload["message"] = message;
    context.events.emit(events::kRecordingSaveStatus, payload);
}

std::string_view not_saved_text(const Error& error) {
    return error.kind() == ErrorKind::StoreFull ? kEndNotSavedFull : kEndNotSavedBusy;
}

}  // namespace

Status store_until_accepted(const ProcessingContext& context, std::string_view session_id,
                            const std::function<Status()>& write, const std::function<void()>& on_refused) {
    auto pause = kEndRetryFirst;
    bool refused = false;
    for (;;) {
        // No try waits for another program's lock: the store's connection is shared, and the
        // interface's reads (the first one right after Stop) would wait behind it.
        auto stored = [&] {
            data::sqlite::NoBusyWait no_wait;
            return write();
        }();
        if (stored) {
            if (refused) {
                log::info("The meeting " + std::string(session_id) + " is stored");
                emit_status(context, session_id, true, "");
            }
            return stored;
        }
        if (!data::is_store_refusal(stored.error())) {
            if (refused && context.pending_ends) context.pending_ends->settled(session_id);
            return stored;
        }
        if (!refused) {
            log::warn("Could not store the meeting " + std::string(session_id) + " yet: " + stored.error());
            if (on_refused) on_refused();
        }
        refused = true;
        emit_status(context, session_id, false, not_saved_text(stored.error()));
        if (context.retry_sleep) context.retry_sleep(pause);
        else std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kEndRetryLast);
    }
}

}  // namespace quorla::recording
