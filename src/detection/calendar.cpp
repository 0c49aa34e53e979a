/*
 * Turns calendar events into meetings that carry a join link and their times relative to now. Each
 * timed event that still stands has its URL, location and notes searched in that order: a text is
 * cut into tokens, and a token counts once it parses as a web address on a known meeting host.
 * Searching is the costly step, so a listing reuses the previous meeting's link within a series
 * and otherwise asks a per-thread cache. The relative times are worked out last, from the absolute
 * start and end kept in the meeting.
 */
#include "detection/calendar.h"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/url.h"
#include "core/utf8.h"

namespace quorla::detection::calendar {

namespace {

// The dot before the domain keeps look-alikes out: "us02web.zoom.us" has one at index 7 and
// matches "zoom.us", while "notzoom.us" has a "t" in that place.
bool is_domain_or_subdomain(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// The path as the URL Standard writes it: "/" followed by the segments.
std::string path_text(const Url& url) {
    std::string path;
    for (const auto& segment : url.path) path += "/" + segment;
    return path.empty() ? "/" : path;
}

// Needs a URL with a host, which link_in_token checks first. The path has to lead past the front
// page, and on some hosts to a meeting: "/j/123" on zoom.us counts, "/pricing" does not.
bool is_meeting_link(const Url& url) {
    const std::string& host = *url.host;
    const std::string path = path_text(url);
    if (is_domain_or_subdomain(host, "zoom.us")) return path.starts_with("/j/") || path.starts_with("/my/");
    if (host == "teams.live.com") return path.starts_with("/meet/");
    if (host == "meet.google.com") return path != "/";
    if (host == "teams.microsoft.com") return path.starts_with("/l/meetup-join");
    if (is_domain_or_subdomain(host, "webex.com")) return path != "/";
    if (is_domain_or_subdomain(host, "whereby.com")) return path != "/";
    if (is_domain_or_subdomain(host, "bluejeans.com")) return path != "/";
    if (is_domain_or_subdomain(host, "gotomeeting.com")) return path.starts_with("/join/");
    return false;
}

// Only `text` is folded, so `prefix` must be given in lower case.
bool ascii_starts_with_lower(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::optional<std::string> link_in_token(std::string_view token) {
    while (!token.empty() && (token.front() == '(' || token.front() == '[' || token.front() == '{')) {
        token.remove_prefix(1);
    }
    while (!token.empty() && (token.back() == ']' || token.back() == '}' || token.back() == ')' ||
                              token.back() == ';' || token.back() == ',' || token.back() == '.')) {
        token.remove_suffix(1);
    }
    if (token.empty()) return std::nullopt;
    std::string candidate = ascii_starts_with_lower(token, "https://") || ascii_starts_with_lower(token, "http://")
                                ? std::string(token)
                                : "https://" + std::string(token);
    auto url = parse_url(candidate);
    if (!url) return std::nullopt;
    if (url->scheme != "http" && url->scheme != "https") return std::nullopt;
    if (!url->username.empty() || url->password || !url->host || url->host->empty()) return std::nullopt;
    if (!is_meeting_link(*url)) return std::nullopt;
    return url->text();
}

std::optional<std::string> link_in_text(std::string_view text) {
    std::size_t i = 0;
    std::size_t token_start = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        const char32_t c = utf8::next_code_point(text, i);
        // Quotes and angle brackets cut as well, so the link in an HTML href attribute comes out
        // as a token of its own.
        if (utf8::is_white_space(c) || c == U'"' || c == U'<' || c == U'>') {
            if (at > token_start) {
                if (auto link = link_in_token(text.substr(token_start, at - token_start))) return link;
            }
            token_start = i;
        }
    }
    if (text.size() > token_start) return link_in_token(text.substr(token_start));
    return std::nullopt;
}

std::int64_t truncate_seconds(double value) {
    if (std::isnan(value)) return 0;
    // Casting a double outside the 64-bit range is undefined, so it is clamped first; the bound is
    // 2^63. Within the range, fractions drop towards zero: 59.9 gives 59 and -0.5 gives 0.
    if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(value));
}

// The UID (else the title) and the start in whole seconds: an occurrence moved is a new meeting.
std::string meeting_id(const platform::CalendarEvent& event) {
    return (event.identifier ? *event.identifier : event.title) + "@" + std::to_string(truncate_seconds(event.start));
}

std::optional<std::string> occurrence_of(const platform::CalendarEvent& event) {
    if (!event.series) return std::nullopt;
    return *event.series + "@" + std::to_string(truncate_seconds(event.recurrence.value_or(event.start)));
}

}  // namespace

Json UpcomingMeeting::to_json() const {
    Json out = Json::object();
    out["id"] = utf8::lossy(id);
    out["title"] = utf8::lossy(title);
    out["starts_in_secs"] = starts_in_secs;
    out["ends_in_secs"] = ends_in_secs;
    out["join_url"] = join_url;
    // A missing location is written as null, so the key is there in either case.
    out["location"] = location ? Json(utf8::lossy(*location)) : Json(nullptr);
    return out;
}

std::optional<std::string> extract_video_link(const std::optional<std::string>& url,
                                              const std::optional<std::string>& location,
                                              const std::optional<std::string>& notes) {
    for (const auto* source : {&url, &location, &notes}) {
        if (!*source) continue;
        if (auto link = link_in_text(**source)) return link;
    }
    return std::nullopt;
}

namespace {

// The link found in each event's texts by the passes of this thread, for the next ones: a large
// calendar lists thousands of events in every pass, the same texts each time, and looking for
// their links again would take most of a pass's time. Let go whole once it holds more than
// kLinkCacheBytes of texts.
class LinkCache {
public:
    // The reference holds only until a later call clears the map, so to_meeting copies it at once.
    // Texts without a link are stored too, which spares searching them again.
    const std::optional<std::string>& link(const platform::CalendarEvent& event) {
        m_key.clear();
        for (const auto* text : {&event.url, &event.location, &event.notes}) {
            // Each text with its length, so that no two sets of texts give one key.
            m_key += *text ? std::to_string((*text)->size()) + ":" + **text : "-";
            // An absent text is "-" and an empty one "0:", so these differ as well. No URL, the
            // location "Hall" and no notes give "-|4:Hall|-|".
            m_key += '|';
        }
        if (auto it = m_links.find(m_key); it != m_links.end()) return it->second;
        // Only the keys are counted. A key larger than the limit by itself still goes in after the
        // clearing, and the next miss drops it.
        if (m_bytes + m_key.size() > kLinkCacheBytes) {
            m_links.clear();
            m_bytes = 0;
        }
        m_bytes += m_key.size();
        return m_links.emplace(m_key, extract_video_link(event.url, event.location, event.notes)).first->second;
    }

private:
    static constexpr std::size_t kLinkCacheBytes = 8 << 20;
    std::unordered_map<std::string, std::optional<std::string>> m_links;
    std::size_t m_bytes = 0;
    std::string m_key;
};

UpcomingMeeting to_meeting(const platform::CalendarEvent& event, double now, LinkCache* links) {
    UpcomingMeeting meeting;
    meeting.id = meeting_id(event);
    meeting.title = event.title;
    meeting.location = event.location;
    meeting.series = event.series;
    meeting.occurrence = occurrence_of(event);
    meeting.join_url = links ? links->link(event) : extract_video_link(event.url, event.location, event.notes);
    meeting.start = event.start;
    meeting.end = event.end;
    return as_of(std::move(meeting), now);
}

}  // namespace

UpcomingMeeting event_to_meeting(const platform::CalendarEvent& event, double now) {
    return to_meeting(event, now, nullptr);
}

UpcomingMeeting as_of(UpcomingMeeting meeting, double now) {
    meeting.starts_in_secs = truncate_seconds(meeting.start - now);
    meeting.ends_in_secs = truncate_seconds(meeting.end - now);
    return meeting;
}

std::vector<UpcomingMeeting> upcoming_meetings(const platform::CalendarSource& source, double look_ahead_secs,
                                               double now) {
    std::vector<UpcomingMeeting> meetings;
    if (source.access() != platform::CalendarAccess::Authorized) return meetings;
    // The occurrences of a series come one after the other with the same texts: their link is
    // looked for once.
    thread_local LinkCache links;
    const platform::CalendarEvent* previous = nullptr;
    // With `now` at 1000 and 120 s ahead, this asks for 940 to 1120. The returned list lives until
    // the loop ends, which keeps `previous` pointing at a valid event.
    for (const auto& event : source.events_between(now - 60, now + look_ahead_secs)) {
        // A meeting called off, or one the user declined, is no meeting to join.
        if (event.all_day || event.cancelled || event.declined) continue;
        // `previous` is the last event that was kept, so it belongs to meetings.back() and skipped
        // events do not interrupt a series. The texts are compared too, since one occurrence may
        // carry another link.
        if (previous && !meetings.empty() && event.series && previous->series == event.series &&
            previous->url == event.url && previous->location == event.location && previous->notes == event.notes) {
            // The copy brings the series, location and link along; what can differ between
            // occurrences is set anew.
            UpcomingMeeting meeting = meetings.back();
            meeting.id = meeting_id(event);
            meeting.occurrence = occurrence_of(event);
            meeting.title = event.title;
            meeting.start = event.start;
            meeting.end = event.end;
            meetings.push_back(as_of(std::move(meeting), now));
        } else {
            meetings.push_back(to_meeting(event, now, &links));
        }
        previous = &event;
    }
    return meetings;
}

std::string_view access_name(platform::CalendarAccess access) {
    switch (access) {
        case platform::CalendarAccess::NotDetermined: return "not_determined";
        case platform::CalendarAccess::Restricted: return "restricted";
        case platform::CalendarAccess::Denied: return "denied";
        case platform::CalendarAccess::Authorized: return "authorized";
        case platform::CalendarAccess::WriteOnly: return "write_only";
    }
    // Reached only by a value outside the enumeration, which is reported as no access.
    return "denied";
}

}  // namespace quorla::detection::calendar
