#pragma once
// A desktop calendar store of the test process's own: a session bus daemon on a socket in a
// private folder, with the store's source registry and calendar factory started on it, their
// configuration, data and cache kept under private XDG folders. The process's environment points
// at it, so the store's client library in the test reaches it.
//
// Started once per process (GIO keeps its session bus connection for the life of the process)
// and stopped when the process ends. `with_store` false starts the bus alone: the store is then
// only started when someone asks the bus for it.

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/private_bus.h"
#include <sys/types.h>

namespace quorla::testing {

class CalendarStoreSession {
public:
    // What the store finds in its folders when it starts: `seed` is given the session's folder
    // (configuration in "config", data in "data", as the XDG folders) before the store starts.
    using Seed = std::function<void(const std::filesystem::path&)>;

    // The process's session, started on the first call; later calls ignore their arguments.
    static CalendarStoreSession& shared(bool with_store = true, const Seed& seed = {});

    // Empty when the session runs; otherwise why it could not start.
    const std::string& error() const { return m_error; }
    const std::filesystem::path& dir() const { return m_bus.dir(); }
    // The store's registry (started on first use); null with error() set when it cannot answer.
    ESourceRegistry* registry();

    // A new local calendar made through the registry, opened for events. `enabled` false makes
    // it a calendar the user switched off. Null with the reason in `error` on failure.
    ECalClient* add_local_calendar(const std::string& name, bool enabled, std::string& error);
    // Adds one VEVENT, given as iCalendar text, to the calendar. Empty on success.
    static std::string add_event(ECalClient* calendar, const std::string& vevent);
    // Adds many VEVENTs at once. Empty on success.
    static std::string add_events(ECalClient* calendar, const std::vector<std::string>& vevents);
    // Stores a zone's definition in the calendar, as calendar applications do before adding an
    // event written in that zone. Empty on success.
    static std::string add_zone(ECalClient* calendar, const char* tzid);

    // Opens the calendar of the source `uid` (a built-in one like "system-calendar" included).
    // Null with the reason in `error` on failure.
    ECalClient* open_calendar(const std::string& uid, std::string& error);
    // Switches the source `uid` on or off through the registry, as the calendar application
    // does. Empty on success.
    std::string set_enabled(const std::string& uid, bool enabled);
    // Stops the store's registry and factory; the bus stays. Empty once neither owns its name.
    std::string stop_store();

    ~CalendarStoreSession();
    CalendarStoreSession(const CalendarStoreSession&) = delete;
    CalendarStoreSession& operator=(const CalendarStoreSession&) = delete;

private:
    CalendarStoreSession(bool with_store, const Seed& seed);
    pid_t spawn(const std::string& program);

    PrivateBus m_bus{"calendar-store"};
    pid_t m_registry_pid = -1;
    pid_t m_factory_pid = -1;
    ESourceRegistry* m_registry = nullptr;
    std::string m_error;
};

}  // namespace quorla::testing
