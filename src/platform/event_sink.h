#pragma once
// Where the core sends named events for the interface. The shell delivers them to every
// window; tests record them.
//
// Thread contract: `emit` may be called from any thread, never throws and never reports a
// failure: an event that cannot be delivered (no window, shell gone) is dropped, and the core
// carries on as if it had been sent.

#include <string_view>

#include "core/json.h"

namespace quorla::platform {

class EventSink {
public:
    EventSink() = default;
    EventSink(const EventSink&) = delete;
    EventSink& operator=(const EventSink&) = delete;
    virtual ~EventSink() = default;

    virtual void emit(std::string_view name, const Json& payload) = 0;
};

}  // namespace quorla::platform
