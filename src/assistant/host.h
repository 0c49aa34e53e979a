#pragma once
// What the assistant jobs need of the application: its store, its exiting flag, the events to
// the interface, the recording and summary guards and the user's home folder. The application
// fills it from its managed state; tests fill it directly.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "assistant/timing.h"
#include "core/result.h"
#include "platform/event_sink.h"

namespace quorla::data {
class Repository;
}

namespace quorla::assistant_runtime {

struct Host {
    std::shared_ptr<data::Repository> repository;
    // Set once when the application begins to quit.
    const std::atomic<bool>* exiting = nullptr;
    platform::EventSink* events = nullptr;
    // Whether the meeting is recording or processing now.
    std::function<bool(std::string_view session_id)> meeting_busy;
    // Claims the meeting's summary guard (shared with the cloud summary); the claim lasts as
    // long as the returned object.
    std::function<Result<std::shared_ptr<void>>(std::string_view session_id)> claim_summary;
    // The user's home folder, or "Could not locate your home folder".
    std::function<Result<std::filesystem::path>()> home_folder;
    Timing timing;
};

}  // namespace quorla::assistant_runtime
