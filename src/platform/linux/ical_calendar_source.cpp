#include "platform/linux/ical_calendar_source.h"

#include <dirent.h>
#include <glib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/regular_file.h"
#include "platform/linux/ical_library.h"
#include "platform/linux/ical_series.h"
#include "platform/linux/ical_text.h"

namespace quorla::platform {

namespace {

struct ComponentFree {
    void operator()(icalcomponent* c) const noexcept { ical::lib().component_free(c); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentFree>;

struct CalendarFile {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    std::shared_ptr<ical::ZoneTable> zones;  // the events' zones point into them
    ical::EventSet events;
    // While the file is being read, a part in each pass as the pass's budget allows: its text and
    // the events in it still to parse. Its events serve as far as they are read.
    bool reading = false;
    // Its text being read and cut into events, before any is parsed.
    std::unique_ptr<ical::TextReader> opening;
    ical::MappedText text;  // where `pending` points, outside the heap
    std::vector<ical::ComponentText> pending;
    std::size_t next = 0;              // the first event not parsed in the file's order
    ical::ReadOrder order;             // what the events noted so far tell of their times
    std::vector<std::size_t> waiting;  // events noted (indices into `pending`) not parsed yet
    std::vector<bool> parsed;          // by index into `pending`
    std::size_t allowance = 0;
    std::size_t read = 0;

    bool same_as(const struct stat& st) const {
        return device == st.st_dev && inode == st.st_ino && size == st.st_size &&
               modified.tv_sec == st.st_mtim.tv_sec && modified.tv_nsec == st.st_mtim.tv_nsec;
    }
};

ComponentPtr parse(std::string_view text) {
    return ComponentPtr(ical::lib().parser_parse_string(std::string(text).c_str()));
}

// Starts reading a file, whose events may keep at most `allowance` bytes: its text, zones and
// events by read_on().
CalendarFile open_file(const std::filesystem::path& path, const struct stat& st, std::size_t allowance,
                       const std::vector<std::string>& own_addresses) {
    CalendarFile file;
    file.events.set_own_addresses(own_addresses);
    file.device = st.st_dev;
    file.inode = st.st_ino;
    file.size = st.st_size;
    file.modified = st.st_mtim;
    file.allowance = allowance;
    if (static_cast<std::size_t>(st.st_size) > ical::kMaxFileBytes) {
        log::warn("Calendar file skipped: it is larger than 16 MiB",
                  {{"file", path.string()}, {"bytes", std::to_string(st.st_size)}});
        return file;
    }
    // Without the library a file is left out like one that cannot be read; the reason is logged.
    if (!ical::library()) return file;
    file.opening = std::make_unique<ical::TextReader>();
    if (!file.opening->open(path)) {
        file.opening.reset();
        return file;
    }
    file.reading = true;
    return file;
}

// Reads on in a file's text as far as `budget` allows; true once it is cut into its events,
// with its zones read.
bool open_on(CalendarFile& file, ical::PassBudget& budget) {
    if (!file.opening->step([&] { return budget.allows(); })) return false;
    file.text = file.opening->take_text();
    file.pending = file.opening->take_components();
    file.opening.reset();
    file.zones = std::make_shared<ical::ZoneTable>();
    for (const auto& component : file.pending) {
        if (!component.zone) continue;
        ComponentPtr zone = parse(component.text);
        if (zone && ical::lib().component_isa(zone.get()) == ICAL_VTIMEZONE_COMPONENT) file.zones->add(zone.release());
    }
    return true;
}

// Reads on in a file's events as far as `budget` allows; finishes the file once all are read.
// The events that can fall in [from, to] are parsed first, then those that can within the next
// minutes, then the rest in the file's order: a meeting due soon never waits behind the others.
void read_on(CalendarFile& file, const std::filesystem::path& path, ical::PassBudget& budget, double from, double to) {
    // How far ahead of the window events are read before the rest: well beyond the time a
    // pass's part of the budget takes to read what is left.
    constexpr double kReadAhead = 600;
    const ical::ZoneTable& zones = *file.zones;
    const ical::ZoneLookup lookup = [&zones](const char* tzid) {
        if (icaltimezone* own = zones.find(tzid)) return own;
        return ical::lib().timezone_get_builtin_timezone(tzid);
    };
    const std::string where = path.string();
    if (file.parsed.empty()) file.parsed.assign(file.pending.size(), false);
    bool cut = false;
    // False once the budget or the memory allowance is spent.
    auto parse_one = [&](std::size_t i) {
        if (cut) return false;
        if (file.events.bytes() > file.allowance) {
            log::warn("Calendar file cut short: its events take more memory than calendars may keep",
                      {{"file", where}, {"events_read", std::to_string(file.read)}});
            cut = true;
            return false;
        }
        if (!budget.allows()) return false;
        file.parsed[i] = true;
        ComponentPtr event = parse(file.pending[i].text);
        if (!event || ical::lib().component_isa(event.get()) != ICAL_VEVENT_COMPONENT) return true;
        file.events.add(event.get(), lookup, where, i);
        ++file.read;
        return true;
    };
    // The events are noted in the file's order: the order's facts and `pending` share indices.
    ical::WindowClock now(from, to);
    ical::WindowClock soon(from, to + kReadAhead);
    std::erase_if(file.waiting, [&](std::size_t i) { return file.parsed[i]; });
    auto read_waiting = [&](ical::WindowClock& clock, double until) {
        for (std::size_t k = 0; k < file.waiting.size(); ++k) {
            if (k % 256 == 0 && !budget.allows()) return false;
            const std::size_t i = file.waiting[k];
            if (!file.parsed[i] && file.order.may_reach(i, from, until, clock) && !parse_one(i)) return false;
        }
        return true;
    };
    // First what this window reaches among the events noted before, then note on through the
    // file, parsing at once what reaches it, then what the next minutes reach.
    bool going = read_waiting(now, to);
    for (std::size_t checked = 0; going && file.order.noted() < file.pending.size(); ++checked) {
        if (checked % 64 == 0 && !budget.allows()) {
            going = false;
            break;
        }
        const std::size_t i = file.order.noted();
        const auto& component = file.pending[i];
        file.order.note(component.zone ? std::string_view() : component.text, lookup);
        if (component.zone) {
            file.parsed[i] = true;
            continue;
        }
        file.waiting.push_back(i);
        if (file.order.may_reach(i, from, to, now) && !parse_one(i)) going = false;
    }
    going = going && read_waiting(soon, to + kReadAhead);
    for (; going && file.next < file.pending.size(); ++file.next) {
        if (file.parsed[file.next]) continue;
        if (!parse_one(file.next)) going = false;
        if (!going) break;
    }
    if (!cut && file.next < file.pending.size()) return;
    // Finishing goes over every event, and letting the file's text go hands back its pages: each
    // as far as the budget allows, a later pass going on where this one stopped.
    if (!file.events.finish(budget)) return;
    std::vector<ical::ComponentText>().swap(file.pending);
    std::vector<std::size_t>().swap(file.waiting);
    std::vector<bool>().swap(file.parsed);
    file.order = ical::ReadOrder();
    constexpr std::size_t kTextPart = 1024 * 1024;
    do {
        if (!budget.allows()) return;
    } while (!file.text.let_go(kTextPart));
    file.reading = false;
}

// The source the store keeps a calendar folder's settings under: the folder's own name, but
// for the built-in personal calendar, whose events the store keeps in the folder "system".
std::string source_of_folder(const std::string& folder) { return folder == "system" ? "system-calendar" : folder; }

// Whether the user switched the calendar in `folder` off: its source's key file says
// Enabled=false. A calendar without one (the built-in personal calendar never changed) is on.
bool switched_off(const std::filesystem::path& sources, const std::string& folder) {
    if (sources.empty()) return false;
    GKeyFile* file = g_key_file_new();
    bool off = false;
    const std::string key_file = source_of_folder(folder) + ".source";
    if (g_key_file_load_from_file(file, (sources / key_file).c_str(), G_KEY_FILE_NONE, nullptr)) {
        GError* error = nullptr;
        const gboolean enabled = g_key_file_get_boolean(file, "Data Source", "Enabled", &error);
        off = !error && !enabled;
        g_clear_error(&error);
    }
    g_key_file_free(file);
    return off;
}

// The addresses of the user's mail identities among the store's sources: the attendee entries
// that are the user's own.
std::vector<std::string> own_addresses(const std::filesystem::path& sources) {
    std::vector<std::string> addresses;
    if (sources.empty()) return addresses;
    std::error_code error;
    for (std::filesystem::directory_iterator it(sources, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".source") continue;
        GKeyFile* file = g_key_file_new();
        if (g_key_file_load_from_file(file, it->path().c_str(), G_KEY_FILE_NONE, nullptr)) {
            if (gchar* address = g_key_file_get_string(file, "Mail Identity", "Address", nullptr)) {
                if (*address) addresses.emplace_back(address);
                g_free(address);
            }
        }
        g_key_file_free(file);
    }
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

class IcalCalendarSource final : public CalendarSource {
public:
    IcalCalendarSource(std::filesystem::path folder, std::filesystem::path sources)
        : m_folder(std::move(folder)), m_sources(std::move(sources)) {}

    CalendarAccess access() const override {
        DIR* dir = opendir(m_folder.c_str());
        if (!dir) return errno == ENOENT ? CalendarAccess::NotDetermined : CalendarAccess::Denied;
        bool unreadable = false;
        bool readable = false;
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            // Only a regular file counts: a pipe under the name would hold the open for ever.
            auto opened = open_regular(m_folder / name / "calendar.ics");
            if (opened) {
                readable = true;
                break;
            }
            if (opened.error().problem != FileProblem::Missing) unreadable = true;
        }
        closedir(dir);
        if (readable) return CalendarAccess::Authorized;
        return unreadable ? CalendarAccess::Denied : CalendarAccess::NotDetermined;
    }

    bool request_access() override { return access() == CalendarAccess::Authorized; }

    bool has_more() const override {
        std::lock_guard lock(m_mutex);
        return m_more;
    }

    bool listed_in_part() const override {
        std::lock_guard lock(m_mutex);
        return m_in_part;
    }

    std::vector<CalendarEvent> events_between(double from, double to) const override {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (std::filesystem::directory_iterator it(m_folder, error), end; !error && it != end; it.increment(error)) {
            if (switched_off(m_sources, it->path().filename().string())) continue;
            files.push_back(it->path() / "calendar.ics");
        }
        std::sort(files.begin(), files.end());

        std::vector<CalendarEvent> events;
        std::lock_guard lock(m_mutex);
        // Whether the user declined an event depends on their addresses: read again when they
        // change.
        auto addresses = own_addresses(m_sources);
        if (addresses != m_addresses) {
            m_files.clear();
            m_addresses = std::move(addresses);
        }
        // Floating times are read in the local zone: a file holding them is read again in the
        // zone in force once it changed.
        if (auto zone = ical::local_zone_stamp(); zone != m_zone) {
            std::erase_if(m_files, [](const auto& entry) { return entry.second.events.has_floating(); });
            m_zone = std::move(zone);
        }
        std::map<std::filesystem::path, CalendarFile> kept;
        ical::PassBudgets budgets(ical::kPassBudgetMs, files.size());
        std::size_t kept_bytes = 0;
        bool read_any = false;
        bool more = false;
        bool in_part = false;
        for (const auto& path : files) {
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            auto cached = m_files.find(path);
            const bool same = cached != m_files.end() && cached->second.same_as(st);
            ical::PassBudget& budget = budgets.next();
            std::optional<CalendarFile> file;
            if (same) {
                file = std::move(cached->second);
            } else {
                file =
                    open_file(path, st, ical::kMaxKeptBytes - std::min(ical::kMaxKeptBytes, kept_bytes), m_addresses);
            }
            if (file->reading) {
                // Half of the calendar's part at most: the series it read that are due must be
                // expanded in this pass too.
                ical::PassBudget reading(budget.left_ms() / 2);
                if (!file->opening || open_on(*file, reading)) read_on(*file, path, reading, from, to);
                read_any = read_any || !file->reading;
                more = more || file->reading;
            }
            file->events.events_between(from, to, events, budget, path.string());
            more = more || file->events.has_unexpanded();
            in_part = in_part || file->reading || file->events.left_out();
            kept_bytes += file->events.bytes();
            kept.emplace(path, std::move(*file));
        }
        // Series expanded before and left out for the budget are expanded again by the next
        // passes in their time; only what was never read or expanded asks for them sooner.
        m_more = more;
        m_in_part = in_part;
        if (budgets.exhausted() && !m_budget_warned) {
            m_budget_warned = true;
            log::warn("Calendar pass cut short: some repeating events are expanded again in the next passes");
        }
        m_files = std::move(kept);
        // Reading a file parses every event on its own, and the memory that took (and the file's
        // events as read before) lies freed between what is kept: handed back to the system.
        if (read_any) m_trim.owe();
        m_more = m_more || m_trim.owed();
        return events;
    }

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_sources;
    mutable std::mutex m_mutex;
    // Each calendar file as last read, with what identifies that version of it.
    mutable std::map<std::filesystem::path, CalendarFile> m_files;
    mutable bool m_budget_warned = false;
    mutable ical::HeapTrim m_trim;
    mutable std::vector<std::string> m_addresses;  // the user's mail addresses
    mutable std::string m_zone;                    // the local zone the files were read in
    mutable bool m_in_part = false;                // the last pass listed only part of its window
    mutable bool m_more = false;                   // the last pass left files or series to later ones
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

std::filesystem::path default_calendar_sources_folder() {
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    if (config_home && *config_home == '/') {
        base = config_home;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home ? home : "") / ".config";
    }
    return base / "evolution" / "sources";
}

std::shared_ptr<CalendarSource> make_ical_calendar_source(std::filesystem::path calendars_folder,
                                                          std::filesystem::path sources_folder) {
    return std::make_shared<IcalCalendarSource>(std::move(calendars_folder), std::move(sources_folder));
}

}  // namespace quorla::platform
