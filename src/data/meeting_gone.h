#pragma once
// The failure of anything asked of a meeting that was deleted meanwhile (or never was).

#include <string_view>

#include "core/result.h"

namespace quorla::data {

inline constexpr std::string_view kMeetingGone = "Meeting no longer exists";

inline std::unexpected<Error> meeting_gone() { return fail(ErrorKind::MeetingGone, kMeetingGone); }

}  // namespace quorla::data
