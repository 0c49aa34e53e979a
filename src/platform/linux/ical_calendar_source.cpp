#include "platform/linux/ical_calendar_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <libical/ical.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/shared_library.h"

namespace quorla::platform {

namespace {

constexpr off_t kMaxFileBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxLineBytes = 1024 * 1024;
// Occurrences of one series in one answer: more than enough for any real series in a window of
// minutes, and a bound for rules that repeat every second.
constexpr int kMaxOccurrencesPerSeries = 32;
// Occurrences walked once per file version to find where a counted series ends.
constexpr int kMaxCountWalk = 10000;
// Processor time one series may take to expand before it is left out until its file changes.
constexpr double kCostlySeriesMs = 20;

// The functions of libical the calendar files are read with. The library is opened when the first
// file is parsed instead of being linked, so that the program starts without loading it.
struct Ical {
    decltype(&icalcomponent_add_component) component_add_component = nullptr;
    decltype(&icalcomponent_free) component_free = nullptr;
    decltype(&icalcomponent_get_first_component) component_get_first_component = nullptr;
    decltype(&icalcomponent_get_first_property) component_get_first_property = nullptr;
    decltype(&icalcomponent_get_next_component) component_get_next_component = nullptr;
    decltype(&icalcomponent_get_next_property) component_get_next_property = nullptr;
    decltype(&icalcomponent_get_status) component_get_status = nullptr;
    decltype(&icalcomponent_get_timezone) component_get_timezone = nullptr;
    decltype(&icalcomponent_isa) component_isa = nullptr;
    decltype(&icalcomponent_new) component_new = nullptr;
    decltype(&icaldurationtype_as_int) durationtype_as_int = nullptr;
    decltype(&icalparameter_get_tzid) parameter_get_tzid = nullptr;
    decltype(&icalparser_parse_string) parser_parse_string = nullptr;
    decltype(&icalproperty_get_dtend) property_get_dtend = nullptr;
    decltype(&icalproperty_get_dtstart) property_get_dtstart = nullptr;
    decltype(&icalproperty_get_duration) property_get_duration = nullptr;
    decltype(&icalproperty_get_exdate) property_get_exdate = nullptr;
    decltype(&icalproperty_get_first_parameter) property_get_first_parameter = nullptr;
    decltype(&icalproperty_get_rdate) property_get_rdate = nullptr;
    decltype(&icalproperty_get_recurrenceid) property_get_recurrenceid = nullptr;
    decltype(&icalproperty_get_rrule) property_get_rrule = nullptr;
    decltype(&icalproperty_get_value) property_get_value = nullptr;
    decltype(&icalproperty_get_value_as_string) property_get_value_as_string = nullptr;
    decltype(&icalrecur_iterator_free) recur_iterator_free = nullptr;
    decltype(&icalrecur_iterator_new) recur_iterator_new = nullptr;
    decltype(&icalrecur_iterator_next) recur_iterator_next = nullptr;
    decltype(&icalrecur_iterator_set_start) recur_iterator_set_start = nullptr;
    decltype(&icaltime_as_timet) time_as_timet = nullptr;
    decltype(&icaltime_as_timet_with_zone) time_as_timet_with_zone = nullptr;
    decltype(&icaltime_compare) time_compare = nullptr;
    decltype(&icaltime_from_timet_with_zone) time_from_timet_with_zone = nullptr;
    decltype(&icaltime_is_null_time) time_is_null_time = nullptr;
    decltype(&icaltime_is_utc) time_is_utc = nullptr;
    decltype(&icaltime_null_time) time_null_time = nullptr;
    decltype(&icaltimezone_get_builtin_timezone) timezone_get_builtin_timezone = nullptr;
    decltype(&icaltimezone_get_utc_timezone) timezone_get_utc_timezone = nullptr;
    decltype(&icalvalue_get_text) value_get_text = nullptr;
};

Result<Ical> load_ical() {
    TRY_ASSIGN(const auto library, SharedLibrary::open("libical.so.3"));
    Ical functions;
    TRY(library.resolve("icalcomponent_add_component", functions.component_add_component));
    TRY(library.resolve("icalcomponent_free", functions.component_free));
    TRY(library.resolve("icalcomponent_get_first_component", functions.component_get_first_component));
    TRY(library.resolve("icalcomponent_get_first_property", functions.component_get_first_property));
    TRY(library.resolve("icalcomponent_get_next_component", functions.component_get_next_component));
    TRY(library.resolve("icalcomponent_get_next_property", functions.component_get_next_property));
    TRY(library.resolve("icalcomponent_get_status", functions.component_get_status));
    TRY(library.resolve("icalcomponent_get_timezone", functions.component_get_timezone));
    TRY(library.resolve("icalcomponent_isa", functions.component_isa));
    TRY(library.resolve("icalcomponent_new", functions.component_new));
    TRY(library.resolve("icaldurationtype_as_int", functions.durationtype_as_int));
    TRY(library.resolve("icalparameter_get_tzid", functions.parameter_get_tzid));
    TRY(library.resolve("icalparser_parse_string", functions.parser_parse_string));
    TRY(library.resolve("icalproperty_get_dtend", functions.property_get_dtend));
    TRY(library.resolve("icalproperty_get_dtstart", functions.property_get_dtstart));
    TRY(library.resolve("icalproperty_get_duration", functions.property_get_duration));
    TRY(library.resolve("icalproperty_get_exdate", functions.property_get_exdate));
    TRY(library.resolve("icalproperty_get_first_parameter", functions.property_get_first_parameter));
    TRY(library.resolve("icalproperty_get_rdate", functions.property_get_rdate));
    TRY(library.resolve("icalproperty_get_recurrenceid", functions.property_get_recurrenceid));
    TRY(library.resolve("icalproperty_get_rrule", functions.property_get_rrule));
    TRY(library.resolve("icalproperty_get_value", functions.property_get_value));
    TRY(library.resolve("icalproperty_get_value_as_string", functions.property_get_value_as_string));
    TRY(library.resolve("icalrecur_iterator_free", functions.recur_iterator_free));
    TRY(library.resolve("icalrecur_iterator_new", functions.recur_iterator_new));
    TRY(library.resolve("icalrecur_iterator_next", functions.recur_iterator_next));
    TRY(library.resolve("icalrecur_iterator_set_start", functions.recur_iterator_set_start));
    TRY(library.resolve("icaltime_as_timet", functions.time_as_timet));
    TRY(library.resolve("icaltime_as_timet_with_zone", functions.time_as_timet_with_zone));
    TRY(library.resolve("icaltime_compare", functions.time_compare));
    TRY(library.resolve("icaltime_from_timet_with_zone", functions.time_from_timet_with_zone));
    TRY(library.resolve("icaltime_is_null_time", functions.time_is_null_time));
    TRY(library.resolve("icaltime_is_utc", functions.time_is_utc));
    TRY(library.resolve("icaltime_null_time", functions.time_null_time));
    TRY(library.resolve("icaltimezone_get_builtin_timezone", functions.timezone_get_builtin_timezone));
    TRY(library.resolve("icaltimezone_get_utc_timezone", functions.timezone_get_utc_timezone));
    TRY(library.resolve("icalvalue_get_text", functions.value_get_text));
    return functions;
}

// libical, loaded by the first caller; every later caller gets the same outcome, and a failure
// is logged once.
const Result<Ical>& ical_library() {
    static const Result<Ical> functions = [] {
        auto loaded = load_ical();
        if (!loaded) log::warn("Calendar files could not be read", {{"error", loaded.error()}});
        return loaded;
    }();
    return functions;
}

// The loaded library. Only code reached from a parsed file calls it, and a file is parsed only
// once the library has loaded.
const Ical& ical() { return *ical_library(); }

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct ComponentFree {
    void operator()(icalcomponent* c) const noexcept { ical().component_free(c); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentFree>;

std::optional<std::string> text_property(icalcomponent* event, icalproperty_kind kind) {
    icalproperty* property = ical().component_get_first_property(event, kind);
    if (!property) return std::nullopt;
    const char* value = ical().property_get_value_as_string(property);
    if (!value || !*value) return std::nullopt;
    // Text values come back with their iCalendar escapes; take the decoded form.
    if (kind == ICAL_SUMMARY_PROPERTY || kind == ICAL_LOCATION_PROPERTY || kind == ICAL_DESCRIPTION_PROPERTY ||
        kind == ICAL_UID_PROPERTY) {
        icalvalue* v = ical().property_get_value(property);
        const char* text = v ? ical().value_get_text(v) : nullptr;
        if (!text || !*text) return std::nullopt;
        return std::string(text);
    }
    return std::string(value);
}

// The zone a date-time property's TZID names: the file's own VTIMEZONE, else the system zone of
// that name. Null for UTC and floating times.
icaltimezone* zone_of(icalcomponent* calendar, icalproperty* property) {
    icalparameter* tzid = ical().property_get_first_parameter(property, ICAL_TZID_PARAMETER);
    if (!tzid) return nullptr;
    const char* name = ical().parameter_get_tzid(tzid);
    if (!name) return nullptr;
    if (icaltimezone* own = ical().component_get_timezone(calendar, name)) return own;
    return ical().timezone_get_builtin_timezone(name);
}

struct Moment {
    icaltimetype local{};   // as written, in its zone
    icaltimezone* zone = nullptr;
    bool floating = false;
};

double seconds_of(const icaltimetype& time, icaltimezone* zone, bool floating) {
    if (floating) {
        std::tm tm{};
        tm.tm_year = time.year - 1900;
        tm.tm_mon = time.month - 1;
        tm.tm_mday = time.day;
        tm.tm_hour = time.hour;
        tm.tm_min = time.minute;
        tm.tm_sec = time.second;
        tm.tm_isdst = -1;
        return static_cast<double>(std::mktime(&tm));
    }
    if (ical().time_is_utc(time)) return static_cast<double>(ical().time_as_timet(time));
    return static_cast<double>(ical().time_as_timet_with_zone(time, zone));
}

std::optional<Moment> moment_of(icalcomponent* calendar, icalcomponent* event, icalproperty_kind kind) {
    icalproperty* property = ical().component_get_first_property(event, kind);
    if (!property) return std::nullopt;
    Moment moment;
    moment.local = kind == ICAL_DTSTART_PROPERTY ? ical().property_get_dtstart(property) : ical().property_get_dtend(property);
    if (ical().time_is_null_time(moment.local)) return std::nullopt;
    moment.zone = zone_of(calendar, property);
    moment.floating = !moment.zone && !ical().time_is_utc(moment.local) && !moment.local.is_date;
    return moment;
}

// A time of a series (EXDATE, RDATE, RECURRENCE-ID): in its own zone when it names one, in UTC
// when written so, else in the zone of the series' start.
double seconds_like(const icaltimetype& time, icaltimezone* own_zone, const Moment& start) {
    if (own_zone) return seconds_of(time, own_zone, false);
    if (ical().time_is_utc(time)) return seconds_of(time, nullptr, false);
    return seconds_of(time, start.zone, start.floating || (!start.zone && !time.is_date));
}

struct EventTexts {
    std::optional<std::string> uid;
    std::string title;
    std::optional<std::string> url;
    std::optional<std::string> location;
    std::optional<std::string> notes;
};

EventTexts texts_of(icalcomponent* event) {
    EventTexts texts;
    texts.uid = text_property(event, ICAL_UID_PROPERTY);
    texts.title = text_property(event, ICAL_SUMMARY_PROPERTY).value_or("");
    texts.url = text_property(event, ICAL_URL_PROPERTY);
    texts.location = text_property(event, ICAL_LOCATION_PROPERTY);
    texts.notes = text_property(event, ICAL_DESCRIPTION_PROPERTY);
    return texts;
}


// Seconds of a wall-clock reading counted as if it were UTC: the line sub-daily rules step on,
// so that "every 30 minutes" keeps its minutes across a change of summer time, as the rule says.
long long wall_seconds(const icaltimetype& time) {
    std::tm tm{};
    tm.tm_year = time.year - 1900;
    tm.tm_mon = time.month - 1;
    tm.tm_mday = time.day;
    tm.tm_hour = time.is_date ? 0 : time.hour;
    tm.tm_min = time.is_date ? 0 : time.minute;
    tm.tm_sec = time.is_date ? 0 : time.second;
    return static_cast<long long>(timegm(&tm));
}

// The wall-clock reading of `seconds` (as wall_seconds counts them), in the form of `like`.
icaltimetype wall_time(long long seconds, const icaltimetype& like) {
    const auto t = static_cast<time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    icaltimetype out = like;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    return out;
}

// The reading of `instant` on the series' own clock, in the form its start is written in: the
// fields of local time (floating), of its zone, or UTC (also for dates, as seconds_of reads them).
icaltimetype reading_at(double instant, const Moment& start) {
    const auto t = static_cast<time_t>(std::floor(instant));
    icaltimetype out;
    if (start.floating) {
        std::tm tm{};
        localtime_r(&t, &tm);
        out = ical().time_null_time();
        out.year = tm.tm_year + 1900;
        out.month = tm.tm_mon + 1;
        out.day = tm.tm_mday;
        out.hour = tm.tm_hour;
        out.minute = tm.tm_min;
        out.second = tm.tm_sec;
    } else if (start.zone) {
        out = ical().time_from_timet_with_zone(t, 0, start.zone);
        out.zone = nullptr;
    } else {
        out = ical().time_from_timet_with_zone(t, 0, ical().timezone_get_utc_timezone());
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

enum class Expansion {
    Single,      // no rule, or an instance that overrides one of a series
    Wall,        // a rule repeating every so many seconds, minutes or hours: counted directly
    Rule,        // a daily or longer rule: the library's iterator, started at the window
    FirstOnly,   // a rule that cannot be expanded at a bounded cost: its first occurrence only
};

struct Series {
    EventTexts texts;
    bool all_day = false;
    bool cancelled = false;
    Moment start;
    double first_start = 0;
    double duration = 0;
    Expansion expansion = Expansion::Single;
    icalrecurrencetype rule{};          // Rule: without its COUNT
    std::optional<icaltimetype> last;   // Rule: the last occurrence a COUNT allows
    long long wall_start = 0;           // Wall
    long long step = 1;                 // Wall: seconds between occurrences
    std::optional<long long> count;     // Wall
    std::optional<double> until;        // Wall
    std::set<long long> excluded;       // EXDATE and overridden instances, in whole seconds
    std::vector<double> rdates;
};

struct CalendarFile {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    ComponentPtr calendar;  // keeps the zones and rules the series point into
    std::vector<Series> series;

    bool same_as(const struct stat& st) const {
        return device == st.st_dev && inode == st.st_ino && size == st.st_size &&
               modified.tv_sec == st.st_mtim.tv_sec && modified.tv_nsec == st.st_mtim.tv_nsec;
    }
};

std::string uid_or_title(const Series& series) { return series.texts.uid ? *series.texts.uid : series.texts.title; }

void warn_costly(const std::filesystem::path& file, const Series& series) {
    log::warn("Calendar event skipped: its repetition rule is too costly to expand; only its first occurrence is read",
              {{"file", file.string()}, {"event", uid_or_title(series)}});
}

// Reads at most 16 MiB and drops physical lines above 1 MiB (with the folded lines that continue
// them). Nothing when the file is too large or cannot be read.
std::optional<std::string> read_bounded(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string raw;
    raw.resize(static_cast<std::size_t>(kMaxFileBytes) + 1);
    std::size_t filled = 0;
    while (filled < raw.size()) {
        const ssize_t n = ::read(fd, raw.data() + filled, raw.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (filled > static_cast<std::size_t>(kMaxFileBytes)) {
        log::warn("Calendar file skipped: it is larger than 16 MiB", {{"file", path.string()}});
        return std::nullopt;
    }
    raw.resize(filled);

    std::string text;
    text.reserve(raw.size());
    bool dropping = false;
    std::size_t line_number = 0;
    for (std::size_t at = 0; at < raw.size();) {
        const std::size_t newline = raw.find('\n', at);
        const std::size_t end = newline == std::string::npos ? raw.size() : newline + 1;
        const std::string_view line(raw.data() + at, end - at);
        ++line_number;
        at = end;
        if (line.size() > kMaxLineBytes) {
            log::warn("Calendar file line skipped: it is longer than 1 MiB",
                      {{"file", path.string()}, {"line", std::to_string(line_number)},
                       {"bytes", std::to_string(line.size())}});
            dropping = true;
            continue;
        }
        if (dropping && !line.empty() && (line[0] == ' ' || line[0] == '\t')) continue;
        dropping = false;
        text.append(line);
    }
    return text;
}

void build_series(const std::filesystem::path& path, CalendarFile& file) {
    icalcomponent* calendar = file.calendar.get();
    // Instances moved or changed by a RECURRENCE-ID component replace the one they override.
    std::map<std::string, std::set<long long>> overridden;
    for (icalcomponent* event = ical().component_get_first_component(calendar, ICAL_VEVENT_COMPONENT); event;
         event = ical().component_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        icalproperty* recurrence_id = ical().component_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
        auto uid = text_property(event, ICAL_UID_PROPERTY);
        if (!recurrence_id || !uid) continue;
        const icaltimetype original = ical().property_get_recurrenceid(recurrence_id);
        icaltimezone* zone = zone_of(calendar, recurrence_id);
        const bool floating = !zone && !ical().time_is_utc(original) && !original.is_date;
        overridden[*uid].insert(std::llround(seconds_of(original, zone, floating)));
    }

    for (icalcomponent* event = ical().component_get_first_component(calendar, ICAL_VEVENT_COMPONENT); event;
         event = ical().component_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        auto start = moment_of(calendar, event, ICAL_DTSTART_PROPERTY);
        if (!start) continue;
        Series series;
        series.start = *start;
        series.all_day = start->local.is_date;
        series.first_start = seconds_of(start->local, start->zone, start->floating);
        if (auto end = moment_of(calendar, event, ICAL_DTEND_PROPERTY)) {
            series.duration = seconds_of(end->local, end->zone ? end->zone : start->zone, end->floating) - series.first_start;
        } else if (icalproperty* d = ical().component_get_first_property(event, ICAL_DURATION_PROPERTY)) {
            series.duration = ical().durationtype_as_int(ical().property_get_duration(d));
        } else if (series.all_day) {
            series.duration = 86400;
        }
        if (!(series.duration > 0)) series.duration = 0;
        series.texts = texts_of(event);
        series.cancelled = ical().component_get_status(event) == ICAL_STATUS_CANCELLED;

        icalproperty* rule_property = ical().component_get_first_property(event, ICAL_RRULE_PROPERTY);
        const bool is_override = ical().component_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;
        if (!rule_property || is_override) {
            file.series.push_back(std::move(series));
            continue;
        }

        if (series.texts.uid) {
            if (auto it = overridden.find(*series.texts.uid); it != overridden.end()) series.excluded = it->second;
        }
        for (icalproperty* ex = ical().component_get_first_property(event, ICAL_EXDATE_PROPERTY); ex;
             ex = ical().component_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
            series.excluded.insert(
                std::llround(seconds_like(ical().property_get_exdate(ex), zone_of(calendar, ex), *start)));
        }
        for (icalproperty* rdate = ical().component_get_first_property(event, ICAL_RDATE_PROPERTY); rdate;
             rdate = ical().component_get_next_property(event, ICAL_RDATE_PROPERTY)) {
            const icaldatetimeperiodtype period = ical().property_get_rdate(rdate);
            if (ical().time_is_null_time(period.time)) continue;
            series.rdates.push_back(seconds_like(period.time, zone_of(calendar, rdate), *start));
        }

        icalrecurrencetype rule = ical().property_get_rrule(rule_property);
        const long long interval = std::max<long long>(1, rule.interval);
        if (rule.freq == ICAL_SECONDLY_RECURRENCE || rule.freq == ICAL_MINUTELY_RECURRENCE ||
            rule.freq == ICAL_HOURLY_RECURRENCE) {
            if (has_by_parts(rule) || series.all_day) {
                log::warn("Calendar event skipped: it repeats more often than daily with a filtered rule; only its "
                          "first occurrence is read",
                          {{"file", path.string()}, {"event", uid_or_title(series)}});
                series.expansion = Expansion::FirstOnly;
            } else {
                series.expansion = Expansion::Wall;
                series.wall_start = wall_seconds(start->local);
                series.step = interval * (rule.freq == ICAL_SECONDLY_RECURRENCE   ? 1
                                          : rule.freq == ICAL_MINUTELY_RECURRENCE ? 60
                                                                                  : 3600);
                if (rule.count > 0) series.count = rule.count;
                if (!ical().time_is_null_time(rule.until)) series.until = seconds_like(rule.until, nullptr, *start);
            }
            file.series.push_back(std::move(series));
            continue;
        }

        // A counted series cannot start its walk at the window: walk it once here to find its
        // last occurrence, then expand it like one that ends there.
        icalrecur_iterator* it = ical().recur_iterator_new(rule, start->local);
        if (!it) {
            series.expansion = Expansion::FirstOnly;
            file.series.push_back(std::move(series));
            continue;
        }
        series.expansion = Expansion::Rule;
        if (rule.count > 0) {
            const double began = thread_cpu_ms();
            int walked = 0;
            bool ended = false;
            icaltimetype last = ical().time_null_time();
            while (walked < kMaxCountWalk) {
                const icaltimetype next = ical().recur_iterator_next(it);
                if (ical().time_is_null_time(next)) {
                    ended = true;
                    break;
                }
                last = next;
                if (++walked == rule.count) {
                    ended = true;
                    break;
                }
                if (thread_cpu_ms() - began > kCostlySeriesMs) break;
            }
            if (thread_cpu_ms() - began > kCostlySeriesMs) {
                warn_costly(path, series);
                series.expansion = Expansion::FirstOnly;
            } else if (ended && !ical().time_is_null_time(last)) {
                series.last = last;
            }
            // Longer than the walk: read as if it did not end, so no meeting of it is missed.
            rule.count = 0;
        }
        ical().recur_iterator_free(it);
        series.rule = rule;
        file.series.push_back(std::move(series));
    }
}

CalendarFile parse_file(const std::filesystem::path& path, const struct stat& st) {
    CalendarFile file;
    file.device = st.st_dev;
    file.inode = st.st_ino;
    file.size = st.st_size;
    file.modified = st.st_mtim;
    if (st.st_size > kMaxFileBytes) {
        log::warn("Calendar file skipped: it is larger than 16 MiB",
                  {{"file", path.string()}, {"bytes", std::to_string(st.st_size)}});
        return file;
    }
    // Without the library a file is left out like one that cannot be read; the reason is logged.
    if (!ical_library()) return file;
    auto text = read_bounded(path);
    if (!text) return file;
    file.calendar.reset(ical().parser_parse_string(text->c_str()));
    if (!file.calendar) return file;
    if (ical().component_isa(file.calendar.get()) == ICAL_VEVENT_COMPONENT) {
        // A file holding one bare event: wrap it so the walk below finds it.
        icalcomponent* wrapper = ical().component_new(ICAL_VCALENDAR_COMPONENT);
        ical().component_add_component(wrapper, file.calendar.release());
        file.calendar.reset(wrapper);
    }
    build_series(path, file);
    return file;
}

void expand(const std::filesystem::path& path, Series& series, double from, double to,
            std::vector<CalendarEvent>& out) {
    auto overlaps = [&](double s) { return s <= to && s + series.duration >= from; };
    int added = 0;
    auto add = [&](double s) {
        if (series.expansion != Expansion::Single && series.excluded.contains(std::llround(s))) return;
        if (!overlaps(s)) return;
        out.push_back(CalendarEvent{series.texts.uid, series.texts.title, s, s + series.duration, series.all_day,
                                    series.texts.url, series.texts.location, series.texts.notes, series.cancelled});
        ++added;
    };
    const Moment& start = series.start;
    switch (series.expansion) {
        case Expansion::Single:
        case Expansion::FirstOnly:
            add(series.first_start);
            break;
        case Expansion::Wall: {
            const long long from_wall = wall_seconds(reading_at(from - series.duration, start));
            // From one step before the first occurrence that can still be running.
            long long k = std::max<long long>(0, (from_wall - series.wall_start) / series.step - 1);
            for (int examined = 0; examined < 4 * kMaxOccurrencesPerSeries && added < kMaxOccurrencesPerSeries;
                 ++examined, ++k) {
                if (series.count && k >= *series.count) break;
                const icaltimetype reading = wall_time(series.wall_start + k * series.step, start.local);
                const double s = seconds_of(reading, start.zone, start.floating);
                if (series.until && s > *series.until) break;
                if (s > to) break;
                add(s);
            }
            break;
        }
        case Expansion::Rule: {
            const double began = thread_cpu_ms();
            icalrecur_iterator* it = ical().recur_iterator_new(series.rule, start.local);
            if (!it) break;
            if (from - series.duration > series.first_start) {
                ical().recur_iterator_set_start(it, reading_at(from - series.duration, start));
            }
            for (int examined = 0; examined < 4 * kMaxOccurrencesPerSeries && added < kMaxOccurrencesPerSeries;
                 ++examined) {
                const icaltimetype next = ical().recur_iterator_next(it);
                if (ical().time_is_null_time(next)) break;
                if (series.last && ical().time_compare(next, *series.last) > 0) break;
                const double s = seconds_of(next, start.zone, start.floating);
                if (s > to) break;
                add(s);
            }
            ical().recur_iterator_free(it);
            if (thread_cpu_ms() - began > kCostlySeriesMs) {
                warn_costly(path, series);
                series.expansion = Expansion::FirstOnly;
            }
            break;
        }
    }
    for (double s : series.rdates) add(s);
}

class IcalCalendarSource final : public CalendarSource {
public:
    explicit IcalCalendarSource(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    CalendarAccess access() const override {
        DIR* dir = opendir(m_folder.c_str());
        if (!dir) return errno == ENOENT ? CalendarAccess::NotDetermined : CalendarAccess::Denied;
        bool unreadable = false;
        bool readable = false;
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const int fd = ::open((m_folder / name / "calendar.ics").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                readable = true;
                break;
            }
            if (errno != ENOENT && errno != ENOTDIR) unreadable = true;
        }
        closedir(dir);
        if (readable) return CalendarAccess::Authorized;
        return unreadable ? CalendarAccess::Denied : CalendarAccess::NotDetermined;
    }

    bool request_access() override { return access() == CalendarAccess::Authorized; }

    std::vector<CalendarEvent> events_between(double from, double to) const override {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (std::filesystem::directory_iterator it(m_folder, error), end; !error && it != end; it.increment(error)) {
            files.push_back(it->path() / "calendar.ics");
        }
        std::sort(files.begin(), files.end());

        std::vector<CalendarEvent> events;
        std::lock_guard lock(m_mutex);
        std::map<std::filesystem::path, CalendarFile> kept;
        for (const auto& path : files) {
            struct stat st{};
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            auto cached = m_files.find(path);
            CalendarFile file = cached != m_files.end() && cached->second.same_as(st) ? std::move(cached->second)
                                                                                      : parse_file(path, st);
            for (auto& series : file.series) expand(path, series, from, to, events);
            kept.emplace(path, std::move(file));
        }
        m_files = std::move(kept);
        return events;
    }

private:
    std::filesystem::path m_folder;
    mutable std::mutex m_mutex;
    // Each calendar file as last parsed, with what identifies that version of it.
    mutable std::map<std::filesystem::path, CalendarFile> m_files;
};

}  // namespace

std::filesystem::path default_calendars_folder() {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (data_home && *data_home == '/') {
        base = data_home;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home ? home : "") / ".local" / "share";
    }
    return base / "evolution" / "calendar";
}

std::shared_ptr<CalendarSource> make_ical_calendar_source(std::filesystem::path calendars_folder) {
    return std::make_shared<IcalCalendarSource>(std::move(calendars_folder));
}

}  // namespace quorla::platform
