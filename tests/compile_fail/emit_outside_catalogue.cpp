// Compiled three ways by check_emit.sh: only the catalogued event may compile.
#include <string_view>

#include "platform/event_sink.h"

namespace {

#if defined(CATALOGUED)
constexpr auto kLocal = quorla::events::kMeetingEnded;
#elif defined(BY_NAME)
// An event declared beside its emitter.
constexpr std::string_view kLocal = "meeting-paused";
#elif defined(MADE_HERE)
// An event made outside the catalogue.
constexpr quorla::events::Event kLocal{"meeting-paused", "appName"};
#endif

}  // namespace

void send(quorla::platform::EventSink& sink) { sink.emit(kLocal, quorla::Json::object()); }
