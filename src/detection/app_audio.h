#pragma once
// Whether Teams or Zoom is in a call, judged from its sound streams: a call begins when one of
// its processes both captures and plays sound; once present it stays active while it plays.

#include <optional>
#include <string_view>
#include <vector>

#include "platform/app_audio_probe.h"

namespace quorla::detection {

enum class AudioApp { Teams, Zoom };

// Whether an executable name belongs to the application: equal to one of its names, or one of
// them followed by '.'. Pure.
bool is_app_process(AudioApp app, std::string_view binary);

// The answer from a list of streams (nothing: the information is not available).
std::optional<bool> call_active(AudioApp app, const std::optional<std::vector<platform::AudioStream>>& streams,
                                bool was_active, bool hint);

}  // namespace quorla::detection
