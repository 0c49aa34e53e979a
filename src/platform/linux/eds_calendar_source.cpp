#include "platform/linux/eds_calendar_source.h"

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/shared_library.h"
#include "platform/linux/ical_calendar_source.h"

namespace quorla::platform {

namespace {

// The well-known names of the store's source registry and calendar factory on the session bus.
constexpr char kRegistryName[] = "org.gnome.evolution.dataserver.Sources5";
constexpr char kCalendarFactoryName[] = "org.gnome.evolution.dataserver.Calendar8";
// Opening a calendar does not wait for an online account to connect: the store opens it with
// its cached events meanwhile and brings them up to date once connected.
constexpr time_t kRangeMargin = 86400;
constexpr guint32 kDoNotWaitForConnection = static_cast<guint32>(-1);

// The functions of the store's client libraries this source calls. They are opened when the
// store is first asked for, instead of being linked, so that the program starts without loading
// them and all they pull in.
struct CalendarStore {
    // libedataserver
    decltype(&e_source_registry_new_sync) registry_new_sync = nullptr;
    decltype(&e_source_registry_list_enabled) registry_list_enabled = nullptr;
    decltype(&e_source_get_uid) source_get_uid = nullptr;
    decltype(&e_source_get_display_name) source_get_display_name = nullptr;
    // libecal
    decltype(&e_cal_client_connect_sync) client_connect_sync = nullptr;
    decltype(&e_cal_client_set_default_timezone) client_set_default_timezone = nullptr;
    decltype(&e_cal_client_generate_instances_sync) client_generate_instances_sync = nullptr;
    decltype(&e_cal_util_get_system_timezone) system_timezone = nullptr;
    // libical-glib
    decltype(&i_cal_time_is_utc) time_is_utc = nullptr;
    decltype(&i_cal_time_is_date) time_is_date = nullptr;
    decltype(&i_cal_time_get_timezone) time_get_timezone = nullptr;
    decltype(&i_cal_time_as_timet) time_as_timet = nullptr;
    decltype(&i_cal_time_as_timet_with_zone) time_as_timet_with_zone = nullptr;
    decltype(&i_cal_component_get_uid) component_get_uid = nullptr;
    decltype(&i_cal_component_get_summary) component_get_summary = nullptr;
    decltype(&i_cal_component_get_location) component_get_location = nullptr;
    decltype(&i_cal_component_get_description) component_get_description = nullptr;
    decltype(&i_cal_component_get_status) component_get_status = nullptr;
    decltype(&i_cal_component_get_first_property) component_get_first_property = nullptr;
    decltype(&i_cal_property_get_url) property_get_url = nullptr;
};

Result<CalendarStore> load_calendar_store() {
    CalendarStore store;
    TRY_ASSIGN(const auto server, SharedLibrary::open("libedataserver-1.2.so.27"));
    TRY(server.resolve("e_source_registry_new_sync", store.registry_new_sync));
    TRY(server.resolve("e_source_registry_list_enabled", store.registry_list_enabled));
    TRY(server.resolve("e_source_get_uid", store.source_get_uid));
    TRY(server.resolve("e_source_get_display_name", store.source_get_display_name));
    TRY_ASSIGN(const auto calendar, SharedLibrary::open("libecal-2.0.so.2"));
    TRY(calendar.resolve("e_cal_client_connect_sync", store.client_connect_sync));
    TRY(calendar.resolve("e_cal_client_set_default_timezone", store.client_set_default_timezone));
    TRY(calendar.resolve("e_cal_client_generate_instances_sync", store.client_generate_instances_sync));
    TRY(calendar.resolve("e_cal_util_get_system_timezone", store.system_timezone));
    TRY_ASSIGN(const auto ical, SharedLibrary::open("libical-glib.so.3"));
    TRY(ical.resolve("i_cal_time_is_utc", store.time_is_utc));
    TRY(ical.resolve("i_cal_time_is_date", store.time_is_date));
    TRY(ical.resolve("i_cal_time_get_timezone", store.time_get_timezone));
    TRY(ical.resolve("i_cal_time_as_timet", store.time_as_timet));
    TRY(ical.resolve("i_cal_time_as_timet_with_zone", store.time_as_timet_with_zone));
    TRY(ical.resolve("i_cal_component_get_uid", store.component_get_uid));
    TRY(ical.resolve("i_cal_component_get_summary", store.component_get_summary));
    TRY(ical.resolve("i_cal_component_get_location", store.component_get_location));
    TRY(ical.resolve("i_cal_component_get_description", store.component_get_description));
    TRY(ical.resolve("i_cal_component_get_status", store.component_get_status));
    TRY(ical.resolve("i_cal_component_get_first_property", store.component_get_first_property));
    TRY(ical.resolve("i_cal_property_get_url", store.property_get_url));
    return store;
}

// The store's libraries, loaded by the first caller; every later caller gets the same outcome,
// and a failure is logged once.
const Result<CalendarStore>& calendar_store() {
    static const Result<CalendarStore> store = [] {
        auto loaded = load_calendar_store();
        if (!loaded) log::warn("The desktop's calendar store could not be used", {{"error", loaded.error()}});
        return loaded;
    }();
    return store;
}

std::string take_message(GError*& error) {
    std::string message = error && error->message ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
}

// The unique name owning `name` on `bus`; empty when nobody owns it.
std::string owner_of(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return {};
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string result = owner ? owner : "";
    g_variant_unref(reply);
    return result;
}

std::optional<std::string> text_of(const gchar* text) {
    if (!text || !*text) return std::nullopt;
    return std::string(text);
}

double seconds_of(const CalendarStore& store, ICalTime* time, ICalTimezone* fallback) {
    if (store.time_is_utc(time)) return static_cast<double>(store.time_as_timet(time));
    ICalTimezone* zone = store.time_get_timezone(time);
    return static_cast<double>(store.time_as_timet_with_zone(time, zone ? zone : fallback));
}

struct Collect {
    const CalendarStore* store = nullptr;
    double from = 0;
    double to = 0;
    ICalTimezone* local_zone = nullptr;
    std::vector<CalendarEvent>* out = nullptr;
};

gboolean on_instance(ICalComponent* component, ICalTime* start, ICalTime* end, gpointer data, GCancellable*,
                     GError**) {
    auto& collect = *static_cast<Collect*>(data);
    const CalendarStore& store = *collect.store;
    CalendarEvent event;
    event.identifier = text_of(store.component_get_uid(component));
    event.title = text_of(store.component_get_summary(component)).value_or("");
    event.all_day = store.time_is_date(start);
    event.start = seconds_of(store, start, collect.local_zone);
    event.end = end ? seconds_of(store, end, collect.local_zone) : event.start;
    if (ICalProperty* url = store.component_get_first_property(component, I_CAL_URL_PROPERTY)) {
        event.url = text_of(store.property_get_url(url));
        g_object_unref(url);
    }
    event.location = text_of(store.component_get_location(component));
    event.notes = text_of(store.component_get_description(component));
    event.cancelled = store.component_get_status(component) == I_CAL_STATUS_CANCELLED;
    // Keep what overlaps the window exactly.
    if (event.start <= collect.to && event.end >= collect.from) collect.out->push_back(std::move(event));
    return TRUE;
}

class DesktopCalendarSource final : public CalendarSource {
public:
    explicit DesktopCalendarSource(std::filesystem::path folder) : m_files(make_ical_calendar_source(std::move(folder))) {}

    ~DesktopCalendarSource() override {
        drop_clients();
        if (m_registry) g_object_unref(m_registry);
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

    std::vector<CalendarEvent> events_between(double from, double to) const override {
        std::unique_lock lock(m_mutex);
        ESourceRegistry* sources = registry(false);
        if (!sources) {
            lock.unlock();
            return m_files->events_between(from, to);
        }
        // A registry exists only once the store's libraries are loaded.
        const CalendarStore& store = *calendar_store();
        std::vector<CalendarEvent> events;
        Collect collect{&store, from, to, store.system_timezone(), &events};
        std::set<std::string> enabled;
        GList* list = store.registry_list_enabled(sources, E_SOURCE_EXTENSION_CALENDAR);
        for (GList* item = list; item; item = item->next) {
            auto* source = static_cast<ESource*>(item->data);
            const std::string uid = store.source_get_uid(source);
            enabled.insert(uid);
            ECalClient* client = client_for(source);
            if (!client) continue;
            // The store misplaces the instances of a series written in a zone other than the
            // computer's by up to that zone's offset when it cuts them to the range: ask for a day
            // more on each side and keep only those that overlap the window (on_instance).
            store.client_generate_instances_sync(client, static_cast<time_t>(std::floor(from)) - kRangeMargin,
                                                 static_cast<time_t>(std::ceil(to)) + kRangeMargin, nullptr,
                                                 on_instance, &collect);
        }
        g_list_free_full(list, g_object_unref);
        // Calendars removed or switched off since the last pass.
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            if (enabled.contains(it->first)) {
                ++it;
            } else {
                g_object_unref(it->second);
                it = m_clients.erase(it);
            }
        }
        return events;
    }

private:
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
            drop_clients();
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

    ECalClient* client_for(ESource* source) const {
        const CalendarStore& store = *calendar_store();
        const std::string uid = store.source_get_uid(source);
        if (auto it = m_clients.find(uid); it != m_clients.end()) return it->second;
        GError* error = nullptr;
        EClient* client = store.client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, kDoNotWaitForConnection, nullptr,
                                                    &error);
        if (!client) {
            // Once per calendar until it opens, not at every pass.
            if (m_failed.insert(uid).second) {
                const gchar* name = store.source_get_display_name(source);
                log::warn("Calendar could not be opened",
                          {{"calendar", name ? name : uid}, {"error", take_message(error)}});
            }
            g_clear_error(&error);
            return nullptr;
        }
        m_failed.erase(uid);
        // A calendar client by construction (the checked cast would need the library's type).
        auto* calendar = reinterpret_cast<ECalClient*>(client);
        // Floating times are the computer's local time.
        if (ICalTimezone* local = store.system_timezone()) store.client_set_default_timezone(calendar, local);
        m_clients.emplace(uid, calendar);
        return calendar;
    }

    void drop_clients() const {
        for (auto& [uid, client] : m_clients) g_object_unref(client);
        m_clients.clear();
    }

    std::shared_ptr<CalendarSource> m_files;
    mutable std::mutex m_mutex;
    mutable ESourceRegistry* m_registry = nullptr;
    mutable std::string m_registry_owner;
    mutable std::string m_factory_owner;
    mutable std::map<std::string, ECalClient*> m_clients;  // by source uid
    mutable std::set<std::string> m_failed;
};

}  // namespace

std::shared_ptr<CalendarSource> make_desktop_calendar_source(std::filesystem::path calendars_folder) {
    return std::make_shared<DesktopCalendarSource>(std::move(calendars_folder));
}

}  // namespace quorla::platform
