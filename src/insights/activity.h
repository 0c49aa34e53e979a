#pragma once
// The dashboard's activity figures: meetings and their minutes over a window of days and the
// window before it, how the action items stand, what deserves attention next and a few hints.
// Computed on demand from what the caller read; nothing is stored. Used by the interface's
// get_activity over everything and by the assistant bridge over the shared meetings.

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/json.h"
#include "data/records.h"

namespace quorla::insights {

// One calendar date of the window.
struct ActivityDay {
    std::string date;  // "YYYY-MM-DD"
    std::uint64_t meetings = 0;
    double minutes = 0.0;

    bool operator==(const ActivityDay&) const = default;
};

// One hint; `target` names the interface list it leads to ("action-items" or "sessions").
struct ActivityInsight {
    std::string kind;  // "attention", "ownership", "recovery", "context" or "clear"
    std::string title;
    std::string detail;
    std::string target;

    bool operator==(const ActivityInsight&) const = default;
};

// Field order is the key order of the JSON form.
struct Activity {
    std::uint32_t days = 0;  // the window length used, after clamping to 1–90
    std::uint64_t meetings = 0;
    double minutes = 0.0;
    std::uint64_t previous_meetings = 0;
    double previous_minutes = 0.0;
    std::uint64_t actions_created = 0;
    std::uint64_t actions_completed = 0;
    std::uint64_t open_actions = 0;
    std::uint64_t overdue_actions = 0;
    std::uint64_t unassigned_actions = 0;
    std::uint64_t recovery_count = 0;
    std::uint64_t summarized_meetings = 0;
    std::vector<ActivityDay> daily;  // every date of the window, oldest first
    std::vector<ActivityInsight> insights;
    std::vector<data::Session> recent_meetings;   // at most 4, latest start first
    std::vector<data::ActionItem> focus_actions;  // at most 5 open items, most urgent first
};

// The figures for the `days` local dates up to and including `today`. Times are RFC 3339 texts
// whose local calendar date (the process's time zone) places them; an unreadable time or due
// date only leaves its item out of the counts it would feed. Never fails.
Activity activity(std::vector<data::Session> meetings, const std::vector<data::ActionItem>& items,
                  const std::unordered_set<std::string>& summarized, std::uint32_t days,
                  std::chrono::year_month_day today);

// How many meetings `recent_meetings` lists.
inline constexpr std::size_t kRecentMeetings = 4;

// The texts between which (from included, until not) the start of every meeting, and the
// creation time of every action item, that can fall in the window of `days` or the one before
// it lies, whatever its offset and the local time zone: a readable RFC 3339 text begins with its
// own date, which is at most a day from the instant's UTC date, and that at most a day from its
// local one. A store can then read only those rows.
struct ActivitySpan {
    std::string from;
    std::string until;
};
ActivitySpan activity_span(std::uint32_t days, std::chrono::year_month_day today);

// What the figures need when the meetings and items are read narrowed to an ActivitySpan: the
// same figures as activity() over everything.
struct ActivitySources {
    std::vector<data::Session> meetings;  // every meeting that started within the span, or more
    std::vector<data::Session> latest;    // the meetings of the latest starts, at least 4, latest first
    std::uint64_t recovery_count = 0;     // meetings "failed" or "interrupted", of any date
    bool no_meetings = true;              // the store has no meeting at all
    // Every open item, most recently created first, and at least every item created within the
    // span.
    std::vector<data::ActionItem> items;
    std::unordered_set<std::string> summarized;  // at least those of `meetings` that have a summary
};
Activity activity(ActivitySources sources, std::uint32_t days, std::chrono::year_month_day today);

void to_json(Json& out, const ActivityDay& value);
void to_json(Json& out, const ActivityInsight& value);
void to_json(Json& out, const Activity& value);

}  // namespace quorla::insights
