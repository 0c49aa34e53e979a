#include "platform/linux/ical_calendar_source.h"

#include <dirent.h>
#include <libical/ical.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quorla::platform {

namespace {

// Occurrences of one series examined at most, so that a rule without an end cannot stall a pass.
constexpr int kMaxOccurrences = 100000;

struct ComponentFree {
    void operator()(icalcomponent* c) const noexcept { icalcomponent_free(c); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentFree>;

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

std::optional<std::string> text_property(icalcomponent* event, icalproperty_kind kind) {
    icalproperty* property = icalcomponent_get_first_property(event, kind);
    if (!property) return std::nullopt;
    const char* value = icalproperty_get_value_as_string(property);
    if (!value || !*value) return std::nullopt;
    // Text values come back with their iCalendar escapes; take the decoded form.
    if (kind == ICAL_SUMMARY_PROPERTY || kind == ICAL_LOCATION_PROPERTY || kind == ICAL_DESCRIPTION_PROPERTY ||
        kind == ICAL_UID_PROPERTY) {
        icalvalue* v = icalproperty_get_value(property);
        const char* text = v ? icalvalue_get_text(v) : nullptr;
        if (!text || !*text) return std::nullopt;
        return std::string(text);
    }
    return std::string(value);
}

// The zone a date-time property's TZID names: the file's own VTIMEZONE, else the system zone of
// that name. Null for UTC and floating times.
icaltimezone* zone_of(icalcomponent* calendar, icalproperty* property) {
    icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    if (!tzid) return nullptr;
    const char* name = icalparameter_get_tzid(tzid);
    if (!name) return nullptr;
    if (icaltimezone* own = icalcomponent_get_timezone(calendar, name)) return own;
    return icaltimezone_get_builtin_timezone(name);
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
    if (icaltime_is_utc(time)) return static_cast<double>(icaltime_as_timet(time));
    return static_cast<double>(icaltime_as_timet_with_zone(time, zone));
}

std::optional<Moment> moment_of(icalcomponent* calendar, icalcomponent* event, icalproperty_kind kind) {
    icalproperty* property = icalcomponent_get_first_property(event, kind);
    if (!property) return std::nullopt;
    Moment moment;
    moment.local = kind == ICAL_DTSTART_PROPERTY ? icalproperty_get_dtstart(property) : icalproperty_get_dtend(property);
    if (icaltime_is_null_time(moment.local)) return std::nullopt;
    moment.zone = zone_of(calendar, property);
    moment.floating = !moment.zone && !icaltime_is_utc(moment.local) && !moment.local.is_date;
    return moment;
}

// A time of a series (EXDATE, RDATE, RECURRENCE-ID): in its own zone when it names one, in UTC
// when written so, else in the zone of the series' start.
double seconds_like(const icaltimetype& time, icaltimezone* own_zone, const Moment& start) {
    if (own_zone) return seconds_of(time, own_zone, false);
    if (icaltime_is_utc(time)) return seconds_of(time, nullptr, false);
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

CalendarEvent occurrence(const EventTexts& texts, double start, double end, bool all_day) {
    return CalendarEvent{texts.uid, texts.title, start, end, all_day, texts.url, texts.location, texts.notes};
}

void collect(icalcomponent* calendar, double from, double to, std::vector<CalendarEvent>& out) {
    // Instances moved or changed by a RECURRENCE-ID component replace the one they override.
    std::map<std::string, std::set<long long>> overridden;
    for (icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        icalproperty* recurrence_id = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
        auto uid = text_property(event, ICAL_UID_PROPERTY);
        if (!recurrence_id || !uid) continue;
        const icaltimetype original = icalproperty_get_recurrenceid(recurrence_id);
        icaltimezone* zone = zone_of(calendar, recurrence_id);
        const bool floating = !zone && !icaltime_is_utc(original) && !original.is_date;
        overridden[*uid].insert(std::llround(seconds_of(original, zone, floating)));
    }

    for (icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        auto start = moment_of(calendar, event, ICAL_DTSTART_PROPERTY);
        if (!start) continue;
        const bool all_day = start->local.is_date;
        const double first_start = seconds_of(start->local, start->zone, start->floating);
        double duration = 0;
        if (auto end = moment_of(calendar, event, ICAL_DTEND_PROPERTY)) {
            duration = seconds_of(end->local, end->zone ? end->zone : start->zone, end->floating) - first_start;
        } else if (icalproperty* d = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
            duration = icaldurationtype_as_int(icalproperty_get_duration(d));
        } else if (all_day) {
            duration = 86400;
        }
        const EventTexts texts = texts_of(event);
        auto overlaps = [&](double s) { return s <= to && s + duration >= from; };

        icalproperty* rule_property = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
        const bool is_override = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;
        if (!rule_property || is_override) {
            if (overlaps(first_start)) out.push_back(occurrence(texts, first_start, first_start + duration, all_day));
            continue;
        }

        std::set<long long> excluded;
        if (texts.uid) {
            if (auto it = overridden.find(*texts.uid); it != overridden.end()) excluded = it->second;
        }
        for (icalproperty* ex = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); ex;
             ex = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
            excluded.insert(std::llround(seconds_like(icalproperty_get_exdate(ex), zone_of(calendar, ex), *start)));
        }
        std::vector<double> starts;
        const icalrecurrencetype rule = icalproperty_get_rrule(rule_property);
        icalrecur_iterator* it = icalrecur_iterator_new(rule, start->local);
        if (it) {
            for (int n = 0; n < kMaxOccurrences; ++n) {
                const icaltimetype next = icalrecur_iterator_next(it);
                if (icaltime_is_null_time(next)) break;
                const double s = seconds_of(next, start->zone, start->floating);
                if (s > to) break;
                starts.push_back(s);
            }
            icalrecur_iterator_free(it);
        }
        for (icalproperty* rdate = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY); rdate;
             rdate = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
            const icaldatetimeperiodtype period = icalproperty_get_rdate(rdate);
            if (icaltime_is_null_time(period.time)) continue;
            starts.push_back(seconds_like(period.time, zone_of(calendar, rdate), *start));
        }
        for (double s : starts) {
            if (excluded.contains(std::llround(s)) || !overlaps(s)) continue;
            out.push_back(occurrence(texts, s, s + duration, all_day));
        }
    }
}

class IcalCalendarSource final : public CalendarSource {
public:
    explicit IcalCalendarSource(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    CalendarAccess access() const override {
        DIR* dir = opendir(m_folder.c_str());
        if (dir) {
            closedir(dir);
            return CalendarAccess::Authorized;
        }
        return errno == ENOENT ? CalendarAccess::Authorized : CalendarAccess::Denied;
    }

    bool request_access() override { return access() == CalendarAccess::Authorized; }

    std::vector<CalendarEvent> events_between(double from, double to) const override {
        std::vector<CalendarEvent> events;
        std::error_code error;
        std::vector<std::filesystem::path> files;
        for (std::filesystem::directory_iterator it(m_folder, error), end; !error && it != end; it.increment(error)) {
            const auto file = it->path() / "calendar.ics";
            if (std::filesystem::is_regular_file(file, error)) files.push_back(file);
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            auto text = read_file(file);
            if (!text) continue;
            ComponentPtr calendar(icalparser_parse_string(text->c_str()));
            if (!calendar) continue;
            if (icalcomponent_isa(calendar.get()) == ICAL_VEVENT_COMPONENT) {
                // A file holding one bare event: wrap it so the walk below finds it.
                icalcomponent* wrapper = icalcomponent_new(ICAL_VCALENDAR_COMPONENT);
                icalcomponent_add_component(wrapper, calendar.release());
                calendar.reset(wrapper);
            }
            collect(calendar.get(), from, to, events);
        }
        return events;
    }

private:
    std::filesystem::path m_folder;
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
