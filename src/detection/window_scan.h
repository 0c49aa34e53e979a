#pragma once
// Which meeting applications are in a call right now, from the on-screen windows and from the
// audio activity of the Teams and Zoom processes.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/app_audio_probe.h"
#include "platform/window_lister.h"

namespace quorla::detection {

using NameSet = std::unordered_set<std::string>;

// The meeting application a window belongs to, from its owner and title: "Zoom",
// "Microsoft Teams", "Google Meet" or "Webex", or nothing. Pure.
std::optional<std::string> classify(std::string_view owner, std::string_view title);

// Adds the names the windows classify into `result`, leaving out Teams windows when the Teams
// answer is known and Zoom windows when the Zoom answer is known; writes the two diagnostic
// log lines.
void meetings_from_windows(const std::vector<platform::WindowRecord>& windows, std::optional<bool> teams,
                           std::optional<bool> zoom, NameSet& result);

// One scan: windows and audio, given the previous present set.
NameSet active_meetings(const NameSet& previous, const platform::WindowLister& windows,
                        const platform::AppAudioProbe& audio);

// Full Unicode lower-casing, independent of the user's locale.
std::string lower_case(std::string_view text);

}  // namespace quorla::detection
