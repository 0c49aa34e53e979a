#include "detection/prompt_rules.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "detection/meeting_detector.h"

namespace quorla::detection {

namespace {

constexpr auto kAnnouncedMemory = std::chrono::seconds(3600);
// An occurrence is announced from 90 s before its start to 30 minutes after it: a series is
// announced again only once none of its occurrences has been due for that span.
constexpr auto kSeriesLeadTime = std::chrono::seconds(1890);

std::chrono::seconds whole_seconds(platform::MonotonicInstant from, platform::MonotonicInstant to) {
    return std::chrono::duration_cast<std::chrono::seconds>(to - from);
}

// The day of the local calendar at `wall` (seconds since 1970), in the zone in force now.
std::string local_day(double wall) {
    tzset();
    const auto t = static_cast<std::time_t>(std::floor(wall));
    std::tm tm{};
    localtime_r(&t, &tm);
    return std::to_string(tm.tm_year + 1900) + "-" + std::to_string(tm.tm_yday);
}

// Whether `meeting` should come before `other` as the one prompt of a pass: the next to start
// first, then the one that started last.
bool sooner(const calendar::UpcomingMeeting& meeting, const calendar::UpcomingMeeting& other) {
    const bool upcoming = meeting.starts_in_secs >= 0;
    if (upcoming != (other.starts_in_secs >= 0)) return upcoming;
    return upcoming ? meeting.starts_in_secs < other.starts_in_secs : meeting.starts_in_secs > other.starts_in_secs;
}

}  // namespace

bool is_due(const calendar::UpcomingMeeting& meeting) {
    return meeting.ends_in_secs > 0 && meeting.join_url && meeting.starts_in_secs >= -1800 &&
           meeting.starts_in_secs <= 90;
}

PromptRules::PromptRules(std::shared_ptr<Dismissals> dismissals, std::shared_ptr<const platform::Clock> clock)
    : m_dismissals(std::move(dismissals)), m_clock(std::move(clock)) {}

void PromptRules::calendar_off() {
    m_announced.clear();
    m_series_seen.clear();
    m_series_day.clear();
    m_crowded_day.reset();
    m_prompt.reset();
    m_prompt_shown = false;
}

bool PromptRules::dismissed(const std::string& id, platform::MonotonicInstant now) const {
    return is_in_cooldown(*m_dismissals, "calendar:" + id, now);
}

// The series still repeating since they were announced, and the series dismissed.
bool PromptRules::series_held(const std::string& series, const std::string& today,
                              platform::MonotonicInstant now) const {
    if (m_series_seen.contains(series)) return true;
    if (auto it = m_series_day.find(series); it != m_series_day.end() && it->second == today) return true;
    for (const auto& [id, entry] : m_announced) {
        if (entry.series == series && dismissed(id, now)) return true;
    }
    return false;
}

std::optional<calendar::UpcomingMeeting> PromptRules::pass(const std::vector<calendar::UpcomingMeeting>& listed,
                                                           double wall, bool in_part) {
    const auto now = m_clock->monotonic_now();
    const std::string today = local_day(wall);
    // The kept prompt is the meeting as this listing has it (its id holds its start): one the
    // calendars no longer list, or list at another start, is not kept, unless the listing is
    // only part of them and may simply not have reached it.
    if (m_prompt) {
        auto it = std::find_if(listed.begin(), listed.end(), [&](const auto& m) { return m.id == m_prompt->id; });
        if (it == listed.end()) {
            if (!in_part) {
                m_prompt.reset();
                m_prompt_shown = false;
            }
        } else {
            m_prompt = *it;
        }
    }
    std::erase_if(m_announced,
                  [&](const auto& entry) { return whole_seconds(entry.second.at, now) >= kAnnouncedMemory; });
    std::erase_if(m_series_seen,
                  [&](const auto& entry) { return whole_seconds(entry.second, now) >= kSeriesLeadTime; });
    for (const auto& meeting : listed) {
        if (!meeting.series || !is_due(meeting)) continue;
        if (auto it = m_series_seen.find(*meeting.series); it != m_series_seen.end()) it->second = now;
    }
    // A series with several occurrences in the look-ahead repeats faster than anyone joins
    // meetings; it yields to every other meeting that is due.
    std::unordered_map<std::string, int> occurrences;
    for (const auto& meeting : listed) {
        if (meeting.series) ++occurrences[*meeting.series];
    }
    auto crowded = [&](const calendar::UpcomingMeeting& meeting) {
        return meeting.series && occurrences[*meeting.series] > 1;
    };
    // An occurrence announced before at another start was moved: like a single meeting moved, it
    // is a meeting to announce again, whatever holds its series.
    std::unordered_map<std::string, std::vector<std::string>> announced_as;  // occurrence -> ids
    for (const auto& [id, entry] : m_announced) {
        if (entry.occurrence) announced_as[*entry.occurrence].push_back(id);
    }
    auto moved = [&](const calendar::UpcomingMeeting& meeting) {
        if (!meeting.occurrence) return false;
        auto it = announced_as.find(*meeting.occurrence);
        if (it == announced_as.end()) return false;
        return std::any_of(it->second.begin(), it->second.end(),
                           [&](const std::string& id) { return id != meeting.id; });
    };
    bool other_due = false;
    const calendar::UpcomingMeeting* best = nullptr;
    const calendar::UpcomingMeeting* best_crowded = nullptr;
    for (const auto& meeting : listed) {
        const bool was_moved = moved(meeting);
        if (!is_due(meeting)) continue;
        const bool is_crowded = crowded(meeting) && !was_moved;
        if (!is_crowded) other_due = true;
        if (m_announced.contains(meeting.id)) continue;
        if (dismissed(meeting.id, now)) continue;
        if (meeting.series && !was_moved && series_held(*meeting.series, today, now)) continue;
        auto& slot = is_crowded ? best_crowded : best;
        if (!slot || sooner(meeting, *slot)) slot = &meeting;
    }
    // One prompt per pass: the meeting about to start, so that the interface shows it and raises
    // its window once; the others wait for later passes. Series that repeat faster than the
    // look-ahead share one prompt a day.
    const calendar::UpcomingMeeting* chosen = best                                  ? best
                                              : other_due || m_crowded_day == today ? nullptr
                                                                                    : best_crowded;
    if (!chosen) return std::nullopt;
    // Its times as they are when it is sent, however long reading the calendars took.
    auto sent = calendar::as_of(*chosen, wall);
    if (!is_due(sent)) return std::nullopt;
    const auto at = m_clock->monotonic_now();
    m_announced[sent.id] = Announced{at, sent.series, sent.occurrence};
    if (sent.series) {
        m_series_seen[*sent.series] = at;
        m_series_day[*sent.series] = today;
    }
    if (chosen == best_crowded) m_crowded_day = today;
    // A page asks for it when it starts, should the event come before it listens.
    m_prompt = sent;
    m_prompt_shown = false;
    return sent;
}

std::optional<ScheduledPrompt> PromptRules::kept(double wall) const {
    if (!m_prompt) return std::nullopt;
    auto meeting = calendar::as_of(*m_prompt, wall);
    if (!is_due(meeting)) return std::nullopt;
    if (dismissed(meeting.id, m_clock->monotonic_now())) return std::nullopt;
    return ScheduledPrompt{std::move(meeting), m_prompt_shown};
}

void PromptRules::shown(const std::string& id) {
    if (m_prompt && m_prompt->id == id) m_prompt_shown = true;
}

void PromptRules::recording_started() {
    if (!m_prompt_shown) return;
    m_prompt.reset();
    m_prompt_shown = false;
}

}  // namespace quorla::detection
