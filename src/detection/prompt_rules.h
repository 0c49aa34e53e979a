#pragma once
// Which calendar meeting the calendar loop prompts for, pass by pass, and the prompt it keeps for
// a page that asks later. The loop reads the calendars and hands each listing to `pass`; the
// rules decide, on the clock they were given, what is announced.
//
// A pass announces one meeting at most: the next to start (else the one that started last), so
// that however many events are due the interface shows that one and raises its window once. A
// repeating series is one meeting for prompting: once one of its occurrences was announced, the
// series is announced again only after none of its occurrences has been due for 1,890 s (an
// occurrence's span of 90 s before to 30 minutes after its start), not while one of its
// occurrences was dismissed less than 30 minutes ago, and not again the same day (of the local
// calendar). A series with several occurrences within the look-ahead is announced only when no
// other meeting is due, and such series are announced once a day among them all. An occurrence
// is known by its series and the start its rule gives it: one moved to another start after it
// was announced is announced again, as a single meeting moved is.
//
// The kept prompt is the meeting announced last as the latest listing has it: once a listing no
// longer holds it (cancelled, deleted, taken out of its series, moved, its calendar gone or
// switched off) nothing is kept, so a prompt held back while something recorded is never shown
// for a meeting the calendar no longer has, or at its old time. What pages did with it is kept
// here too, not in a page, which a reload forgets: whether one drew it, and whether a recording
// answered it.
//
// Not thread-safe: the detector calls it under a mutex of its own.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "detection/calendar.h"
#include "platform/clock.h"

namespace quorla::detection {

struct Dismissals;

// The prompt kept for a page, and whether a page has drawn it already.
struct ScheduledPrompt {
    calendar::UpcomingMeeting meeting;
    bool shown = false;
};

class PromptRules {
public:
    PromptRules(std::shared_ptr<Dismissals> dismissals, std::shared_ptr<const platform::Clock> clock);

    // The calendar is off (its setting, or access lost): every memory goes, the kept prompt too,
    // so that a meeting still due is announced again once it is back on.
    void calendar_off();

    // One pass over the meetings the calendars list now, `wall` being the time of day (seconds
    // since 1970) at which the announcement goes out: the meeting to announce, its times told as
    // of `wall`, or nothing. A listing `in_part` (the calendars read only in part) that does not
    // hold the kept prompt says nothing of it: it is kept as it was.
    std::optional<calendar::UpcomingMeeting> pass(const std::vector<calendar::UpcomingMeeting>& listed, double wall,
                                                  bool in_part = false);

    // The kept prompt, its times told as of `wall`, while it is still due, not dismissed and not
    // answered.
    std::optional<ScheduledPrompt> kept(double wall) const;

    // A page drew the prompt for meeting `id`: a page that reloads shows it again without
    // raising the window again.
    void shown(const std::string& id);
    // A recording started: a prompt a page drew is answered by it (the user recorded from it, or
    // recorded instead of it) and is not kept.
    void recording_started();

private:
    struct Announced {
        platform::MonotonicInstant at;
        std::optional<std::string> series;
        std::optional<std::string> occurrence;
    };

    std::shared_ptr<Dismissals> m_dismissals;
    std::shared_ptr<const platform::Clock> m_clock;
    std::unordered_map<std::string, Announced> m_announced;
    // The series announced, each with the last pass that saw one of its occurrences due: a series
    // stays quiet until it has been seen due for none of its lead time.
    std::unordered_map<std::string, platform::MonotonicInstant> m_series_seen;
    // The day each series was last announced: a prompt left unanswered is not repeated by other
    // occurrences of its series that day.
    std::unordered_map<std::string, std::string> m_series_day;
    // The day a series repeating faster than the look-ahead was last announced.
    std::optional<std::string> m_crowded_day;
    std::optional<calendar::UpcomingMeeting> m_prompt;
    bool m_prompt_shown = false;

    bool dismissed(const std::string& id, platform::MonotonicInstant now) const;
    bool series_held(const std::string& series, const std::string& today, platform::MonotonicInstant now) const;
};

// Whether a meeting is in its span for a prompt: from 90 s before its start to 30 minutes after
// it, not yet over, with a link to join.
bool is_due(const calendar::UpcomingMeeting& meeting);

}  // namespace quorla::detection
