/*
 * Joins two sources, process audio and window titles, into the set of applications in a call.
 * `active_meetings` lists the windows, reads the audio streams and asks `call_active` about Teams
 * and Zoom; a yes goes straight into the result. `meetings_from_windows` then adds what the titles
 * show, leaving out an application whose audio answer is known. Google Meet and Webex therefore
 * rest on titles alone. No state is kept between scans: the caller hands in the previous set.
 */
#include "detection/window_scan.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <string>

#include "core/json.h"
#include "core/log.h"
#include "core/utf8.h"
#include "detection/app_audio.h"

namespace quorla::detection {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_teams_owner(std::string_view owner_lower) {
    return contains(owner_lower, "microsoft teams") || owner_lower == "teams";
}

// Expects lower-case text. The suffix goes first, so "meeting with design | microsoft teams" is
// tested as "meeting with design".
bool teams_title(std::string_view title_lower) {
    std::string_view s = utf8::trim(title_lower);
    constexpr std::string_view suffix = " | microsoft teams";
    if (s.size() >= suffix.size() && s.ends_with(suffix)) s.remove_suffix(suffix.size());
    if (s == "microsoft teams meeting" || s == "meeting" || s == "call in progress") return true;
    for (std::string_view prefix :
         {std::string_view("meeting in "), std::string_view("meeting with "), std::string_view("call with ")}) {
        // The strict size test wants a name after the prefix: "call with  | microsoft teams"
        // leaves just "call with " and does not count.
        if (s.size() > prefix.size() && s.starts_with(prefix)) return true;
    }
    return false;
}

bool is_browser_owner(std::string_view owner_lower) {
    static constexpr std::array<std::string_view, 7> browsers{"google chrome",  "chromium", "arc",    "brave browser",
                                                              "microsoft edge", "safari",   "firefox"};
    for (std::string_view browser : browsers) {
        if (contains(owner_lower, browser)) return true;
    }
    return false;
}

}  // namespace

std::string lower_case(std::string_view text) {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps matching the same for every user: Turkish rules would turn the "I" of
    // "MEETING" into a dotless letter, and no pattern would match.
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::optional<std::string> classify(std::string_view owner, std::string_view title) {
    const std::string o = lower_case(owner);
    const std::string t = lower_case(title);
    // A Zoom owner is not enough: the title must be the meeting window's, so a window titled
    // "Zoom" gives nothing.
    if (contains(o, "zoom") &&
        (t == "zoom meeting" || t.starts_with("zoom meeting - ") || t.starts_with("zoom meeting:"))) {
        return "Zoom";
    }
    if (is_teams_owner(o) && teams_title(t)) return "Microsoft Teams";
    if (is_browser_owner(o) && (t.starts_with("meet - ") || t.ends_with(" - google meet"))) return "Google Meet";
    if (contains(o, "webex") && contains(t, "meeting")) return "Webex";
    return std::nullopt;
}

void meetings_from_windows(const std::vector<platform::WindowRecord>& windows, std::optional<bool> teams,
                           std::optional<bool> zoom, NameSet& result) {
    bool any_title = false;
    bool any_teams = false;
    std::vector<std::string_view> teams_titles;
    for (const auto& window : windows) {
        const std::string owner_lower = lower_case(window.owner);
        const bool teams_window = is_teams_owner(owner_lower);
        if (!window.title.empty()) any_title = true;
        if (teams_window) {
            any_teams = true;
            // These views point into `windows`, so the loop variable must stay a reference; a copy
            // would leave them dangling.
            teams_titles.push_back(window.title);
        }
        // Tests for an answer, not for yes: with `teams` false, a window titled "Meeting" must not
        // bring Teams back.
        if (teams_window && teams.has_value()) continue;
        if (contains(owner_lower, "zoom") && zoom.has_value()) continue;
        if (auto name = classify(window.owner, window.title)) result.insert(std::move(*name));
    }
    if (!any_title) {
        log::warn("Window scan returned " + std::to_string(windows.size()) +
                  " windows but no titles \u2014 Screen Recording permission likely missing. Title-based meeting "
                  "detection is unavailable.");
    }
    if (any_teams && !result.contains("Microsoft Teams")) {
        Json titles = Json::array();
        for (std::string_view title : teams_titles) titles.push_back(utf8::lossy(title));
        log::debug("Teams running but no meeting classified; titles: " + to_compact_json(titles));
    }
}

NameSet active_meetings(const NameSet& previous, const platform::WindowLister& window_lister,
                        const platform::AppAudioProbe& audio) {
    const std::vector<platform::WindowRecord> windows = window_lister.scan_windows();
    bool zoom_hint = false;
    for (const auto& window : windows) {
        // The hint is settled before the audio is judged, because `call_active` takes it as an
        // input.
        if (classify(window.owner, window.title) == "Zoom") {
            zoom_hint = true;
            break;
        }
    }
    const auto streams = audio.streams();
    const std::optional<bool> teams =
        call_active(AudioApp::Teams, streams, previous.contains("Microsoft Teams"), false);
    const std::optional<bool> zoom = call_active(AudioApp::Zoom, streams, previous.contains("Zoom"), zoom_hint);
    NameSet result;
    // An undecided answer equals neither true nor false, so it adds nothing here and leaves the
    // choice to the titles.
    if (teams == true) result.insert("Microsoft Teams");
    if (zoom == true) result.insert("Zoom");
    // An empty list holds no title either, and would set off the permission warning.
    if (!windows.empty()) meetings_from_windows(windows, teams, zoom, result);
    return result;
}

}  // namespace quorla::detection
