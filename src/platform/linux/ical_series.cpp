#include "platform/linux/ical_series.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "core/log.h"
#include "platform/linux/ical_library.h"

namespace quorla::platform::ical {

namespace {

// Occurrences of one series in one answer: more than enough for any real series in a window of
// minutes, and a bound for rules that repeat every second.
constexpr int kMaxOccurrencesPerSeries = 32;
// Occurrences walked once per reading of a series to find where a counted series ends.
constexpr int kMaxCountWalk = 10000;
// Processor time one series may take to expand before it is left out until it is read again.
constexpr double kCostlySeriesMs = 20;
constexpr double kNever = std::numeric_limits<double>::infinity();

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::optional<std::string> text_property(icalcomponent* event, icalproperty_kind kind) {
    icalproperty* property = lib().component_get_first_property(event, kind);
    if (!property) return std::nullopt;
    const char* value = lib().property_get_value_as_string(property);
    if (!value || !*value) return std::nullopt;
    // Text values come back with their iCalendar escapes; take the decoded form.
    if (kind == ICAL_SUMMARY_PROPERTY || kind == ICAL_LOCATION_PROPERTY || kind == ICAL_DESCRIPTION_PROPERTY ||
        kind == ICAL_UID_PROPERTY) {
        icalvalue* v = lib().property_get_value(property);
        const char* text = v ? lib().value_get_text(v) : nullptr;
        if (!text || !*text) return std::nullopt;
        return std::string(text);
    }
    return std::string(value);
}

// The zone a date-time property's TZID names; null for UTC and floating times.
icaltimezone* zone_of(const ZoneLookup& lookup, icalproperty* property) {
    icalparameter* tzid = lib().property_get_first_parameter(property, ICAL_TZID_PARAMETER);
    if (!tzid) return nullptr;
    const char* name = lib().parameter_get_tzid(tzid);
    if (!name) return nullptr;
    return lookup(name);
}

struct Moment {
    icaltimetype local{};  // as written, in its zone
    icaltimezone* zone = nullptr;
    bool floating = false;
};

// A time of day neither in UTC nor in a named zone: the local wall clock.
bool is_floating(const icaltimetype& time, icaltimezone* zone) {
    return !zone && !lib().time_is_utc(time) && !time.is_date;
}

// The calendar fields of `time` as the C library counts them.
std::tm fields_of(const icaltimetype& time) {
    std::tm tm{};
    tm.tm_year = time.year - 1900;
    tm.tm_mon = time.month - 1;
    tm.tm_mday = time.day;
    tm.tm_hour = time.hour;
    tm.tm_min = time.minute;
    tm.tm_sec = time.second;
    return tm;
}

// `like` with the calendar fields of `tm`.
icaltimetype with_fields(icaltimetype like, const std::tm& tm) {
    like.year = tm.tm_year + 1900;
    like.month = tm.tm_mon + 1;
    like.day = tm.tm_mday;
    like.hour = tm.tm_hour;
    like.minute = tm.tm_min;
    like.second = tm.tm_sec;
    return like;
}

// Floating times are the wall clock of this process's local time zone (TZ when set, else the
// system's), whichever calendar they come from.
double seconds_of(const icaltimetype& time, icaltimezone* zone, bool floating) {
    if (floating) {
        std::tm tm = fields_of(time);
        tm.tm_isdst = -1;
        return static_cast<double>(std::mktime(&tm));
    }
    if (lib().time_is_utc(time)) return static_cast<double>(lib().time_as_timet(time));
    return static_cast<double>(lib().time_as_timet_with_zone(time, zone));
}

std::optional<Moment> moment_of(const ZoneLookup& lookup, icalcomponent* event, icalproperty_kind kind) {
    icalproperty* property = lib().component_get_first_property(event, kind);
    if (!property) return std::nullopt;
    Moment moment;
    moment.local =
        kind == ICAL_DTSTART_PROPERTY ? lib().property_get_dtstart(property) : lib().property_get_dtend(property);
    if (lib().time_is_null_time(moment.local)) return std::nullopt;
    moment.zone = zone_of(lookup, property);
    moment.floating = is_floating(moment.local, moment.zone);
    return moment;
}

// A time of a series (EXDATE, RDATE, RECURRENCE-ID): in its own zone when it names one, in UTC
// when written so, else in the zone of the series' start.
double seconds_like(const icaltimetype& time, icaltimezone* own_zone, const Moment& start) {
    if (own_zone) return seconds_of(time, own_zone, false);
    if (lib().time_is_utc(time)) return seconds_of(time, nullptr, false);
    return seconds_of(time, start.zone, start.floating || (!start.zone && !time.is_date));
}

// Seconds of a wall-clock reading counted as if it were UTC: the line sub-daily rules step on,
// so that "every 30 minutes" keeps its minutes across a change of summer time, as the rule says.
long long wall_seconds(const icaltimetype& time) {
    std::tm tm = fields_of(time);
    if (time.is_date) tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    return static_cast<long long>(timegm(&tm));
}

// The wall-clock reading of `seconds` (as wall_seconds counts them), in the form of `like`.
icaltimetype wall_time(long long seconds, const icaltimetype& like) {
    const auto t = static_cast<time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return with_fields(like, tm);
}

// The reading of `instant` on the series' own clock, in the form its start is written in: the
// fields of local time (floating), of its zone, or UTC (also for dates, as seconds_of reads them).
icaltimetype reading_at(double instant, const Moment& start) {
    const auto t = static_cast<time_t>(std::floor(instant));
    icaltimetype out;
    if (start.floating) {
        std::tm tm{};
        localtime_r(&t, &tm);
        out = with_fields(lib().time_null_time(), tm);
    } else if (start.zone) {
        out = lib().time_from_timet_with_zone(t, 0, start.zone);
        out.zone = nullptr;
    } else {
        out = lib().time_from_timet_with_zone(t, 0, lib().timezone_get_utc_timezone());
    }
    if (start.local.is_date) {
        out.is_date = 1;
        out.hour = out.minute = out.second = 0;
        out.zone = nullptr;
    }
    return out;
}

bool has_by_parts(const icalrecurrencetype& rule) {
    return rule.by_second[0] != ICAL_RECURRENCE_ARRAY_MAX || rule.by_minute[0] != ICAL_RECURRENCE_ARRAY_MAX ||
           rule.by_hour[0] != ICAL_RECURRENCE_ARRAY_MAX || rule.by_day[0] != ICAL_RECURRENCE_ARRAY_MAX ||
           rule.by_month_day[0] != ICAL_RECURRENCE_ARRAY_MAX || rule.by_year_day[0] != ICAL_RECURRENCE_ARRAY_MAX ||
           rule.by_week_no[0] != ICAL_RECURRENCE_ARRAY_MAX || rule.by_month[0] != ICAL_RECURRENCE_ARRAY_MAX ||
           rule.by_set_pos[0] != ICAL_RECURRENCE_ARRAY_MAX;
}

// A mail address as attendee entries are compared: without "mailto:" and surrounding spaces, in
// lower case.
std::string plain_address(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (out.starts_with("mailto:")) out.erase(0, 7);
    return out;
}

// Whether one of the user's addresses is an attendee of the event who declined it.
bool declined_by(icalcomponent* event, const std::vector<std::string>& own) {
    if (own.empty()) return false;
    for (icalproperty* attendee = lib().component_get_first_property(event, ICAL_ATTENDEE_PROPERTY); attendee;
         attendee = lib().component_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
        const char* value = lib().property_get_attendee(attendee);
        if (!value || std::find(own.begin(), own.end(), plain_address(value)) == own.end()) continue;
        icalparameter* partstat = lib().property_get_first_parameter(attendee, ICAL_PARTSTAT_PARAMETER);
        return partstat && lib().parameter_get_partstat(partstat) == ICAL_PARTSTAT_DECLINED;
    }
    return false;
}

// The length of an event from its start: to its end, else its DURATION, else a day when it
// lasts all day; 0 when none is given or it is not positive.
double duration_of(icalcomponent* event, const ZoneLookup& lookup, const Moment& start, double first_start) {
    double duration = 0;
    if (auto end = moment_of(lookup, event, ICAL_DTEND_PROPERTY)) {
        duration = seconds_of(end->local, end->zone ? end->zone : start.zone, end->floating) - first_start;
    } else if (icalproperty* d = lib().component_get_first_property(event, ICAL_DURATION_PROPERTY)) {
        duration = lib().durationtype_as_int(lib().property_get_duration(d));
    } else if (start.local.is_date) {
        duration = 86400;
    }
    return duration > 0 ? duration : 0;
}

bool repeats_within_a_day(const icalrecurrencetype& rule) {
    return rule.freq == ICAL_SECONDLY_RECURRENCE || rule.freq == ICAL_MINUTELY_RECURRENCE ||
           rule.freq == ICAL_HOURLY_RECURRENCE;
}

struct IteratorFree {
    void operator()(icalrecur_iterator* it) const noexcept { lib().recur_iterator_free(it); }
};

// A counted rule's walk from its start, as far as it went.
struct CountWalk {
    std::unique_ptr<icalrecur_iterator, IteratorFree> it;
    long long walked = 0;
    double spent_ms = 0;                                     // the processor time it took so far
    double last = -std::numeric_limits<double>::infinity();  // the last occurrence it reached
};

enum class Expansion : std::uint8_t {
    Single,     // no rule, or an instance that overrides one of a series
    Wall,       // a rule repeating every so many seconds, minutes or hours: counted directly
    Rule,       // a daily or longer rule: the library's iterator, started at the window
    FirstOnly,  // a rule that cannot be expanded at a bounded cost: its first occurrence only
};

}  // namespace

// What a series has beyond a single event.
struct EventSet::Repeat {
    TextRef rule;              // Rule: the RRULE's value, read without its COUNT
    double last = kNever;      // Rule: the last occurrence a COUNT allows
    long long wall_start = 0;  // Wall
    long long step = 1;        // Wall: seconds between occurrences
    long long count = 0;       // Wall, and Rule while `counting`: 0 when the rule has no COUNT
    double until = kNever;     // Wall; Rule too (as `last`)
    // Rule: every occurrence keeps the start's time of day (no BYHOUR, BYMINUTE or BYSECOND).
    bool same_time_of_day = false;
    bool expanded = false;
    // Rule: the processor time of an expansion the budget stopped, until one is done.
    float expand_ms = 0;
    std::vector<long long> excluded;  // EXDATE and overridden instances, in whole seconds, sorted
    std::vector<double> rdates;
    // What the last expansion found, for the windows that start at or after `known_from` and
    // end before `known_until`: no occurrence but `live` (none when NaN).
    double known_from = kNever;
    double known_until = -kNever;
    double live = std::numeric_limits<double>::quiet_NaN();
    // Rule: a counted rule's walk from its start to its last occurrence, while it is under way:
    // the passes walk it on within their budget before the series is expanded.
    std::unique_ptr<CountWalk> counting;

    bool is_excluded(double s) const { return std::binary_search(excluded.begin(), excluded.end(), std::llround(s)); }
};

struct EventSet::Series {
    TextRef uid;
    TextRef title;
    TextRef url;
    TextRef location;
    TextRef notes;
    Moment start;
    double first_start = 0;
    double duration = 0;
    Expansion expansion = Expansion::Single;
    bool all_day = false;
    bool cancelled = false;
    bool declined = false;
    bool in_series = false;    // has a rule, or moves one instance of a series
    std::size_t position = 0;  // where it is in its calendar, which may be read in another order
    // An instance that moves one of a series: the start it was moved from; NaN otherwise.
    double original = std::numeric_limits<double>::quiet_NaN();
    std::unique_ptr<Repeat> repeat;
};

ZoneTable::~ZoneTable() {
    for (auto& [tzid, zone] : m_zones) lib().timezone_free(zone, 1);
}

bool ZoneTable::add(icalcomponent* vtimezone, const std::string& name) {
    icaltimezone* zone = lib().timezone_new();
    if (!zone) {
        lib().component_free(vtimezone);
        return false;
    }
    if (!lib().timezone_set_component(zone, vtimezone)) {
        lib().component_free(vtimezone);
        lib().timezone_free(zone, 1);
        return false;
    }
    const char* own = lib().timezone_get_tzid(zone);
    const std::string tzid = !name.empty() ? name : own ? own : "";
    if (tzid.empty() || m_zones.contains(tzid)) {
        lib().timezone_free(zone, 1);
        return false;
    }
    m_zones.emplace(tzid, zone);
    return true;
}

icaltimezone* ZoneTable::find(const std::string& tzid) const {
    auto it = m_zones.find(tzid);
    return it == m_zones.end() ? nullptr : it->second;
}

std::string local_zone_stamp() {
    tzset();
    const char* tz = std::getenv("TZ");
    std::string stamp = tz ? std::string("TZ=") + tz : std::string("system");
    // The offsets and names of local time now and half a year on tell zones apart, summer time
    // included; the C library has read the system's zone again if its file changed.
    const std::time_t now = std::time(nullptr);
    for (const std::time_t t : {now, now + 182 * 86400}) {
        std::tm tm{};
        localtime_r(&t, &tm);
        stamp += ' ' + std::to_string(tm.tm_gmtoff) + (tm.tm_zone ? tm.tm_zone : "");
    }
    return stamp;
}

WindowClock::WindowClock(double from, double to) : m_from(from), m_to(to) {}

const WindowClock::Clock& WindowClock::clock(icaltimezone* zone, bool floating) {
    for (const auto& seen : m_seen) {
        if (seen.zone == zone && seen.floating == floating) return seen;
    }
    Moment moment;
    moment.local = lib().time_null_time();
    moment.zone = zone;
    moment.floating = floating;
    auto offset = [&](double at) { return static_cast<double>(wall_seconds(reading_at(at, moment))) - std::floor(at); };
    const icaltimetype reading = reading_at(m_from, moment);
    Clock seen{zone, floating, reading.hour * 3600.0 + reading.minute * 60.0 + reading.second,
               offset(m_to) == offset(m_from - 86400) ? 0.0 : 3600.0};
    m_seen.push_back(seen);
    return m_seen.back();
}

bool WindowClock::meets(icaltimezone* zone, bool floating, double seconds_of_day, double duration) {
    return later(zone, floating, seconds_of_day, duration) == 0;
}

double WindowClock::later(icaltimezone* zone, bool floating, double seconds_of_day, double duration) {
    const Clock& c = clock(zone, floating);
    const double span = (m_to - m_from) + duration + 2 * c.shift;
    if (span >= 86400) return 0;
    const double low = c.from_seconds_of_day - duration - c.shift;
    double past = std::fmod(seconds_of_day - low, 86400.0);
    if (past < 0) past += 86400;
    if (past <= span) return 0;
    // Summer time may change before then, and move the wall clock by up to an hour.
    return std::max(0.0, past - span - 3600);
}

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The latest wall-clock reading counted by arithmetic, the end of the year 9999: a counted
// series ending after it is read as one that does not end.
constexpr long long kLastWallSeconds = 253402300799;

// The last occurrence of a counted rule whose occurrences step by whole days, weeks, months or
// years from its start (no BY… filters, and for months or years a start every one of them has),
// told by arithmetic instead of a walk over every occurrence; none for other rules.
std::optional<double> counted_end(const icalrecurrencetype& rule, const Moment& start) {
    if (has_by_parts(rule) || rule.count <= 0) return std::nullopt;
    const icaltimetype& t = start.local;
    const long long steps = static_cast<long long>(rule.count - 1) * std::max<long long>(1, rule.interval);
    const long long seconds_of_day = t.is_date ? 0 : t.hour * 3600LL + t.minute * 60LL + t.second;
    long long year = t.year;
    long long month = t.month;
    long long day_shift = 0;
    switch (rule.freq) {
        case ICAL_DAILY_RECURRENCE: day_shift = steps; break;
        case ICAL_WEEKLY_RECURRENCE: day_shift = 7 * steps; break;
        case ICAL_MONTHLY_RECURRENCE: {
            if (t.day > 28) return std::nullopt;
            const long long months = year * 12 + (month - 1) + steps;
            year = months / 12;
            month = months % 12 + 1;
            break;
        }
        case ICAL_YEARLY_RECURRENCE:
            if (t.month == 2 && t.day == 29) return std::nullopt;
            year += steps;
            break;
        default: return std::nullopt;
    }
    if (year > 9999 || day_shift > kLastWallSeconds / 86400) return kNever;
    const long long wall =
        (days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(t.day)) + day_shift) * 86400 +
        seconds_of_day;
    if (wall > kLastWallSeconds) return kNever;
    return seconds_of(wall_time(wall, t), start.zone, start.floating);
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view digits) {
    int n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    return n;
}

// A DATE or DATE-TIME value, its fields read as UTC: seconds, seconds of the day, whether it is
// a date and whether it ends in Z; nothing when it is neither.
struct PlainTime {
    double seconds = 0;
    float seconds_of_day = 0;
    bool date = false;
    bool utc = false;
};

std::optional<PlainTime> plain_time(std::string_view value) {
    PlainTime out;
    if (value.size() == 8 && all_digits(value)) {
        out.date = true;
    } else if ((value.size() == 15 || (value.size() == 16 && value[15] == 'Z')) && value[8] == 'T' &&
               all_digits(value.substr(0, 8)) && all_digits(value.substr(9, 6))) {
        out.utc = value.size() == 16;
        const int h = number(value.substr(9, 2)), m = number(value.substr(11, 2)), s = number(value.substr(13, 2));
        if (h > 23 || m > 59 || s > 60) return std::nullopt;
        out.seconds_of_day = static_cast<float>(h * 3600 + m * 60 + s);
    } else {
        return std::nullopt;
    }
    const int month = number(value.substr(4, 2)), day = number(value.substr(6, 2));
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    out.seconds =
        static_cast<double>(days_from_civil(number(value.substr(0, 4)), month, day)) * 86400 + out.seconds_of_day;
    return out;
}

// The value of parameter `name` among a content line's parameters (";NAME=value;..."), quotes
// taken off.
std::optional<std::string_view> parameter(std::string_view params, std::string_view name) {
    std::size_t at = 0;
    while ((at = params.find(';', at)) != std::string_view::npos) {
        ++at;
        if (params.size() - at > name.size() && params.substr(at, name.size()) == name &&
            params[at + name.size()] == '=') {
            std::string_view value = params.substr(at + name.size() + 1);
            value = value.substr(0, value.find(';'));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

void ReadOrder::note(std::string_view text, const ZoneLookup& zone_of) {
    Facts facts;
    std::optional<std::string_view> start_params, start_value, rule;
    bool plain = true;
    bool special = false;  // extra dates, or an instance moved
    std::string_view last_name;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            // A folded line continues the one before: only the ones read here must be whole.
            if (last_name == "DTSTART" || last_name == "RRULE") plain = false;
            continue;
        }
        const std::size_t name_end = line.find_first_of(";:");
        if (name_end == std::string_view::npos) continue;
        last_name = line.substr(0, name_end);
        if (last_name == "RDATE" || last_name == "RECURRENCE-ID") special = true;
        if (last_name != "DTSTART" && last_name != "RRULE") continue;
        // The value follows the first colon outside a quoted parameter.
        std::size_t colon = name_end;
        for (bool quoted = false; colon < line.size(); ++colon) {
            if (line[colon] == '"') quoted = !quoted;
            if (line[colon] == ':' && !quoted) break;
        }
        if (colon >= line.size()) {
            plain = false;
            continue;
        }
        if (last_name == "DTSTART") {
            if (start_value) plain = false;
            start_params = line.substr(name_end, colon - name_end);
            start_value = line.substr(colon + 1);
        } else {
            if (rule) plain = false;
            rule = line.substr(colon + 1);
        }
    }
    auto always = [&] { m_facts.push_back(Facts{}); };
    if (!plain || special || !start_value) return always();
    const auto start = plain_time(*start_value);
    if (!start || start->date) return always();
    facts.start = start->seconds;
    facts.seconds_of_day = start->seconds_of_day;
    if (!start->utc) {
        if (auto tzid = parameter(*start_params, "TZID")) {
            auto found = m_zones.find(*tzid);
            if (found == m_zones.end())
                found = m_zones.emplace(std::string(*tzid), zone_of(std::string(*tzid).c_str())).first;
            if (!found->second) return always();
            facts.zone = found->second;
        } else {
            facts.floating = true;
        }
    }
    if (!rule) {
        facts.kind = Kind::Single;
        m_facts.push_back(facts);
        return;
    }
    facts.kind = Kind::Repeating;
    bool daily_or_longer = false;
    bool by_time = false;
    for (std::size_t part_at = 0; part_at <= rule->size();) {
        std::size_t part_end = rule->find(';', part_at);
        if (part_end == std::string_view::npos) part_end = rule->size();
        const std::string_view part = rule->substr(part_at, part_end - part_at);
        part_at = part_end + 1;
        if (part.starts_with("FREQ=")) {
            const std::string_view freq = part.substr(5);
            daily_or_longer = freq == "DAILY" || freq == "WEEKLY" || freq == "MONTHLY" || freq == "YEARLY";
        } else if (part.starts_with("UNTIL=")) {
            const auto until = plain_time(part.substr(6));
            if (!until) return always();
            facts.until = until->seconds + (until->date ? 86400 : 0);
        } else if (part.starts_with("BYHOUR=") || part.starts_with("BYMINUTE=") || part.starts_with("BYSECOND=")) {
            by_time = true;
        }
    }
    facts.same_time_of_day = daily_or_longer && !by_time;
    m_facts.push_back(facts);
}

bool ReadOrder::may_reach(std::size_t index, double from, double to, WindowClock& clock) const {
    // Read as UTC, a time written in a zone is off by at most 14 hours.
    constexpr double kZoneSlack = 14 * 3600;
    constexpr double kLength = 1800;
    const Facts& facts = m_facts[index];
    switch (facts.kind) {
        case Kind::Always: return true;
        case Kind::Single: return facts.start - kZoneSlack <= to && facts.start + kZoneSlack + kLength >= from;
        case Kind::Repeating:
            if (facts.start - kZoneSlack > to || facts.until + kZoneSlack + kLength < from) return false;
            return !facts.same_time_of_day || clock.meets(facts.zone, facts.floating, facts.seconds_of_day, kLength);
    }
    return true;
}

PassBudget::PassBudget(double cpu_ms) : m_until(thread_cpu_ms() + cpu_ms) {}

double PassBudget::left_ms() const { return m_exhausted ? 0 : std::max(0.0, m_until - thread_cpu_ms()); }

bool PassBudget::allows() {
    if (!m_exhausted && thread_cpu_ms() > m_until) m_exhausted = true;
    return !m_exhausted;
}

PassBudgets::PassBudgets(double cpu_ms, std::size_t calendars)
    : m_total(cpu_ms),
      m_share(cpu_ms / static_cast<double>(std::max<std::size_t>(1, calendars))),
      m_began(thread_cpu_ms()),
      m_left(std::max<std::size_t>(1, calendars)) {}

PassBudget& PassBudgets::next() {
    m_exhausted = m_exhausted || m_current.exhausted();
    const double unused = m_total - (thread_cpu_ms() - m_began);
    m_current = PassBudget(std::max(m_share, unused / static_cast<double>(m_left)));
    if (m_left > 1) --m_left;
    return m_current;
}

bool PassBudgets::exhausted() const { return m_exhausted || m_current.exhausted(); }

HeapTrim::HeapTrim() : m_pending(std::make_shared<std::atomic<int>>(0)) {}

void HeapTrim::owe() {
    if (m_pending->fetch_add(1) > 0) return;
    auto trim = [pending = m_pending] {
        // Those asked for while it ran are done by one more.
        for (;;) {
            const int taken = pending->load();
            malloc_trim(0);
            if (pending->fetch_sub(taken) == taken) break;
        }
    };
    try {
        std::thread(trim).detach();
    } catch (const std::system_error&) {
        // No thread to be had: done here rather than never.
        trim();
    }
}

bool HeapTrim::owed() const { return m_pending->load() > 0; }

EventSet::EventSet() = default;
EventSet::EventSet(EventSet&&) noexcept = default;
EventSet& EventSet::operator=(EventSet&&) noexcept = default;
EventSet::~EventSet() = default;

namespace {

void* map_pages(std::size_t bytes) {
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    return pages;
}

}  // namespace

void EventSet::SeriesBlockFree::operator()(Series* block) const noexcept {
    std::destroy_n(block, kSeriesBlock);
    munmap(block, kSeriesBlock * sizeof(Series));
}

EventSet::TextBlock::TextBlock(std::size_t bytes) : data(static_cast<char*>(map_pages(bytes))), size(bytes) {}

EventSet::TextBlock::TextBlock(TextBlock&& other) noexcept
    : data(std::exchange(other.data, nullptr)),
      size(std::exchange(other.size, 0)),
      used(std::exchange(other.used, 0)) {}

EventSet::TextBlock::~TextBlock() {
    if (data) munmap(data, size);
}

EventSet::Series& EventSet::series_at(std::size_t i) {
    return m_series_blocks[i / kSeriesBlock].get()[i % kSeriesBlock];
}

void EventSet::append(Series&& series) {
    if (m_series_count == m_series_blocks.size() * kSeriesBlock) {
        auto* block = static_cast<Series*>(map_pages(kSeriesBlock * sizeof(Series)));
        std::uninitialized_default_construct_n(block, kSeriesBlock);
        m_series_blocks.emplace_back(block);
    }
    series_at(m_series_count++) = std::move(series);
}

EventSet::TextRef EventSet::keep(const std::optional<std::string>& text) {
    if (!text || static_cast<std::size_t>(m_text_end) + text->size() >= UINT32_MAX) return {};
    if (m_texts.empty() || m_texts.back().used + text->size() > m_texts.back().size) {
        m_texts.emplace_back(std::max(kTextBlock, text->size()));
        m_text_starts.push_back(m_text_end);
        m_text_bytes += m_texts.back().size;
    }
    TextRef ref{m_text_end, static_cast<std::uint32_t>(text->size())};
    TextBlock& block = m_texts.back();
    std::memcpy(block.data + block.used, text->data(), text->size());
    block.used += text->size();
    m_text_end += ref.size;
    return ref;
}

std::optional<std::string> EventSet::text(TextRef ref) const {
    if (ref.size == UINT32_MAX) return std::nullopt;
    const auto block = std::upper_bound(m_text_starts.begin(), m_text_starts.end(), ref.at) - m_text_starts.begin() - 1;
    return std::string(m_texts[block].data + (ref.at - m_text_starts[block]), ref.size);
}

std::string EventSet::uid_or_title(const Series& series) const {
    if (auto uid = text(series.uid)) return *uid;
    return text(series.title).value_or("");
}

std::size_t EventSet::bytes() const {
    return m_text_bytes + m_texts.capacity() * sizeof(TextBlock) + m_text_starts.capacity() * sizeof(std::uint32_t) +
           m_series_blocks.size() * kSeriesBlock * sizeof(Series) + m_repeat_bytes;
}

void EventSet::set_own_addresses(const std::vector<std::string>& addresses) {
    m_own_addresses.clear();
    for (const auto& address : addresses) {
        if (auto plain = plain_address(address); !plain.empty()) m_own_addresses.push_back(std::move(plain));
    }
}

// An instance that replaces the one of its series its RECURRENCE-ID names: that one is left out
// of the series once finish() has run.
void EventSet::note_override(Series& series, icalcomponent* event, const ZoneLookup& lookup,
                             const std::optional<std::string>& uid) {
    icalproperty* recurrence_id = lib().component_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
    if (!recurrence_id) return;
    const icaltimetype original = lib().property_get_recurrenceid(recurrence_id);
    icaltimezone* zone = zone_of(lookup, recurrence_id);
    series.original = seconds_of(original, zone, is_floating(original, zone));
    if (uid) m_overridden[*uid].push_back(std::llround(series.original));
}

// What every event has beside its start (already in `series`): its length, texts and status.
void EventSet::read_single(Series& series, icalcomponent* event, const ZoneLookup& lookup,
                           const std::optional<std::string>& uid) {
    const Moment& start = series.start;
    series.all_day = start.local.is_date;
    series.first_start = seconds_of(start.local, start.zone, start.floating);
    series.duration = duration_of(event, lookup, start, series.first_start);
    series.uid = keep(uid);
    series.title = keep(text_property(event, ICAL_SUMMARY_PROPERTY).value_or(""));
    series.url = keep(text_property(event, ICAL_URL_PROPERTY));
    series.location = keep(text_property(event, ICAL_LOCATION_PROPERTY));
    series.notes = keep(text_property(event, ICAL_DESCRIPTION_PROPERTY));
    series.cancelled = lib().component_get_status(event) == ICAL_STATUS_CANCELLED;
    series.declined = declined_by(event, m_own_addresses);
}

// A series whose rule took too long to expand: from now on only its first occurrence is read.
void EventSet::leave_costly(Series& series, std::string_view where) const {
    log::warn(
        "Calendar event skipped: its repetition rule is too costly to expand; only its first "
        "occurrence is read",
        {{"file", std::string(where)}, {"event", uid_or_title(series)}});
    series.expansion = Expansion::FirstOnly;
}

// A rule repeating every so many seconds, minutes or hours, counted on the wall clock; one with
// BY… filters, or on an all-day event, gives only its first occurrence.
void EventSet::read_wall_rule(Series& series, Repeat& repeat, const icalrecurrencetype& rule, std::string_view where) {
    if (has_by_parts(rule) || series.all_day) {
        log::warn(
            "Calendar event skipped: it repeats more often than daily with a filtered rule; only its "
            "first occurrence is read",
            {{"file", std::string(where)}, {"event", uid_or_title(series)}});
        series.expansion = Expansion::FirstOnly;
        return;
    }
    const Moment& start = series.start;
    series.expansion = Expansion::Wall;
    repeat.wall_start = wall_seconds(start.local);
    const long long interval = std::max<long long>(1, rule.interval);
    repeat.step = interval * (rule.freq == ICAL_SECONDLY_RECURRENCE   ? 1
                              : rule.freq == ICAL_MINUTELY_RECURRENCE ? 60
                                                                      : 3600);
    if (rule.count > 0) repeat.count = rule.count;
    if (!lib().time_is_null_time(rule.until)) repeat.until = seconds_like(rule.until, nullptr, start);
}

// A daily or longer rule, expanded later by the library's iterator; false when the library
// cannot iterate it, which leaves the series its first occurrence.
bool EventSet::read_library_rule(Series& series, Repeat& repeat, icalproperty* rule_property,
                                 const icalrecurrencetype& rule) {
    const Moment& start = series.start;
    const char* rule_text = lib().property_get_value_as_string(rule_property);
    icalrecur_iterator* it = rule_text ? lib().recur_iterator_new(rule, start.local) : nullptr;
    if (!it) {
        series.expansion = Expansion::FirstOnly;
        return false;
    }
    series.expansion = Expansion::Rule;
    repeat.rule = keep(std::string(rule_text));
    repeat.same_time_of_day = rule.by_hour[0] == ICAL_RECURRENCE_ARRAY_MAX &&
                              rule.by_minute[0] == ICAL_RECURRENCE_ARRAY_MAX &&
                              rule.by_second[0] == ICAL_RECURRENCE_ARRAY_MAX;
    // The iterator ends the series at its UNTIL; kept here (a date's whole day, however the
    // library reads it) so that a series over before a window is not expanded for it.
    if (!lib().time_is_null_time(rule.until)) {
        repeat.last = seconds_like(rule.until, nullptr, start) + (rule.until.is_date ? 86400 : 0);
    }
    if (rule.count > 0) {
        // A counted series cannot start its expansion at the window: it needs its last
        // occurrence, told by arithmetic where the rule steps evenly, else walked once from its
        // start by the passes, within their budget.
        if (auto last = counted_end(rule, start)) {
            repeat.last = std::min(repeat.last, *last);
        } else {
            repeat.counting = std::make_unique<CountWalk>();
            repeat.counting->it.reset(it);
            repeat.count = rule.count;
            return true;
        }
    }
    lib().recur_iterator_free(it);
    return true;
}

// A series' rule, exceptions and extra dates.
void EventSet::read_repeat(Series& series, icalcomponent* event, icalproperty* rule_property, const ZoneLookup& lookup,
                           std::string_view where) {
    auto repeat = std::make_unique<Repeat>();
    for (icalproperty* ex = lib().component_get_first_property(event, ICAL_EXDATE_PROPERTY); ex;
         ex = lib().component_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
        repeat->excluded.push_back(
            std::llround(seconds_like(lib().property_get_exdate(ex), zone_of(lookup, ex), series.start)));
    }
    for (icalproperty* rdate = lib().component_get_first_property(event, ICAL_RDATE_PROPERTY); rdate;
         rdate = lib().component_get_next_property(event, ICAL_RDATE_PROPERTY)) {
        const icaldatetimeperiodtype period = lib().property_get_rdate(rdate);
        if (lib().time_is_null_time(period.time)) continue;
        repeat->rdates.push_back(seconds_like(period.time, zone_of(lookup, rdate), series.start));
    }

    const icalrecurrencetype rule = lib().property_get_rrule(rule_property);
    if (repeats_within_a_day(rule)) {
        read_wall_rule(series, *repeat, rule, where);
        m_repeat_bytes += sizeof(Repeat);
    } else {
        if (!read_library_rule(series, *repeat, rule_property, rule)) return;
        m_repeat_bytes +=
            sizeof(Repeat) + repeat->excluded.size() * sizeof(long long) + repeat->rdates.size() * sizeof(double);
    }
    series.repeat = std::move(repeat);
}

void EventSet::add(icalcomponent* event, const ZoneLookup& lookup, std::string_view where,
                   std::optional<std::size_t> position) {
    const auto start = moment_of(lookup, event, ICAL_DTSTART_PROPERTY);
    if (!start) return;
    const auto uid = text_property(event, ICAL_UID_PROPERTY);
    Series series;
    series.position = position.value_or(m_series_count);
    series.start = *start;
    m_floating = m_floating || start->floating;
    note_override(series, event, lookup, uid);
    read_single(series, event, lookup, uid);

    icalproperty* rule_property = lib().component_get_first_property(event, ICAL_RRULE_PROPERTY);
    const bool is_override = lib().component_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;
    series.in_series = rule_property || is_override;
    if (rule_property && !is_override) read_repeat(series, event, rule_property, lookup, where);
    append(std::move(series));
}

bool EventSet::finish(PassBudget& budget) {
    // A large calendar's last pass of reading runs this over every series: what has nothing to
    // do is left alone (no UID copied without instances to find), and a pass does what its
    // budget allows.
    for (; m_finished < m_series_count; ++m_finished) {
        if (m_finished % 256 == 0 && !budget.allows()) return false;
        Series& series = series_at(m_finished);
        if (!series.repeat) continue;
        if (!m_overridden.empty()) {
            if (auto uid = text(series.uid)) {
                if (auto it = m_overridden.find(*uid); it != m_overridden.end()) {
                    series.repeat->excluded.insert(series.repeat->excluded.end(), it->second.begin(), it->second.end());
                    // Expanded while the calendar was still being read: expanded again with them.
                    series.repeat->known_from = kNever;
                    series.repeat->known_until = -kNever;
                }
            }
        }
        auto& excluded = series.repeat->excluded;
        if (excluded.size() > 1) {
            std::sort(excluded.begin(), excluded.end());
            excluded.erase(std::unique(excluded.begin(), excluded.end()), excluded.end());
        }
        excluded.shrink_to_fit();
        series.repeat->rdates.shrink_to_fit();
    }
    m_overridden.clear();
    return true;
}

CalendarEvent EventSet::occurrence(const Series& series, double start) const {
    auto uid = text(series.uid);
    return CalendarEvent{
        uid,
        text(series.title).value_or(""),
        start,
        start + series.duration,
        series.all_day,
        text(series.url),
        text(series.location),
        text(series.notes),
        series.cancelled,
        series.in_series ? uid : std::nullopt,
        series.in_series ? std::optional(std::isnan(series.original) ? start : series.original) : std::nullopt,
        series.declined};
}

// Walks a counted series on from where the last pass left its walk, while `budget` allows; true
// once the walk is over: its last occurrence known (none past kMaxCountWalk occurrences, read as
// a series that does not end, so no meeting of it is missed), or for its cost the series left
// to its first occurrence.
bool EventSet::walk_on(Series& series, PassBudget& budget, std::string_view where) {
    Repeat& repeat = *series.repeat;
    CountWalk& walk = *repeat.counting;
    const double began = thread_cpu_ms();
    bool over = false;
    while (!over) {
        if (!budget.allows()) {
            walk.spent_ms += thread_cpu_ms() - began;
            return false;
        }
        const icaltimetype next = lib().recur_iterator_next(walk.it.get());
        if (lib().time_is_null_time(next)) {
            repeat.last = std::min(repeat.last, walk.last);
            over = true;
        } else {
            walk.last = seconds_of(next, series.start.zone, series.start.floating);
            if (++walk.walked == repeat.count) {
                repeat.last = std::min(repeat.last, walk.last);
                over = true;
            } else if (walk.walked >= kMaxCountWalk) {
                over = true;
            }
        }
        if (walk.spent_ms + thread_cpu_ms() - began > kCostlySeriesMs) {
            repeat.counting.reset();
            leave_costly(series, where);
            return true;
        }
    }
    repeat.counting.reset();
    repeat.count = 0;
    return true;
}

// Expands a series with a rule around [from, to] as far as `budget` allows: Stopped when it ran
// out first (a later pass expands it again, its cost so far counted), Costly when its cost made it
// read only its first occurrence from now on.
EventSet::Expanded EventSet::expand(Series& series, double from, double to, std::vector<CalendarEvent>& out,
                                    PassBudget& budget, std::string_view where) {
    Repeat& repeat = *series.repeat;
    const bool was_expanded = std::exchange(repeat.expanded, true);
    const Moment& start = series.start;
    int added = 0;
    double live = 0;         // the last occurrence added
    double beyond = kNever;  // the first occurrence after the window
    // True for an occurrence after the window (the walk can stop there).
    auto consider = [&](double s) {
        if (repeat.is_excluded(s) || s + series.duration < from) return false;
        if (s > to) {
            beyond = std::min(beyond, s);
            return true;
        }
        out.push_back(occurrence(series, s));
        live = s;
        ++added;
        return false;
    };
    bool complete = false;  // every occurrence up to the first beyond the window was seen
    switch (series.expansion) {
        case Expansion::Single:
        case Expansion::FirstOnly: return Expanded::Listed;
        case Expansion::Wall: {
            const long long from_wall = wall_seconds(reading_at(from - series.duration, start));
            // From one step before the first occurrence that can still be running.
            long long k = std::max<long long>(0, (from_wall - repeat.wall_start) / repeat.step - 1);
            for (int examined = 0; examined < 4 * kMaxOccurrencesPerSeries && added < kMaxOccurrencesPerSeries;
                 ++examined, ++k) {
                if (repeat.count && k >= repeat.count) {
                    complete = true;
                    break;
                }
                const icaltimetype reading = wall_time(repeat.wall_start + k * repeat.step, start.local);
                const double s = seconds_of(reading, start.zone, start.floating);
                if (s > repeat.until || consider(s)) {
                    complete = true;
                    break;
                }
            }
            break;
        }
        case Expansion::Rule: {
            const double began = thread_cpu_ms();
            const auto rule_text = text(repeat.rule);
            icalrecurrencetype rule = lib().recurrencetype_from_string(rule_text ? rule_text->c_str() : "");
            rule.count = 0;
            icalrecur_iterator* it = lib().recur_iterator_new(rule, start.local);
            if (!it) return Expanded::Listed;
            if (from - series.duration > series.first_start) {
                lib().recur_iterator_set_start(it, reading_at(from - series.duration, start));
            }
            bool stopped = false;
            for (int examined = 0; examined < 4 * kMaxOccurrencesPerSeries && added < kMaxOccurrencesPerSeries;
                 ++examined) {
                if (!budget.allows()) {
                    stopped = true;
                    break;
                }
                const icaltimetype next = lib().recur_iterator_next(it);
                if (lib().time_is_null_time(next)) {
                    complete = true;
                    break;
                }
                const double s = seconds_of(next, start.zone, start.floating);
                if (s > repeat.last || consider(s)) {
                    complete = true;
                    break;
                }
            }
            lib().recur_iterator_free(it);
            repeat.expand_ms += static_cast<float>(thread_cpu_ms() - began);
            if (repeat.expand_ms > kCostlySeriesMs) {
                leave_costly(series, where);
                return Expanded::Costly;
            }
            if (stopped) {
                out.clear();
                repeat.expanded = was_expanded;
                return Expanded::Stopped;
            }
            repeat.expand_ms = 0;
            break;
        }
    }
    for (double s : repeat.rdates) consider(s);
    // Until the window reaches the next occurrence, a series with at most one occurrence in it
    // needs no expansion.
    if (complete && added <= 1) {
        repeat.known_from = from;
        repeat.known_until = beyond;
        repeat.live = added ? live : std::numeric_limits<double>::quiet_NaN();
    } else {
        repeat.known_from = kNever;
        repeat.known_until = -kNever;
    }
    return Expanded::Listed;
}

// The earliest end of a window the series' rule or extra dates can give an occurrence
// overlapping, told without expanding it: `to` or before when it can overlap [from, to] (the
// window at `clock`); later for one that begins after the window or keeps a time of day the
// window does not reach yet; never for one that ended before it.
double EventSet::reach(const Series& series, double from, double to, WindowClock& clock) const {
    const Repeat& repeat = *series.repeat;
    if (!repeat.rdates.empty()) return to;
    if (series.first_start > to) return series.first_start;
    const double last = series.expansion == Expansion::Wall ? repeat.until : repeat.last;
    if (last + series.duration < from) return kNever;
    if (series.expansion == Expansion::Rule && repeat.same_time_of_day && !series.start.local.is_date) {
        const icaltimetype& t = series.start.local;
        return to + clock.later(series.start.zone, series.start.floating, t.hour * 3600.0 + t.minute * 60.0 + t.second,
                                series.duration);
    }
    return to;
}

void EventSet::events_between(double from, double to, std::vector<CalendarEvent>& out, PassBudget& budget,
                              std::string_view where) {
    const std::size_t n = m_series_count;
    WindowClock clock(from, to);
    // Each occurrence with its series, put back in the calendar's order at the end.
    std::vector<std::pair<std::size_t, CalendarEvent>> found;
    auto single = [&](std::size_t i, const Series& series) {
        const double s = series.first_start;
        if (s <= to && s + series.duration >= from) found.emplace_back(i, occurrence(series, s));
    };
    // The series to expand, in the order they are: those whose next occurrence the window has
    // reached since they were last expanded, those never expanded, then the rest (series with
    // several occurrences in the window), from where the last pass stopped.
    std::vector<std::size_t> reached;
    std::vector<std::size_t> unexpanded;
    std::vector<std::size_t> again;
    for (std::size_t i = 0; i < n; ++i) {
        Series& series = series_at(i);
        if (!series.repeat || series.expansion == Expansion::FirstOnly) {
            single(i, series);
            continue;
        }
        Repeat& repeat = *series.repeat;
        if (from >= repeat.known_from && to < repeat.known_until) {
            const double s = repeat.live;
            if (s <= to && s + series.duration >= from) found.emplace_back(i, occurrence(series, s));
            continue;
        }
        // Nothing of it in this window, nor in the later ones until it can reach them.
        if (const double until = reach(series, from, to, clock); until > to) {
            repeat.known_from = from;
            repeat.known_until = until;
            repeat.live = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        if (!repeat.expanded) {
            unexpanded.push_back(i);
        } else if (from >= repeat.known_from) {
            reached.push_back(i);
        } else {
            again.push_back(i);
        }
    }
    const auto rotation = std::lower_bound(again.begin(), again.end(), m_rotation);
    std::rotate(again.begin(), rotation, again.end());

    m_unexpanded = false;
    m_left_out = false;
    std::optional<std::size_t> stopped;
    std::vector<CalendarEvent> expanded;
    for (const auto* group : {&reached, &unexpanded, &again}) {
        for (std::size_t i : *group) {
            Series& series = series_at(i);
            if (!budget.allows()) {
                m_left_out = true;
                if (group != &again) {
                    m_unexpanded = true;
                } else if (!stopped) {
                    stopped = i;
                }
                continue;
            }
            if (series.repeat->counting && !walk_on(series, budget, where)) {
                m_left_out = true;
                m_unexpanded = true;
                continue;
            }
            const Expanded outcome = series.expansion == Expansion::FirstOnly
                                         ? Expanded::Costly
                                         : expand(series, from, to, expanded, budget, where);
            if (outcome == Expanded::Listed) {
                for (auto& event : expanded) found.emplace_back(i, std::move(event));
            } else if (outcome == Expanded::Costly) {
                single(i, series);
            } else {
                m_left_out = true;
                if (!series.repeat->expanded) m_unexpanded = true;
                else if (group == &again && !stopped) stopped = i;
            }
            expanded.clear();
        }
    }
    m_rotation = stopped.value_or(0);
    std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
        return series_at(a.first).position < series_at(b.first).position;
    });
    for (auto& [i, event] : found) out.push_back(std::move(event));
}

}  // namespace quorla::platform::ical
