/*
 * Runs a private calendar store for tests and offers helpers that fill and change it through the
 * real client library. The constructor prepares the folders, starts the bus and then, if asked,
 * the registry and the factory, waiting for each one's bus name. The helpers that work on sources
 * get their client from `registry()`, while the event and zone helpers need just an open calendar.
 * Failures come back as text, and a failed start stays in `m_error`, which those source helpers
 * hand on. Changes reach the daemons asynchronously, so several helpers poll until the change can
 * be seen.
 */
#include "support/calendar_store_session.h"

#include <spawn.h>

#include <chrono>
#include <functional>

// POSIX leaves this declaration to the program. It is handed to `posix_spawn` so that the daemons
// inherit the environment of this process.
extern char** environ;

namespace quorla::testing {

namespace {

constexpr char kLibexec[] = "/usr/libexec";

// Fixes the deadline at 20 seconds for all waits in this file; false means the condition did not
// hold in time.
bool wait_until(const std::function<bool()>& done) { return testing::wait_until(done, std::chrono::seconds(20)); }

// Takes ownership of the error and frees it. Just the local pointer is cleared, so the caller's
// own pointer dangles afterwards and must be set to null before it is passed to another call.
std::string message_of(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

}  // namespace

CalendarStoreSession& CalendarStoreSession::shared(bool with_store, const Seed& seed) {
    // The static is built once, with the arguments of the first call, and destroyed at process
    // exit. A session that failed to start is kept too, so later callers see the same `error()`.
    static CalendarStoreSession session(with_store, seed);
    return session;
}

// The program is given as a full path, since `posix_spawn` does not search PATH. A valid pid says
// that a process was created, not that the service is ready, which is why the constructor also
// waits for the bus name.
pid_t CalendarStoreSession::spawn(const std::string& program) {
    const char* argv[] = {program.c_str(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        return -1;
    }
    return pid;
}

CalendarStoreSession::CalendarStoreSession(bool with_store, const Seed& seed) {
    if (!m_bus.error().empty()) {
        m_error = m_bus.error();
        return;
    }
    const auto& dir = m_bus.dir();
    for (const char* sub : {"config", "data", "cache"}) std::filesystem::create_directories(dir / sub);
    // Seeding comes before the bus starts, because from then on a request on the bus may start the
    // store, which would read folders not yet filled.
    if (seed) seed(dir);
    // The variables lead the store to the session's own folders instead of the user's. The memory
    // backend keeps GSettings changes from being written to the user's settings.
    GDBusConnection* bus = m_bus.start({{"XDG_CONFIG_HOME", (dir / "config").string()},
                                        {"XDG_DATA_HOME", (dir / "data").string()},
                                        {"XDG_CACHE_HOME", (dir / "cache").string()},
                                        {"XDG_RUNTIME_DIR", (dir / "run").string()},
                                        {"GSETTINGS_BACKEND", "memory"}});
    if (!bus) {
        m_error = m_bus.error();
        return;
    }
    if (with_store) {
        // The registry first: the factory asks it for the calendars it serves.
        m_registry_pid = spawn(std::string(kLibexec) + "/evolution-source-registry");
        // The factory is started only once the registry owns its name. If that wait fails the
        // factory is skipped, and control still reaches the release of `bus` below.
        if (m_registry_pid < 0 ||
            !wait_until([&] { return name_has_owner(bus, "org.gnome.evolution.dataserver.Sources5"); })) {
            m_error = "the calendar store's registry did not start";
        } else {
            m_factory_pid = spawn(std::string(kLibexec) + "/evolution-calendar-factory");
            if (m_factory_pid < 0 ||
                !wait_until([&] { return name_has_owner(bus, "org.gnome.evolution.dataserver.Calendar8"); }))
                m_error = "the calendar store's factory did not start";
        }
    }
    g_object_unref(bus);

    // The store's client connection must outlive this bus at exit.
    if (!PrivateBus::keep_shared_connection() && m_error.empty()) m_error = "no session bus connection";
}

ESourceRegistry* CalendarStoreSession::registry() {
    // The client is made once and reused. After any recorded error no new attempt is made, so one
    // failure makes later calls return null at once.
    if (m_registry || !m_error.empty()) return m_registry;
    GError* error = nullptr;
    m_registry = e_source_registry_new_sync(nullptr, &error);
    if (!m_registry) m_error = "the registry did not answer: " + message_of(error);
    return m_registry;
}

// Works in four steps: describe the source, commit it, wait until it is listed, then connect. The
// client returned is a new reference that the caller must release.
ECalClient* CalendarStoreSession::add_local_calendar(const std::string& name, bool enabled, std::string& error) {
    ESourceRegistry* sources = registry();
    if (!sources) {
        error = m_error;
        return nullptr;
    }
    GError* failure = nullptr;
    ESource* source = e_source_new(nullptr, nullptr, &failure);
    if (!source) {
        error = message_of(failure);
        return nullptr;
    }
    // The parent files the source under the local calendars, and the backend name in its calendar
    // extension tells the factory which backend serves it. Both must be set before the commit,
    // which sends the description to the registry.
    e_source_set_parent(source, "local-stub");
    e_source_set_display_name(source, name.c_str());
    e_source_backend_set_backend_name(
        static_cast<ESourceBackend*>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR)), "local");
    if (!e_source_registry_commit_source_sync(sources, source, nullptr, &failure)) {
        error = "commit: " + message_of(failure);
        g_object_unref(source);
        return nullptr;
    }
    // Our registry client lists the calendar once its source-added signal has arrived.
    ESource* registered = nullptr;
    wait_until(
        [&] { return (registered = e_source_registry_ref_source(sources, e_source_get_uid(source))) != nullptr; });
    // The description used for the commit is done with. From here on `registered` is the registry
    // client's own object, held by a reference that each later return path drops.
    g_object_unref(source);
    if (!registered) {
        error = "the registry does not list the new calendar";
        return nullptr;
    }
    // The factory keeps a registry client of its own, which hears of the new calendar over the
    // bus a moment after ours does; until then it answers "No such source". Ask again until it
    // opens the calendar or the wait runs out.
    EClient* client = nullptr;
    // Keeps the text of the latest failed attempt, since `message_of` frees the error itself.
    std::string last_error;
    wait_until([&] {
        client = e_cal_client_connect_sync(registered, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1),
                                           nullptr, &failure);
        if (!client) last_error = message_of(failure);
        // `message_of` has freed the error, and GLib expects a null error pointer at the start of
        // the next attempt.
        failure = nullptr;
        return client != nullptr;
    });
    if (!client) {
        error = "connect: " + last_error;
        g_object_unref(registered);
        return nullptr;
    }
    // The calendar is switched off after it has been opened, so the caller still gets a connected
    // client for a disabled source.
    if (!enabled) {
        e_source_set_enabled(registered, FALSE);
        if (!e_source_write_sync(registered, nullptr, &failure)) error = "disable: " + message_of(failure);
        // The registry's own copy follows the change on its thread.
        wait_until([&] {
            // Each pass looks the source up afresh and drops that reference again, so polling
            // leaks nothing.
            ESource* listed = e_source_registry_ref_source(sources, e_source_get_uid(registered));
            const bool off = listed && !e_source_get_enabled(listed);
            if (listed) g_object_unref(listed);
            return off;
        });
    }
    g_object_unref(registered);
    return E_CAL_CLIENT(client);
}

// Tries to connect once, without the retries of `add_local_calendar`, so the factory must already
// know the source. The caller owns the client returned.
ECalClient* CalendarStoreSession::open_calendar(const std::string& uid, std::string& error) {
    ESourceRegistry* sources = registry();
    if (!sources) {
        error = m_error;
        return nullptr;
    }
    ESource* source = e_source_registry_ref_source(sources, uid.c_str());
    if (!source) {
        error = "the registry does not list " + uid;
        return nullptr;
    }
    GError* failure = nullptr;
    EClient* client =
        e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1), nullptr, &failure);
    g_object_unref(source);
    if (!client) error = "connect: " + message_of(failure);
    return client ? E_CAL_CLIENT(client) : nullptr;
}

std::string CalendarStoreSession::set_enabled(const std::string& uid, bool enabled) {
    ESourceRegistry* sources = registry();
    if (!sources) return m_error;
    ESource* source = e_source_registry_ref_source(sources, uid.c_str());
    if (!source) return "the registry does not list " + uid;
    // This changes the local object alone; the write below sends it to the registry.
    e_source_set_enabled(source, enabled);
    GError* failure = nullptr;
    std::string error;
    if (!e_source_write_sync(source, nullptr, &failure)) error = "write: " + message_of(failure);
    g_object_unref(source);
    if (!error.empty()) return error;
    // The registry's own copy follows the change on its thread.
    const bool followed = wait_until([&] {
        ESource* listed = e_source_registry_ref_source(sources, uid.c_str());
        // A `gboolean` is an int, so it is converted to `bool` before the comparison.
        const bool same = listed && static_cast<bool>(e_source_get_enabled(listed)) == enabled;
        if (listed) g_object_unref(listed);
        return same;
    });
    return followed ? std::string() : "the registry did not follow the change of " + uid;
}

std::string CalendarStoreSession::stop_store() {
    // The client goes before the daemons it talks to. With the pointer null, a later `registry()`
    // call makes a new client instead of returning a released one.
    if (m_registry) g_object_unref(m_registry);
    m_registry = nullptr;
    stop_process(m_factory_pid);
    stop_process(m_registry_pid);
    GError* failure = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
    if (!bus) return message_of(failure);
    // The bus names decide, not the pids: a name is released when its owner's connection closes,
    // and until then clients would still be directed to the old owner.
    const bool gone = wait_until([&] {
        return !name_has_owner(bus, "org.gnome.evolution.dataserver.Sources5") &&
               !name_has_owner(bus, "org.gnome.evolution.dataserver.Calendar8");
    });
    g_object_unref(bus);
    return gone ? std::string() : "the store still owns its names on the bus";
}

std::string CalendarStoreSession::add_event(ECalClient* calendar, const std::string& vevent) {
    ICalComponent* component = i_cal_component_new_from_string(vevent.c_str());
    if (!component) return "not an event: " + vevent;
    GError* failure = nullptr;
    gchar* uid = nullptr;
    const bool added =
        e_cal_client_create_object_sync(calendar, component, E_CAL_OPERATION_FLAG_NONE, &uid, nullptr, &failure);
    g_object_unref(component);
    // The store returns the new event's uid as an allocated string, which is freed unused.
    g_free(uid);
    return added ? std::string() : "create: " + message_of(failure);
}

std::string CalendarStoreSession::add_events(ECalClient* calendar, const std::vector<std::string>& vevents) {
    GSList* components = nullptr;
    for (const auto& vevent : vevents) {
        ICalComponent* component = i_cal_component_new_from_string(vevent.c_str());
        if (!component) {
            // All texts are parsed before any is sent, so one bad text means nothing is added and
            // the components parsed so far are released.
            g_slist_free_full(components, g_object_unref);
            return "not an event: " + vevent;
        }
        // Prepending is cheap but reverses the order: events A, B, C are handed to the store as C,
        // B, A.
        components = g_slist_prepend(components, component);
    }
    GError* failure = nullptr;
    GSList* uids = nullptr;
    const bool added =
        e_cal_client_create_objects_sync(calendar, components, E_CAL_OPERATION_FLAG_NONE, &uids, nullptr, &failure);
    g_slist_free_full(components, g_object_unref);
    g_slist_free_full(uids, g_free);
    return added ? std::string() : "create: " + message_of(failure);
}

std::string CalendarStoreSession::add_zone(ECalClient* calendar, const char* tzid) {
    ICalTimezone* builtin = i_cal_timezone_get_builtin_timezone(tzid);
    if (!builtin) return std::string("no built-in zone ") + tzid;
    // The library's copy names itself with a prefix of its own; online calendars send the plain
    // name, as the events here do.
    ICalComponent* original = i_cal_timezone_get_component(builtin);
    // The built-in zone is shared within the library, so the rename is made on a clone.
    ICalComponent* definition = i_cal_component_clone(original);
    g_object_unref(original);
    ICalProperty* id = i_cal_component_get_first_property(definition, I_CAL_TZID_PROPERTY);
    i_cal_property_set_tzid(id, tzid);
    g_object_unref(id);
    ICalTimezone* zone = i_cal_timezone_new();
    i_cal_timezone_set_component(zone, definition);
    GError* failure = nullptr;
    const bool added = e_cal_client_add_timezone_sync(calendar, zone, nullptr, &failure);
    g_object_unref(zone);
    g_object_unref(definition);
    return added ? std::string() : "add zone: " + message_of(failure);
}

CalendarStoreSession::~CalendarStoreSession() {
    // Reverse order of the start: client, factory, registry. `m_bus` is a member and is destroyed
    // after this body, so the bus is still there while they stop.
    if (m_registry) g_object_unref(m_registry);
    // The factory's per-calendar processes leave with the bus (m_bus, after these).
    stop_process(m_factory_pid);
    stop_process(m_registry_pid);
}

}  // namespace quorla::testing
