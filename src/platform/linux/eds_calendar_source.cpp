#include "platform/linux/eds_calendar_source.h"

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/shared_library.h"
#include "platform/linux/ical_calendar_source.h"
#include "platform/linux/ical_library.h"
#include "platform/linux/ical_series.h"

namespace quorla::platform {

namespace {

// The well-known names of the store's source registry and calendar factory on the session bus.
constexpr char kRegistryName[] = "org.gnome.evolution.dataserver.Sources5";
constexpr char kCalendarFactoryName[] = "org.gnome.evolution.dataserver.Calendar8";
// Opening a calendar does not wait for an online account to connect: the store opens it with
// its cached events meanwhile and brings them up to date once connected.
constexpr guint32 kDoNotWaitForConnection = static_cast<guint32>(-1);
// Every event of a calendar. The store is asked for its events as they are, never for the
// occurrences in a time range: for those it expands every series itself, without a bound.
constexpr char kEveryEvent[] = "#t";
// How long a pass waits for a newly opened calendar to hand over its events.
constexpr guint kFirstListingMs = 5000;

// The functions of the store's client libraries this source calls. They are opened when the
// store is first asked for, instead of being linked, so that the program starts without loading
// them and all they pull in.
struct CalendarStore {
    // libedataserver
    decltype(&e_source_registry_new_sync) registry_new_sync = nullptr;
    decltype(&e_source_registry_list_enabled) registry_list_enabled = nullptr;
    decltype(&e_source_registry_list_sources) registry_list_sources = nullptr;
    decltype(&e_source_get_extension) source_get_extension = nullptr;
    decltype(&e_source_mail_identity_get_address) mail_identity_get_address = nullptr;
    decltype(&e_source_get_uid) source_get_uid = nullptr;
    decltype(&e_source_get_display_name) source_get_display_name = nullptr;
    decltype(&e_client_dup_bus_name) client_dup_bus_name = nullptr;
    // libecal
    decltype(&e_cal_client_connect) client_connect = nullptr;
    decltype(&e_cal_client_connect_finish) client_connect_finish = nullptr;
    decltype(&e_cal_client_get_view) client_get_view = nullptr;
    decltype(&e_cal_client_get_view_finish) client_get_view_finish = nullptr;
    decltype(&e_cal_client_get_timezone_sync) client_get_timezone_sync = nullptr;
    decltype(&e_cal_client_view_stop) view_stop = nullptr;
    decltype(&e_cal_client_view_get_connection) view_get_connection = nullptr;
    decltype(&e_cal_client_view_get_object_path) view_get_object_path = nullptr;
    // libical-glib
    decltype(&i_cal_component_as_ical_string) component_as_ical_string = nullptr;
    decltype(&i_cal_timezone_get_component) timezone_get_component = nullptr;
};

Result<CalendarStore> resolve_calendar_store() {
    CalendarStore store;
    TRY_ASSIGN(const auto server, SharedLibrary::open("libedataserver-1.2.so.27"));
    TRY(server.resolve("e_source_registry_new_sync", store.registry_new_sync));
    TRY(server.resolve("e_source_registry_list_enabled", store.registry_list_enabled));
    TRY(server.resolve("e_source_registry_list_sources", store.registry_list_sources));
    TRY(server.resolve("e_source_get_extension", store.source_get_extension));
    TRY(server.resolve("e_source_mail_identity_get_address", store.mail_identity_get_address));
    TRY(server.resolve("e_source_get_uid", store.source_get_uid));
    TRY(server.resolve("e_source_get_display_name", store.source_get_display_name));
    TRY(server.resolve("e_client_dup_bus_name", store.client_dup_bus_name));
    TRY_ASSIGN(const auto calendar, SharedLibrary::open("libecal-2.0.so.2"));
    TRY(calendar.resolve("e_cal_client_connect", store.client_connect));
    TRY(calendar.resolve("e_cal_client_connect_finish", store.client_connect_finish));
    TRY(calendar.resolve("e_cal_client_get_view", store.client_get_view));
    TRY(calendar.resolve("e_cal_client_get_view_finish", store.client_get_view_finish));
    TRY(calendar.resolve("e_cal_client_get_timezone_sync", store.client_get_timezone_sync));
    TRY(calendar.resolve("e_cal_client_view_stop", store.view_stop));
    TRY(calendar.resolve("e_cal_client_view_get_connection", store.view_get_connection));
    TRY(calendar.resolve("e_cal_client_view_get_object_path", store.view_get_object_path));
    TRY_ASSIGN(const auto ical, SharedLibrary::open("libical-glib.so.3"));
    TRY(ical.resolve("i_cal_component_as_ical_string", store.component_as_ical_string));
    TRY(ical.resolve("i_cal_timezone_get_component", store.timezone_get_component));
    return store;
}

// The sources go on without the store and show nothing, so its failure is logged here.
Result<CalendarStore> load_calendar_store() {
    auto loaded = resolve_calendar_store();
    if (!loaded) log::warn("The desktop's calendar store could not be used", {{"error", loaded.error()}});
    return loaded;
}

// The store's libraries, loaded by the first caller; every later caller gets the same outcome.
const Result<CalendarStore>& calendar_store() { return load_once<load_calendar_store>(); }

std::string take_message(GError*& error) {
    std::string message = error && error->message ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
}

// The unique name owning `name` on `bus`; empty when nobody owns it.
std::string owner_of(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return {};
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string result = owner ? owner : "";
    g_variant_unref(reply);
    return result;
}

std::string take_text(gchar* text) {
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

void on_view(GObject* client, GAsyncResult* result, gpointer data);

// A part of a listing's texts in pages of its own, outside the heap: let go, its memory goes back
// to the system at once, however the events read from it lie in the heap.
class ListingPart {
public:
    // The texts, each followed by a NUL.
    explicit ListingPart(const gchar* const* objects) {
        for (const gchar* const* text = objects; text && *text; ++text) m_size += std::strlen(*text) + 1;
        if (m_size == 0) return;
        void* pages = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) {
            m_size = 0;
            return;
        }
        m_data = static_cast<char*>(pages);
        char* at = m_data;
        for (const gchar* const* text = objects; text && *text; ++text) {
            const std::size_t length = std::strlen(*text) + 1;
            std::memcpy(at, *text, length);
            at += length;
        }
    }
    ListingPart(ListingPart&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}
    ListingPart& operator=(ListingPart&&) = delete;
    ~ListingPart() {
        if (m_data) munmap(m_data, m_size);
    }

    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }
    const char* data() const { return m_data; }

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
};
void on_view_started(GObject* bus, GAsyncResult* result, gpointer data);

// One calendar of the store, as its view keeps it: the events read from the texts the view
// listed (listed again by a new view after a change).
struct StoreCalendar {
    const CalendarStore* store = nullptr;
    std::string uid;
    std::string name;
    ECalClient* client = nullptr;
    ECalClientView* view = nullptr;
    GMainContext* context = nullptr;  // the passes' main context, in which the store answers
    // Cancels the opening still under way when the calendar goes.
    GCancellable* cancellable = nullptr;
    bool failed = false;         // its opening failed; the next pass opens it again
    bool quiet_failure = false;  // its failure was logged before
    bool fresh = true;           // opened in the pass in progress, which waits a bounded time for it
    // The events' iCalendar texts, each ended by a NUL, from the view's listing until it is read
    // (one part per message of the view, read out of their order); empty in between.
    std::deque<ListingPart> texts;
    // The listing is being read, a part in each pass as the pass's budget allows: its events
    // serve as far as they are read.
    bool reading = false;
    // The listing is read through and its texts are being let go, a part in each pass as the
    // pass's budget allows: the store's news from then on only say the calendar changed.
    bool draining = false;
    bool cut = false;  // the reading went beyond what calendars may keep: the rest is left out
    std::size_t read_events = 0;
    // The texts noted so far (pointing into `texts`, kept until the listing is read), in the
    // order listed, each with whether it is parsed, and what they tell of their times.
    std::vector<const char*> listed;
    std::vector<bool> parsed;
    std::vector<std::size_t> waiting;  // noted and not parsed
    ical::ReadOrder order;
    std::size_t note_part = 0;  // where the next text to note begins: its part,
    std::size_t note_at = 0;    // and its place in it
    std::size_t next = 0;       // the first text listed not parsed in the order listed
    double waiting_until = -std::numeric_limits<double>::infinity();
    // A look at the texts waiting that a pass's budget cut short goes on where it stopped in the
    // next pass: started again from the first, a look longer than a pass's share would never end.
    int look_step = 0;        // 0: none under way; 1: for the window; 2: for the minutes after it
    std::size_t look_at = 0;  // the place in `waiting` it goes on from
    // The view's news reach the passes' main context straight from the bus, as texts: the
    // store's client library would parse every event of the listing on a thread of its own,
    // whatever the passes take.
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    // The view's news as the bus delivered them, not yet taken: a main context's turn hands over
    // every message waiting, thousands for a large listing, so each is only noted then and taken
    // by the passes a message at a time within their budget.
    enum class News : std::uint8_t { Complete, Added, Changed };
    std::deque<std::pair<News, GVariant*>> inbox;
    // The view changed or removed an event before its listing was read: listed again after it.
    bool stale = false;
    bool opened = false;     // its first view started: the passes read its events
    bool read_once = false;  // the view's listing was read: its later news only say the calendar changed
    bool complete = false;   // the view has listed what the calendar held when it started
    bool changed = false;    // since its listing was read; a new view then lists it again
    // A new view lists it again; the events read before serve until it has.
    bool relisting = false;
    std::shared_ptr<ical::ZoneTable> zones;  // the events' zones point into them
    ical::EventSet events;
    std::set<std::string> unknown_zones;  // TZIDs the store did not know

    ~StoreCalendar() {
        if (cancellable) {
            g_cancellable_cancel(cancellable);
            g_object_unref(cancellable);
        }
        drop_view();
        if (client) g_object_unref(client);
    }

    // Open, with its first view started (its listing may still be under way).
    bool ready() const { return opened; }
    // Nothing more to wait for in the pass that opened it.
    bool settled() const { return failed || (view && complete); }
    // A listing is there to be read.
    // Its first listing is read as it arrives; a listing after a change once it is complete, the
    // events read before serving until then.
    bool due() const { return !read_once && (complete || (!relisting && !texts.empty())); }

    // A view of every event, answered in the passes' main context.
    void open_view();

    void drop_view() {
        if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
        subscription = 0;
        for (auto& [kind, message] : inbox) g_variant_unref(message);
        inbox.clear();
        bus = nullptr;
        if (view) {
            store->view_stop(view, nullptr);
            g_object_unref(view);
            view = nullptr;
        }
    }

    // After a change: a new view lists the calendar again, so that no reading needs more than
    // one listing's texts at a time.
    void relist() {
        drop_view();
        drop_listing();
        read_once = complete = stale = changed = draining = false;
        relisting = fresh = true;
        open_view();
    }

    // Takes the oldest news of the view.
    void take_news() {
        auto [kind, message] = inbox.front();
        inbox.pop_front();
        if (kind == News::Complete) {
            complete = true;
        } else if (g_variant_is_of_type(message, G_VARIANT_TYPE("(as)"))) {
            GVariant* list = g_variant_get_child_value(message, 0);
            const gchar** objects = g_variant_get_strv(list, nullptr);
            tell(objects, kind == News::Added);
            g_free(objects);
            g_variant_unref(list);
        }
        g_variant_unref(message);
    }

    // What the view told: events it listed or added (`added`), or changed or removed.
    void tell(const gchar* const* objects, bool added) {
        if (read_once && (!reading || draining)) {
            changed = true;
            return;
        }
        if (!added) {
            stale = true;
            return;
        }
        ListingPart part(objects);
        if (!part.empty()) texts.push_back(std::move(part));
    }

    // The zone the store keeps for `tzid`, read into our own table once.
    icaltimezone* store_zone(const char* tzid) {
        if (icaltimezone* known = zones->find(tzid)) return known;
        if (unknown_zones.contains(tzid)) return nullptr;
        ICalTimezone* zone = nullptr;
        GError* error = nullptr;
        if (store->client_get_timezone_sync(client, tzid, &zone, nullptr, &error) && zone) {
            ICalComponent* definition = store->timezone_get_component(zone);
            const std::string text = definition ? take_text(store->component_as_ical_string(definition)) : "";
            if (definition) g_object_unref(definition);
            icalcomponent* parsed = text.empty() ? nullptr : ical::lib().parser_parse_string(text.c_str());
            if (parsed && zones->add(parsed, tzid)) return zones->find(tzid);
        }
        g_clear_error(&error);
        unknown_zones.insert(tzid);
        return nullptr;
    }

    // Reads the events from the view's listing, knowing the user's attendee entries by
    // `own_addresses` and keeping at most `allowance` bytes for them, as far as `budget` allows,
    // those that can fall in the window [from, to] first; a later pass reads on where this one
    // stopped. True once the whole listing is read, which
    // keeps no text of it afterwards.
    bool read(const std::vector<std::string>& own_addresses, std::size_t allowance, ical::PassBudget& budget,
              double from, double to) {
        if (!reading) {
            reading = true;
            read_once = true;
            changed = false;
            read_events = 0;
            cut = false;
            events = ical::EventSet();
            events.set_own_addresses(own_addresses);
            zones = std::make_shared<ical::ZoneTable>();
            unknown_zones.clear();
            drop_listing_notes();
        }
        if (!draining) {
            if (cut) drop_listing();
            if (ical::library() && !cut) read_listed(allowance, budget, from, to);
            // The view is still listing: what it lists next is read by the next passes.
            if (!complete || (ical::library() && has_unread())) return false;
            drop_listing_notes();
            draining = true;
        }
        // A large listing's texts take thousands of parts, too many to let go in one pass.
        while (!texts.empty()) {
            if (!budget.allows()) return false;
            texts.pop_front();
        }
        // Finishing goes over every event, as far as the budget allows.
        if (!events.finish(budget)) return false;
        draining = false;
        reading = false;
        relisting = false;
        if (stale) {
            stale = false;
            changed = true;
        }
        return true;
    }

    // Whether texts listed so far are still to be noted or parsed.
    bool has_unread() const { return note_part < texts.size() || next < listed.size(); }

    // The listing's texts are let go, with what was noted of them.
    void drop_listing() {
        std::deque<ListingPart>().swap(texts);
        drop_listing_notes();
    }
    void drop_listing_notes() {
        std::vector<const char*>().swap(listed);
        std::vector<bool>().swap(parsed);
        std::vector<std::size_t>().swap(waiting);
        order = ical::ReadOrder();
        note_part = note_at = next = 0;
        waiting_until = -std::numeric_limits<double>::infinity();
        look_step = 0;
        look_at = 0;
    }

    // Notes the texts listed since the last pass and parses, as far as `budget` allows, first
    // those that can fall in [from, to] or within the next minutes, then the rest in the order
    // listed: a meeting due soon never waits behind the others.
    void read_listed(std::size_t allowance, ical::PassBudget& budget, double from, double to) {
        // How far ahead of the window texts are parsed before the rest: well beyond the time the
        // passes take to parse what is left.
        constexpr double kReadAhead = 600;
        const ical::ZoneLookup lookup = [this](const char* tzid) {
            if (icaltimezone* zone = store_zone(tzid)) return zone;
            return ical::lib().timezone_get_builtin_timezone(tzid);
        };
        // False once the budget or the memory allowance is spent.
        auto parse_one = [&](std::size_t i) {
            if (cut) return false;
            if (events.bytes() > allowance) {
                log::warn("Calendar cut short: its events take more memory than calendars may keep",
                          {{"calendar", name}, {"events_read", std::to_string(read_events)}});
                cut = true;
                return false;
            }
            if (!budget.allows()) return false;
            parsed[i] = true;
            add_component(ical::lib().parser_parse_string(listed[i]), lookup, i);
            return true;
        };
        // How much nearer the window may come to where the texts waiting were last looked at
        // before they are looked at again.
        constexpr double kLookAgain = 60;
        ical::WindowClock now(from, to);
        ical::WindowClock soon(from, to + kReadAhead);
        auto read_waiting = [&](ical::WindowClock& clock, double until) {
            for (; look_at < waiting.size(); ++look_at) {
                if (look_at % 256 == 0 && !budget.allows()) return false;
                const std::size_t i = waiting[look_at];
                if (!parsed[i] && order.may_reach(i, from, until, clock) && !parse_one(i)) return false;
            }
            look_at = 0;
            return true;
        };
        // The texts waiting cannot reach a window ending before `waiting_until`: they are looked
        // at again (every one of them) only once the window nears it, not in every pass.
        bool going = true;
        if (look_step != 0 || to + kReadAhead > waiting_until + kLookAgain) {
            if (look_step == 0) {
                std::erase_if(waiting, [&](std::size_t i) { return parsed[i]; });
                look_step = 1;
                look_at = 0;
            }
            if (look_step == 1 && read_waiting(now, to)) look_step = 2;
            if (look_step == 2 && read_waiting(soon, to + kReadAhead)) look_step = 0;
            going = look_step == 0;
            waiting_until = going ? to + kReadAhead : -std::numeric_limits<double>::infinity();
        }
        for (std::size_t checked = 0; going && note_part < texts.size(); ++checked) {
            if (checked % 64 == 0 && !budget.allows()) {
                going = false;
                break;
            }
            const ListingPart& part = texts[note_part];
            if (note_at >= part.size()) {
                ++note_part;
                note_at = 0;
                continue;
            }
            const char* text = part.data() + note_at;
            const std::size_t length = std::strlen(text);
            note_at += length + 1;
            const std::size_t i = listed.size();
            listed.push_back(text);
            parsed.push_back(false);
            order.note(std::string_view(text, length), lookup);
            waiting.push_back(i);
            if (order.may_reach(i, from, to + kReadAhead, soon) && !parse_one(i)) {
                going = false;
                waiting_until = -std::numeric_limits<double>::infinity();
            }
        }
        for (; going && next < listed.size(); ++next) {
            if (!parsed[next] && !parse_one(next)) break;
        }
        if (cut) drop_listing();
    }

    void add_component(icalcomponent* component, const ical::ZoneLookup& lookup, std::size_t position) {
        if (!component) return;
        if (ical::lib().component_isa(component) == ICAL_VEVENT_COMPONENT) {
            events.add(component, lookup, name, position);
            ++read_events;
        }
        ical::lib().component_free(component);
    }
};

constexpr char kViewInterface[] = "org.gnome.evolution.dataserver.CalendarView";

void on_view_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                    GVariant* parameters, gpointer data) {
    auto* calendar = static_cast<StoreCalendar*>(data);
    const std::string_view name = signal;
    using News = StoreCalendar::News;
    if (name == "Complete") {
        calendar->inbox.emplace_back(News::Complete, g_variant_ref(parameters));
    } else if (name == "ObjectsAdded") {
        calendar->inbox.emplace_back(News::Added, g_variant_ref(parameters));
    } else if (name == "ObjectsModified" || name == "ObjectsRemoved") {
        calendar->inbox.emplace_back(News::Changed, g_variant_ref(parameters));
    }
}

// What an opening under way answers to: the calendar, unless it went meanwhile (the opening was
// then cancelled, and the answer touches nothing of it).
struct Opening {
    StoreCalendar* calendar;
    GCancellable* cancellable;  // a reference of its own

    static Opening* start(StoreCalendar* calendar) {
        return new Opening{calendar, G_CANCELLABLE(g_object_ref(calendar->cancellable))};
    }
    // The calendar, or null when it went; frees the opening.
    static StoreCalendar* finish(gpointer data, GError*& error) {
        auto* opening = static_cast<Opening*>(data);
        StoreCalendar* calendar = g_cancellable_is_cancelled(opening->cancellable) ? nullptr : opening->calendar;
        g_object_unref(opening->cancellable);
        delete opening;
        if (!calendar) g_clear_error(&error);
        return calendar;
    }
};

void StoreCalendar::open_view() {
    g_main_context_push_thread_default(context);
    store->client_get_view(client, kEveryEvent, cancellable, on_view, Opening::start(this));
    g_main_context_pop_thread_default(context);
}

void fail_opening(StoreCalendar& calendar, GError*& error) {
    calendar.failed = true;
    const std::string message = take_message(error);
    if (!calendar.quiet_failure)
        log::warn("Calendar could not be opened", {{"calendar", calendar.name}, {"error", message}});
}

void on_view(GObject* client, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    ECalClientView* view = nullptr;
    const Result<CalendarStore>& store = calendar_store();
    const bool made = store->client_get_view_finish(reinterpret_cast<ECalClient*>(client), result, &view, &error);
    StoreCalendar* calendar = Opening::finish(data, error);
    if (!calendar) {
        if (view) g_object_unref(view);
        return;
    }
    if (!made || !view) {
        fail_opening(*calendar, error);
        return;
    }
    calendar->view = view;
    calendar->bus = store->view_get_connection(view);
    const gchar* path = store->view_get_object_path(view);
    // The news are told in the passes' main context, the thread's default at subscribing.
    g_main_context_push_thread_default(calendar->context);
    calendar->subscription =
        g_dbus_connection_signal_subscribe(calendar->bus, nullptr, kViewInterface, nullptr, path, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_view_signal, calendar, nullptr);
    g_main_context_pop_thread_default(calendar->context);
    // Started without waiting for the answer: a store slow to answer for this calendar must not
    // hold the passes, and with them every other calendar.
    gchar* owner = store->client_dup_bus_name(reinterpret_cast<EClient*>(calendar->client));
    g_main_context_push_thread_default(calendar->context);
    g_dbus_connection_call(calendar->bus, owner, path, kViewInterface, "Start", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, calendar->cancellable, on_view_started,
                           Opening::start(calendar));
    g_main_context_pop_thread_default(calendar->context);
    g_free(owner);
}

void on_view_started(GObject* bus, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    StoreCalendar* calendar = Opening::finish(data, error);
    if (!calendar) {
        if (reply) g_variant_unref(reply);
        return;
    }
    if (!reply) {
        fail_opening(*calendar, error);
        return;
    }
    g_variant_unref(reply);
    calendar->opened = true;
}

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    const Result<CalendarStore>& store = calendar_store();
    EClient* client = store->client_connect_finish(result, &error);
    StoreCalendar* calendar = Opening::finish(data, error);
    if (!calendar) {
        if (client) g_object_unref(client);
        return;
    }
    if (!client) {
        fail_opening(*calendar, error);
        return;
    }
    // A calendar client by construction (the checked cast would need the library's type).
    calendar->client = reinterpret_cast<ECalClient*>(client);
    calendar->open_view();
}

gboolean on_timeout(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

class DesktopCalendarSource final : public CalendarSource {
public:
    DesktopCalendarSource(std::filesystem::path folder, std::filesystem::path sources)
        : m_files(make_ical_calendar_source(std::move(folder), std::move(sources))), m_context(g_main_context_new()) {}

    ~DesktopCalendarSource() override {
        drop_calendars();
        if (m_registry) g_object_unref(m_registry);
        g_main_context_unref(m_context);
    }

    CalendarAccess access() const override {
        {
            std::lock_guard lock(m_mutex);
            if (registry(false)) return CalendarAccess::Authorized;
        }
        return m_files->access();
    }

    bool request_access() override {
        {
            std::lock_guard lock(m_mutex);
            if (registry(true)) return true;
        }
        return m_files->request_access();
    }

    bool has_more() const override {
        {
            std::lock_guard lock(m_mutex);
            if (!m_read_files) return m_more;
        }
        return m_files->has_more();
    }

    bool listed_in_part() const override {
        {
            std::lock_guard lock(m_mutex);
            if (!m_read_files) return m_in_part;
        }
        return m_files->listed_in_part();
    }

    std::vector<CalendarEvent> events_between(double from, double to) const override {
        std::unique_lock lock(m_mutex);
        // The whole pass, taking the store's news included, keeps to one budget.
        ical::PassBudget pass(ical::kPassBudgetMs);
        ESourceRegistry* sources = registry(false);
        if (!sources) {
            m_more = false;
            m_read_files = true;
            lock.unlock();
            return m_files->events_between(from, to);
        }
        m_read_files = false;
        // A registry exists only once the store's libraries are loaded.
        const CalendarStore& store = *calendar_store();
        std::vector<StoreCalendar*> calendars;
        std::set<std::string> enabled;
        GList* list = store.registry_list_enabled(sources, E_SOURCE_EXTENSION_CALENDAR);
        for (GList* item = list; item; item = item->next) {
            auto* source = static_cast<ESource*>(item->data);
            enabled.insert(store.source_get_uid(source));
            calendars.push_back(calendar_for(source));
        }
        g_list_free_full(list, g_object_unref);
        // Calendars removed or switched off since the last pass.
        std::erase_if(m_calendars, [&](const auto& entry) { return !enabled.contains(entry.first); });

        // Whether the user declined an event depends on their addresses: read again when they
        // change.
        auto addresses = own_addresses(sources);
        if (addresses != m_addresses) {
            for (auto& [uid, calendar] : m_calendars) calendar->changed = true;
            m_addresses = std::move(addresses);
        }
        // Floating times are read in the local zone: a calendar holding them is listed and read
        // again in the zone in force once it changed.
        if (auto zone = ical::local_zone_stamp(); zone != m_zone) {
            for (auto& [uid, calendar] : m_calendars) {
                if (calendar->events.has_floating()) calendar->changed = true;
            }
            m_zone = std::move(zone);
        }
        take_changes(calendars, pass);
        std::vector<CalendarEvent> events;
        // Only the calendars that have answered: one the store is still opening is read by a
        // later pass.
        bool in_part = std::any_of(calendars.begin(), calendars.end(),
                                   [](const StoreCalendar* calendar) { return !calendar->ready(); });
        std::erase_if(calendars, [](const StoreCalendar* calendar) { return !calendar->ready(); });
        ical::PassBudgets budgets(pass.left_ms(), calendars.size());
        bool read_any = false;
        // The events all calendars keep, within the same bound as the calendar files'.
        std::size_t kept = 0;
        auto being_read = [](const StoreCalendar* calendar) { return calendar->due() || calendar->reading; };
        for (const StoreCalendar* calendar : calendars) kept += being_read(calendar) ? 0 : calendar->events.bytes();
        bool more = false;
        for (StoreCalendar* calendar : calendars) {
            ical::PassBudget& budget = budgets.next();
            // Reading a listing shares the calendar's part of the pass with expanding its series.
            if (being_read(calendar)) {
                // Half of the calendar's part at most: the series it read that are due must be
                // expanded in this pass too.
                ical::PassBudget reading(budget.left_ms() / 2);
                read_any = calendar->read(m_addresses, ical::kMaxKeptBytes - std::min(ical::kMaxKeptBytes, kept),
                                          reading, from, to) ||
                           read_any;
                kept += calendar->events.bytes();
            }
            // A listing still arriving, with nothing to read yet, needs no pass sooner; one read
            // through whose texts are let go or whose events are finished does.
            more = more || calendar->due() || (calendar->reading && (calendar->has_unread() || calendar->draining)) ||
                   !calendar->inbox.empty();
            calendar->events.events_between(from, to, events, budget, calendar->name);
            more = more || calendar->events.has_unexpanded();
            in_part = in_part || being_read(calendar) || calendar->events.left_out();
        }
        m_in_part = in_part;
        // The memory the parsing took lies freed between what is kept: handed back.
        if (read_any) m_trim.owe();
        // Series expanded before and left out for the budget are expanded again by the next
        // passes in their time; only what was never read or expanded asks for them sooner.
        m_more = more || m_trim.owed() || g_main_context_pending(m_context);
        return events;
    }

private:
    // Hands the store's news to the calendars: openings that finished, what the views told since
    // the last pass, and for a calendar opened or changed since what it holds (waiting for it a
    // bounded time, and never again in later passes).
    void take_changes(const std::vector<StoreCalendar*>& calendars, const ical::PassBudget& pass) const {
        // Taking the views' news (a large listing above all) has half of what is left of the
        // pass's budget, a message at a time; what is left waits for the next pass.
        ical::PassBudget intake(pass.left_ms() / 2);
        auto take = [&] {
            while (intake.allows() && g_main_context_iteration(m_context, FALSE)) {
            }
            for (StoreCalendar* calendar : calendars) {
                while (!calendar->inbox.empty() && intake.allows()) calendar->take_news();
            }
        };
        take();
        for (StoreCalendar* calendar : calendars) {
            if (calendar->read_once && calendar->changed && !calendar->reading) calendar->relist();
        }
        auto settled = [&] {
            return std::all_of(calendars.begin(), calendars.end(),
                               [](const StoreCalendar* c) { return !c->fresh || c->settled(); });
        };
        if (!settled()) {
            bool timed_out = false;
            GSource* timeout = g_timeout_source_new(kFirstListingMs);
            g_source_set_callback(timeout, on_timeout, &timed_out, nullptr);
            g_source_attach(timeout, m_context);
            while (!settled() && !timed_out && intake.allows()) {
                g_main_context_iteration(m_context, TRUE);
                take();
            }
            g_source_destroy(timeout);
            g_source_unref(timeout);
        }
        take();
        // A first listing not finished in time is read as far as it came; later passes read on.
        // A calendar listed again keeps the events read before until its listing is done.
        for (StoreCalendar* calendar : calendars) calendar->fresh = false;
    }

    // The registry while the store runs on the session bus (or, with `start`, once the bus has
    // started it); null otherwise. Under m_mutex.
    ESourceRegistry* registry(bool start) const {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            g_clear_error(&error);
            return nullptr;
        }
        const std::string registry_owner = owner_of(bus, kRegistryName);
        const std::string factory_owner = owner_of(bus, kCalendarFactoryName);
        g_object_unref(bus);
        if (registry_owner.empty() && !start) return nullptr;
        // A restarted store: the calendars opened before belong to processes that are gone.
        if (registry_owner != m_registry_owner || factory_owner != m_factory_owner) {
            drop_calendars();
            m_registry_owner = registry_owner;
            m_factory_owner = factory_owner;
        }
        if (!m_registry) {
            const auto& store = calendar_store();
            if (!store) return nullptr;
            m_registry = store->registry_new_sync(nullptr, &error);
            if (!m_registry) {
                log::warn("The desktop's calendar store did not answer", {{"error", take_message(error)}});
                return nullptr;
            }
        }
        return m_registry;
    }

    // The calendar of `source`: the first call starts opening it, with a view of every event,
    // without waiting for the store; one whose opening failed is opened again.
    StoreCalendar* calendar_for(ESource* source) const {
        const CalendarStore& store = *calendar_store();
        const std::string uid = store.source_get_uid(source);
        if (auto it = m_calendars.find(uid); it != m_calendars.end()) {
            if (!it->second->failed) {
                if (it->second->ready()) m_failed.erase(uid);
                return it->second.get();
            }
            m_failed.insert(uid);
            m_calendars.erase(it);
        }
        const gchar* display_name = store.source_get_display_name(source);
        auto calendar = std::make_unique<StoreCalendar>();
        calendar->store = &store;
        calendar->uid = uid;
        calendar->name = display_name && *display_name ? display_name : uid;
        calendar->context = m_context;
        calendar->cancellable = g_cancellable_new();
        // A calendar that failed before says so once until it opens, not at every pass.
        calendar->quiet_failure = m_failed.contains(uid);
        g_main_context_push_thread_default(m_context);
        store.client_connect(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, kDoNotWaitForConnection, calendar->cancellable,
                             on_connected, Opening::start(calendar.get()));
        g_main_context_pop_thread_default(m_context);
        return m_calendars.emplace(uid, std::move(calendar)).first->second.get();
    }

    // The addresses of the user's mail identities in the store.
    std::vector<std::string> own_addresses(ESourceRegistry* sources) const {
        const CalendarStore& store = *calendar_store();
        std::vector<std::string> addresses;
        GList* list = store.registry_list_sources(sources, E_SOURCE_EXTENSION_MAIL_IDENTITY);
        for (GList* item = list; item; item = item->next) {
            auto* identity =
                store.source_get_extension(static_cast<ESource*>(item->data), E_SOURCE_EXTENSION_MAIL_IDENTITY);
            const gchar* address = store.mail_identity_get_address(static_cast<ESourceMailIdentity*>(identity));
            if (address && *address) addresses.emplace_back(address);
        }
        g_list_free_full(list, g_object_unref);
        std::sort(addresses.begin(), addresses.end());
        return addresses;
    }

    void drop_calendars() const { m_calendars.clear(); }

    std::shared_ptr<CalendarSource> m_files;
    GMainContext* m_context;
    mutable std::mutex m_mutex;
    mutable ESourceRegistry* m_registry = nullptr;
    mutable std::string m_registry_owner;
    mutable std::string m_factory_owner;
    mutable std::map<std::string, std::unique_ptr<StoreCalendar>> m_calendars;  // by source uid
    mutable std::set<std::string> m_failed;
    mutable std::vector<std::string> m_addresses;  // the user's mail addresses
    mutable std::string m_zone;                    // the local zone the calendars were read in
    mutable bool m_in_part = false;                // the last pass listed only part of its window
    mutable bool m_more = false;                   // the last pass left some reading to later ones
    mutable ical::HeapTrim m_trim;
    mutable bool m_read_files = false;  // the last pass read the local files instead
};

}  // namespace

std::shared_ptr<CalendarSource> make_desktop_calendar_source(std::filesystem::path calendars_folder,
                                                             std::filesystem::path sources_folder) {
    return std::make_shared<DesktopCalendarSource>(std::move(calendars_folder), std::move(sources_folder));
}

}  // namespace quorla::platform
