#pragma once
// The events of one calendar as the calendar pass needs them, read from libical components and
// then kept without them: for each event its start and zone, its length, its title, UID, link
// texts and status, and for a series its rule, exceptions and extra dates.
//
// Expansion is bounded: a series is expanded only around the window asked for, with at most 32
// occurrences in one answer; a series whose rule costs more than 20 ms of processor time, or
// repeats more often than daily with BY… filters, gives only its first occurrence. A series
// with at most one occurrence in the window is not expanded again until the window reaches its
// next one, and the series expanded in one pass share the pass's processor-time budget, each
// calendar its own part of it (PassBudgets), the first passes over a calendar too: a series the
// budget leaves out is expanded by a later pass, which starts where this one stopped. The budget
// is looked at within each step of that work (an expansion, the walk that finds where a counted
// rule ends, the finishing of a calendar), so that no one step can run past it.

#include <libical/ical.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/calendar_source.h"

namespace quorla::platform::ical {

// The memory all calendars together may keep for their events (EventSet::bytes); a calendar that
// would go beyond it is read only up to there.
inline constexpr std::size_t kMaxKeptBytes = 48 * 1024 * 1024;
// Processor time one pass may spend reading calendars and expanding their series, shared among
// the calendars (PassBudgets). A sanitizer build does the same work several times slower, so its
// passes get as many times the time: a pass there reads what it reads in the program.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr double kPassBudgetMs = 25 * 10;
#else
inline constexpr double kPassBudgetMs = 25;
#endif

// The local time zone in force now, as a text that changes whenever it does (TZ, or the system's
// zone when TZ is not set): floating times are read in it, so a calendar holding them is read
// again once it changed. Has the C library read the zone again.
std::string local_zone_stamp();

// The zones a calendar defines itself, owned here (the events read from it point into them).
class ZoneTable {
public:
    ZoneTable() = default;
    ZoneTable(const ZoneTable&) = delete;
    ZoneTable& operator=(const ZoneTable&) = delete;
    ~ZoneTable();

    // Takes a VTIMEZONE component, found under `tzid` when given, else under its own TZID; false
    // (and it is freed) when it defines no zone.
    bool add(icalcomponent* vtimezone, const std::string& tzid = {});
    icaltimezone* find(const std::string& tzid) const;

private:
    std::map<std::string, icaltimezone*> m_zones;
};

// The zone a TZID names (the calendar's own definition, else the library's built-in zone of that
// name); null when none is known.
using ZoneLookup = std::function<icaltimezone*(const char* tzid)>;

// The window [from, to] on the clocks events keep (a zone, UTC, the local wall clock), each read
// once: whether an event starting every day at one time of day can overlap it. Where summer
// time changes within a day of the window, the window is widened by an hour on either side.
class WindowClock {
public:
    WindowClock(double from, double to);
    // Whether an occurrence starting at `seconds_of_day` on the clock of `zone` (none: UTC, or
    // the local wall clock when `floating`) and lasting `duration` can overlap the window.
    bool meets(icaltimezone* zone, bool floating, double seconds_of_day, double duration);
    // How much later the window's end may come before such an occurrence can overlap it: 0 when
    // it can now.
    double later(icaltimezone* zone, bool floating, double seconds_of_day, double duration);

private:
    struct Clock {
        icaltimezone* zone;
        bool floating;
        double from_seconds_of_day;
        double shift;
    };
    const Clock& clock(icaltimezone* zone, bool floating);
    double m_from;
    double m_to;
    std::vector<Clock> m_seen;
};

// The processor time one pass may spend reading a calendar and expanding its series.
class PassBudget {
public:
    explicit PassBudget(double cpu_ms);
    // Whether another expansion fits; false from the first time it does not.
    bool allows();
    bool exhausted() const { return m_exhausted; }
    // The processor time left of it, counted from now.
    double left_ms() const;

private:
    double m_until;
    bool m_exhausted = false;
};

// A pass's processor-time budget shared among its calendars: each calendar gets an equal share
// of it, or more when the calendars before it left some unused, so that no calendar's series can
// keep another calendar's from being expanded again.
class PassBudgets {
public:
    PassBudgets(double cpu_ms, std::size_t calendars);
    // The budget of the next calendar, counted from now.
    PassBudget& next();
    // Whether some calendar's budget ran out.
    bool exhausted() const;

private:
    double m_total;
    double m_share;  // the equal share of each calendar
    double m_began;
    std::size_t m_left;
    bool m_exhausted = false;
    PassBudget m_current{0};
};

// The memory a reading freed between the events it keeps, handed back to the system. Going over
// a large calendar's heap takes half a pass's budget and more, so it is done on a thread of its
// own: no pass spends its budget on it or waits for it.
class HeapTrim {
public:
    HeapTrim();
    // A reading freed memory: handed back now, or once more after a handing back under way.
    void owe();
    // Still under way: the passes ask for the next one at once, so that what they leave is
    // counted once it is done.
    bool owed() const;

private:
    // How many were asked for and not yet done; shared with the thread, which may outlive
    // its source.
    std::shared_ptr<std::atomic<int>> m_pending;
};

// What an event's text tells, without parsing it, of when it can give occurrences: a calendar
// being read parses first the events that can fall in the window a pass asks for, so that a
// meeting due now never waits behind unrelated ones. Told from its start, its rule's UNTIL and
// whether the rule keeps the start's time of day; one with extra dates, one that moves an
// instance of a series, or one whose lines are not plain is taken to reach every window.
class ReadOrder {
public:
    // Notes the next event's text; `zone_of` finds the zone its start names.
    void note(std::string_view text, const ZoneLookup& zone_of);
    std::size_t noted() const { return m_facts.size(); }
    // Whether the `index`th event noted can give an occurrence overlapping [from, to], for one
    // of unknown length one that lasts up to 30 minutes. `clock` reads that window.
    bool may_reach(std::size_t index, double from, double to, WindowClock& clock) const;

private:
    enum class Kind : std::uint8_t { Always, Single, Repeating };
    struct Facts {
        double start = 0;  // the start's fields read as UTC: the start within 14 hours
        double until = std::numeric_limits<double>::infinity();  // likewise, the rule's UNTIL
        icaltimezone* zone = nullptr;
        float seconds_of_day = 0;
        Kind kind = Kind::Always;
        bool floating = false;
        bool same_time_of_day = false;
    };
    std::vector<Facts> m_facts;
    std::map<std::string, icaltimezone*, std::less<>> m_zones;  // the zones looked up so far
};

class EventSet {
public:
    EventSet();
    EventSet(EventSet&&) noexcept;
    EventSet& operator=(EventSet&&) noexcept;
    ~EventSet();

    // The user's own mail addresses, by which their attendee entry is known (read before add()).
    void set_own_addresses(const std::vector<std::string>& addresses);

    // Reads one VEVENT; `where` names its calendar in log lines. Overridden instances leave their
    // series once finish() has run. `position` is its place in the calendar, for events read out
    // of their order (else the order they are added in).
    void add(icalcomponent* event, const ZoneLookup& zone_of, std::string_view where,
             std::optional<std::size_t> position = std::nullopt);
    // Goes over every event once all are added, as far as `budget` allows; true once done, a
    // later call going on where this one stopped.
    bool finish(PassBudget& budget);

    // Appends the occurrences overlapping [from, to] in the calendar's order of their events.
    void events_between(double from, double to, std::vector<CalendarEvent>& out, PassBudget& budget,
                        std::string_view where);

    // The memory kept for the events, roughly.
    std::size_t bytes() const;
    // Whether some event's times are floating (read in the local time zone).
    bool has_floating() const { return m_floating; }
    // Whether the last events_between left out, for its budget, series never expanded before.
    bool has_unexpanded() const { return m_unexpanded; }
    // Whether the last events_between left out, for its budget, any series that could give an
    // occurrence in its window: what it listed of them is not all there is.
    bool left_out() const { return m_left_out; }

private:
    struct Series;
    struct Repeat;
    // Events are kept in blocks that never move once made: a growing vector would copy every
    // event read so far at once, milliseconds for a large calendar, within one event's reading.
    // The blocks are pages of their own, outside the heap, so that the parsing's freed memory
    // between them goes back to the system.
    static constexpr std::size_t kSeriesBlock = 1024;
    static constexpr std::size_t kTextBlock = 256 * 1024;
    struct SeriesBlockFree {
        void operator()(Series* block) const noexcept;
    };
    struct TextBlock {
        char* data = nullptr;
        std::size_t size = 0;
        std::size_t used = 0;
        explicit TextBlock(std::size_t bytes);
        TextBlock(TextBlock&& other) noexcept;
        TextBlock& operator=(TextBlock&&) = delete;
        ~TextBlock();
    };
    std::vector<std::unique_ptr<Series, SeriesBlockFree>> m_series_blocks;
    std::size_t m_series_count = 0;
    // Every kept text, one after the other, in blocks filled up to the room they were made with
    // (a text longer than that gets a block of its own); a text's place counts over all blocks.
    std::vector<TextBlock> m_texts;
    std::vector<std::uint32_t> m_text_starts;  // where each block's first text is
    std::uint32_t m_text_end = 0;
    std::size_t m_text_bytes = 0;
    std::size_t m_finished = 0;  // the events finish() went over so far
    Series& series_at(std::size_t i);
    void append(Series&& series);
    std::map<std::string, std::vector<long long>> m_overridden;  // until finish()
    std::size_t m_repeat_bytes = 0;
    std::size_t m_rotation = 0;  // where the next pass starts expanding again
    bool m_floating = false;
    bool m_unexpanded = false;
    bool m_left_out = false;
    std::vector<std::string> m_own_addresses;  // lower-case, without "mailto:"

    struct TextRef {
        std::uint32_t at = 0;
        std::uint32_t size = UINT32_MAX;  // none
    };
    TextRef keep(const std::optional<std::string>& text);
    std::optional<std::string> text(TextRef ref) const;
    std::string uid_or_title(const Series& series) const;
    void note_override(Series& series, icalcomponent* event, const ZoneLookup& lookup,
                       const std::optional<std::string>& uid);
    void read_single(Series& series, icalcomponent* event, const ZoneLookup& lookup,
                     const std::optional<std::string>& uid);
    void read_repeat(Series& series, icalcomponent* event, icalproperty* rule_property, const ZoneLookup& lookup,
                     std::string_view where);
    void read_wall_rule(Series& series, Repeat& repeat, const icalrecurrencetype& rule, std::string_view where);
    bool read_library_rule(Series& series, Repeat& repeat, icalproperty* rule_property, const icalrecurrencetype& rule);
    void leave_costly(Series& series, std::string_view where) const;
    double reach(const Series& series, double from, double to, WindowClock& clock) const;
    bool walk_on(Series& series, PassBudget& budget, std::string_view where);
    enum class Expanded : std::uint8_t { Listed, Costly, Stopped };
    Expanded expand(Series& series, double from, double to, std::vector<CalendarEvent>& out, PassBudget& budget,
                    std::string_view where);
    CalendarEvent occurrence(const Series& series, double start) const;
};

}  // namespace quorla::platform::ical
