#pragma once
// Due-date reminders: a loop on a thread of its own that, every interval, reads the reminder
// timing and the due action items from the meeting store and shows one notification per item
// and due date per local day.
//
// Threading: a ReminderPass belongs to the one thread that runs it; the store serializes its
// own calls and the notifier may be called from any thread.

#include <chrono>
#include <functional>
#include <string>
#include <unordered_set>

#include "platform/notifier.h"

namespace quorla::data {
struct ActionItem;
}

namespace quorla::app {

class App;
struct AppState;

namespace notifications {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct ReminderTiming {
    std::chrono::milliseconds interval{900'000};
    WallClock now = [] { return std::chrono::system_clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep;  // default: the thread sleeps
};

// The notification for one due item, given today's local date.
platform::Notification reminder_for(const data::ActionItem& item, std::string_view today);

// One reminder pass at a time, remembering what it showed on the current local day.
class ReminderPass {
public:
    ReminderPass(platform::Notifier& notifier, WallClock now);

    // Reads the settings and due items from `state` (skipped when null or unreadable) and shows
    // what is due and not yet shown today. Returns how many notifications it showed.
    int run(AppState* state);

private:
    struct KeyHash {
        std::size_t operator()(const std::pair<std::string, std::string>& key) const noexcept;
    };

    platform::Notifier& m_notifier;
    WallClock m_now;
    // (item id, due date) of the reminders shown on m_day.
    std::unordered_set<std::pair<std::string, std::string>, KeyHash> m_reminded;
    std::string m_day;
};

// Runs passes forever, the first one interval after the call. Never returns.
[[noreturn]] void start_notification_loop(App& app, platform::Notifier& notifier, ReminderTiming timing = {});

}  // namespace notifications
}  // namespace quorla::app
