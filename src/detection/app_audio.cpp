/*
 * Matches sound streams to Teams or Zoom by executable name and decides from the running ones
 * whether a call is on.
 */
#include "detection/app_audio.h"

#include <array>
#include <span>

namespace quorla::detection {

namespace {

// The executable names each application's sound clients report on Linux.
std::span<const std::string_view> process_names(AudioApp app) {
    static constexpr std::array<std::string_view, 2> teams{"teams", "teams-for-linux"};
    static constexpr std::array<std::string_view, 1> zoom{"zoom"};
    if (app == AudioApp::Teams) return teams;
    return zoom;
}

}  // namespace

bool is_app_process(AudioApp app, std::string_view binary) {
    for (std::string_view name : process_names(app)) {
        if (binary == name) return true;
        // The dot must follow the name directly: "zoom.real" matches "zoom", "zoomer" does not.
        if (binary.size() > name.size() && binary.starts_with(name) && binary[name.size()] == '.') return true;
    }
    return false;
}

std::optional<bool> call_active(AudioApp app, const std::optional<std::vector<platform::AudioStream>>& streams,
                                bool was_active, bool hint) {
    if (!streams) return std::nullopt;
    bool input_any = false;
    bool output_any = false;
    for (const auto& stream : *streams) {
        if (!is_app_process(app, stream.process_binary) || !stream.running) continue;
        (stream.output ? output_any : input_any) = true;
    }
    // Playback is required in every case. Capture is needed only to begin, so a call whose
    // microphone stream stops goes on; for Zoom the caller's hint can stand in for capture.
    return output_any && (input_any || was_active || (app == AudioApp::Zoom && hint));
}

}  // namespace quorla::detection
