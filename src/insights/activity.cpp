/*
 * Computes the dashboard figures from meetings, action items and the ids of summarized meetings.
 * The overload taking full lists reduces them to ActivitySources and hands over to the other, so
 * both ways of reading the store share one set of counting rules. window_of sets the dates for the
 * figures as well as for activity_span, which keeps a narrowed read in step with what is counted.
 * The hints are derived last, from the finished counts.
 */
#include "insights/activity.h"

#include <algorithm>
#include <map>

#include <fmt/core.h>

#include "core/json_writer.h"
#include "core/time.h"
#include "core/utf8.h"
#include "data/text_checks.h"

namespace quorla::insights {

namespace {

using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr std::uint32_t kMaxDays = 90;
constexpr std::size_t kFocusActions = 5;

// The date depends on the process's time zone: "2025-06-20T23:30:00Z" falls on 21 June where local
// time is two hours ahead.
std::optional<sys_days> local_day_of(std::string_view rfc3339) {
    auto instant = parse_rfc3339(rfc3339);
    if (!instant) return std::nullopt;
    auto day = local_day(*instant);
    if (!day) return std::nullopt;
    return sys_days{*day};
}

bool is_blank(const std::optional<std::string>& text) { return !text || utf8::trim(*text).empty(); }

// "{n} {noun}" with an "s" unless n is 1, then the verb with an "s" only when n is 1.
std::string counted(std::uint64_t n, std::string_view noun, std::string_view verb = {}) {
    // With the noun "action" and the verb "need", 1 gives "1 action needs" and 2 gives "2 actions
    // need".
    std::string text = fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
    if (!verb.empty()) text += fmt::format(" {}{}", verb, n == 1 ? "s" : "");
    return text;
}

// Hints come out in a fixed order of urgency. The "clear" hint appears only when nothing else
// does, and its wording depends on whether the store has no meeting at all, not on whether the
// window is empty.
std::vector<ActivityInsight> hints(const Activity& a, bool no_meetings) {
    std::vector<ActivityInsight> out;
    if (a.overdue_actions > 0)
        out.push_back({"attention", counted(a.overdue_actions, "overdue follow-up"),
                       "Review outstanding commitments and confirm the next step with their owners.", "action-items"});
    if (a.unassigned_actions > 0)
        out.push_back({"ownership", counted(a.unassigned_actions, "action", "need") + " an owner",
                       "An explicit owner makes a meeting decision easier to carry forward.", "action-items"});
    if (a.recovery_count > 0)
        out.push_back({"recovery", counted(a.recovery_count, "recording", "need") + " attention",
                       "Open the meeting to retry retained audio or review the capture error.", "sessions"});
    // The counts are unsigned, so a plain subtraction would wrap to a huge number if the
    // summarized count were ever the larger.
    const std::uint64_t unsummarized = a.meetings > a.summarized_meetings ? a.meetings - a.summarized_meetings : 0;
    if (unsummarized > 0)
        out.push_back({"context", counted(unsummarized, "meeting") + " without an AI summary",
                       "Your notes and transcript remain available. Add a summary when it would help.", "sessions"});
    if (!out.empty()) return out;
    if (no_meetings)
        out.push_back({"clear", "Start with one conversation",
                       "Record a meeting to build a picture of your activity and follow-through.", "sessions"});
    else
        out.push_back({"clear", "No overdue or unassigned actions",
                       "This reflects the actions recorded here, rather than a measure of productivity.", "sessions"});
    return out;
}

// The window's first and last local dates and the first of the window before it.
struct Window {
    std::uint32_t days = 0;
    sys_days first;
    sys_days last;
    sys_days previous_first;
};

// For 7 days up to 2025-06-20 the window is 14 to 20 June and the previous one starts on 7 June.
// Clamping comes first, because 0 days would make the unsigned `days - 1` wrap.
Window window_of(std::uint32_t days, year_month_day today) {
    Window w;
    w.days = std::clamp<std::uint32_t>(days, 1, kMaxDays);
    w.last = sys_days{today};
    w.first = w.last - std::chrono::days{w.days - 1};
    w.previous_first = w.first - std::chrono::days{w.days};
    return w;
}

}  // namespace

ActivitySpan activity_span(std::uint32_t days, year_month_day today) {
    const Window w = window_of(days, today);
    // A text's own date is within a day of its UTC date (offsets are under 24 hours) and that
    // within a day of the local date (zones are under 24 hours from UTC); one more day of margin.
    constexpr std::chrono::days kMargin{3};
    // The extra day is there because the end is excluded. With the window ending on 20 June,
    // `until` is "2025-06-24", so every text dated 23 June still sorts before it.
    return {format_date(year_month_day{w.previous_first - kMargin}),
            format_date(year_month_day{w.last + kMargin + std::chrono::days{1}})};
}

Activity activity(std::vector<data::Session> meetings, const std::vector<data::ActionItem>& items,
                  const std::unordered_set<std::string>& summarized, std::uint32_t days, year_month_day today) {
    ActivitySources sources;
    for (const auto& meeting : meetings)
        if (meeting.status == "failed" || meeting.status == "interrupted") sources.recovery_count += 1;
    // Has to be read before `meetings` is moved into the sources below, after which its contents
    // are unspecified.
    sources.no_meetings = meetings.empty();
    std::vector<const data::Session*> by_start;
    // Sorting pointers avoids copying every session and leaves the input order alone; only the few
    // latest are copied.
    for (const auto& meeting : meetings) by_start.push_back(&meeting);
    std::ranges::stable_sort(
        by_start, [](const data::Session* x, const data::Session* y) { return x->started_at > y->started_at; });
    for (std::size_t i = 0; i < by_start.size() && i < kRecentMeetings; ++i) sources.latest.push_back(*by_start[i]);
    sources.meetings = std::move(meetings);
    sources.items = items;
    sources.summarized = summarized;
    return activity(std::move(sources), days, today);
}

Activity activity(ActivitySources sources, std::uint32_t days, year_month_day today) {
    const Window w = window_of(days, today);
    Activity a;
    a.days = w.days;
    const sys_days last = w.last;
    const sys_days first = w.first;
    const sys_days previous_first = w.previous_first;
    auto in_window = [&](sys_days day) { return day >= first && day <= last; };
    const auto& meetings = sources.meetings;
    const auto& items = sources.items;
    const auto& summarized = sources.summarized;

    std::map<sys_days, ActivityDay> per_day;
    // Every date gets its entry up front, so days without meetings still appear with zeros. The
    // map's ordering makes `daily` run from oldest to newest.
    for (sys_days day = first; day <= last; day += std::chrono::days{1})
        per_day[day].date = format_date(year_month_day{day});

    std::unordered_set<std::string> counted_ids;
    for (const auto& meeting : meetings) {
        if (meeting.status == "recording") continue;
        auto start = parse_rfc3339(meeting.started_at);
        auto end = meeting.ended_at ? parse_rfc3339(*meeting.ended_at) : std::nullopt;
        // A meeting without a readable start and end has no length, so it adds to neither window.
        if (!start || !end) continue;
        auto day = local_day(*start);
        if (!day) continue;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*end - *start).count();
        // An end before the start counts as 0 minutes, though the meeting itself still counts. A
        // length of 90 seconds gives 1.5.
        const double minutes = static_cast<double>(std::max<std::int64_t>(seconds, 0)) / 60.0;
        const sys_days start_day{*day};
        if (in_window(start_day)) {
            // All the minutes go to the start date, even when the meeting runs past midnight.
            auto& entry = per_day[start_day];
            entry.meetings += 1;
            entry.minutes += minutes;
            counted_ids.insert(meeting.id);
        } else if (start_day >= previous_first && start_day < first) {
            a.previous_meetings += 1;
            a.previous_minutes += minutes;
        }
    }
    a.meetings = counted_ids.size();
    for (auto& [day, entry] : per_day) {
        a.minutes += entry.minutes;
        a.daily.push_back(std::move(entry));
    }
    // Walk the smaller set.
    const auto& small = counted_ids.size() <= summarized.size() ? counted_ids : summarized;
    // `small` is a reference to one of the two sets, not a copy, so comparing addresses tells
    // which one was chosen.
    const auto& large = &small == &counted_ids ? summarized : counted_ids;
    for (const auto& id : small) a.summarized_meetings += large.contains(id) ? 1 : 0;

    std::vector<data::ActionItem> open;
    for (const auto& item : items) {
        const bool done = item.status == data::ActionItemStatus::Done;
        if (auto created = local_day_of(item.created_at); created && in_window(*created)) {
            a.actions_created += 1;
            // Counts items created in the window that are done by now; when they were completed
            // plays no part.
            a.actions_completed += done ? 1 : 0;
        }
        if (done) continue;
        if (item.due_date) {
            // `last` is today, so an item due today is not overdue yet. An unreadable due date is
            // not overdue either, but the item stays open.
            if (auto due = data::text::read_calendar_date(*item.due_date); due && sys_days{*due} < last)
                a.overdue_actions += 1;
        }
        if (is_blank(item.assigned_to)) a.unassigned_actions += 1;
        open.push_back(item);
    }
    // Taken before the list is cut down to the focus actions, so it covers every open item.
    a.open_actions = open.size();

    a.recovery_count = sources.recovery_count;

    // Needs the counts set above; any of them filled in later would be missing from the hints.
    a.insights = hints(a, sources.no_meetings);

    // An absent due date sorts as "9999", after every real date.
    std::ranges::stable_sort(open, [](const data::ActionItem& x, const data::ActionItem& y) {
        // Dates written as YYYY-MM-DD sort correctly as text. On equal due dates the item created
        // first wins.
        std::string_view x_due = x.due_date ? std::string_view(*x.due_date) : "9999";
        std::string_view y_due = y.due_date ? std::string_view(*y.due_date) : "9999";
        if (x_due != y_due) return x_due < y_due;
        return x.created_at < y.created_at;
    });
    if (open.size() > kFocusActions) open.resize(kFocusActions);
    a.focus_actions = std::move(open);

    // Callers may pass more than the limit, so the cut is repeated here.
    if (sources.latest.size() > kRecentMeetings) sources.latest.resize(kRecentMeetings);
    a.recent_meetings = std::move(sources.latest);
    return a;
}

QUORLA_JSON_FIELDS(ActivityDay, date, meetings, minutes)

QUORLA_JSON_FIELDS(ActivityInsight, kind, title, detail, target)

QUORLA_JSON_FIELDS(Activity, days, meetings, minutes, previous_meetings, previous_minutes, actions_created,
                   actions_completed, open_actions, overdue_actions, unassigned_actions, recovery_count,
                   summarized_meetings, daily, insights, recent_meetings, focus_actions)

}  // namespace quorla::insights
