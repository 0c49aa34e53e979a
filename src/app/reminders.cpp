/*
 * Turns due action items into desktop notifications, repeating at a fixed interval. Each pass
 * reads the reminder timing afresh, asks the repository for items up to a cut-off date, and shows
 * those not yet remembered for the current day. The loop keeps one ReminderPass for its whole
 * life, because the memory of what was shown lives only in that object and a new one would remind
 * again.
 */
#include "app/reminders.h"

#include <thread>

#include "app/app.h"
#include "core/guarded.h"
#include "core/log.h"
#include "core/time.h"
#include "data/repository.h"

namespace quorla::app::notifications {

namespace {

constexpr std::chrono::seconds kOneDay{86'400};
constexpr std::chrono::seconds kOneHour{3'600};

// How far ahead items count as due; nullopt when reminders are off.
std::optional<std::chrono::seconds> lead_time(const std::optional<std::string>& timing) {
    // With no stored timing the lead is zero, so reminders stay on and the cut-off is today's
    // date.
    if (!timing) return std::chrono::seconds{0};
    if (*timing == "disabled") return std::nullopt;
    if (*timing == "one_day_before") return kOneDay;
    if (*timing == "one_hour_before") return kOneHour;
    return std::chrono::seconds{0};
}

}  // namespace

platform::Notification reminder_for(const data::ActionItem& item, std::string_view today) {
    // The item must have a due date, since value() throws without one; run skips such items before
    // calling.
    const std::string& due = item.due_date.value();
    platform::Notification notification;
    // Byte order on "YYYY-MM-DD" texts is date order.
    notification.title = (std::string_view(due) < today ? "Overdue: " : "Due soon: ") + item.title;
    std::string due_text = "Due: " + due;
    if (item.assigned_to && !item.assigned_to->empty())
        notification.body = "Assigned to " + *item.assigned_to + " — " + due_text;
    else notification.body = std::move(due_text);
    return notification;
}

std::size_t ReminderPass::KeyHash::operator()(const std::pair<std::string, std::string>& key) const noexcept {
    std::hash<std::string> hash;
    // The factor keeps the halves from cancelling: with a plain XOR, two equal strings would hash
    // to 0 and swapped pairs would collide.
    return hash(key.first) ^ (hash(key.second) * 31);
}

ReminderPass::ReminderPass(platform::Notifier& notifier, WallClock now) : m_notifier(notifier), m_now(std::move(now)) {}

int ReminderPass::run(AppState* state) {
    if (!state || !state->repository) return 0;
    auto settings = state->repository->get_settings();
    if (!settings) return 0;
    auto lead = lead_time(settings->reminder_timing);
    if (!lead) return 0;

    auto now = m_now();
    // The lead is added before the time is cut to a date, so a one-hour lead at 22:30 still gives
    // today, while at 23:30 it reaches 00:30 and gives tomorrow.
    auto due_items = state->repository->get_due_action_items(local_date(now + *lead));
    if (!due_items) return 0;

    std::string today = local_date(now);
    int shown = 0;
    std::size_t failed = 0;
    std::string first_error;
    for (const auto& item : *due_items) {
        if (!item.due_date) continue;
        // m_day starts empty, so the first dated item also enters here; today is fixed for the
        // pass, so the set is cleared at most once in it.
        if (today != m_day) {
            // A new local day starts with nothing reminded.
            m_reminded.clear();
            m_day = today;
        }
        // The due date is part of the key, so an item moved to another due date can be shown again
        // on the same day.
        auto key = std::make_pair(item.id, *item.due_date);
        if (m_reminded.contains(key)) continue;
        if (auto sent = m_notifier.show(reminder_for(item, today)); !sent) {
            // Not remembered, so the next pass tries again; said once for the pass.
            if (failed++ == 0) first_error = sent.error();
            continue;
        }
        m_reminded.insert(std::move(key));
        ++shown;
    }
    if (failed == 1) log::error("Failed to send notification: " + first_error);
    if (failed > 1) log::error("Failed to send " + std::to_string(failed) + " notifications: " + first_error);
    if (shown > 0) log::info("Sent " + std::to_string(shown) + " due-date notifications");
    return shown;
}

void start_notification_loop(App& app, platform::Notifier& notifier, ReminderTiming timing) {
    auto sleep = timing.sleep ? timing.sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    ReminderPass pass(notifier, timing.now);
    for (;;) {
        // Sleeping comes first, and the state is fetched anew after it; while that is still null,
        // the pass shows nothing and the loop goes on.
        sleep(timing.interval);
        // The next pass starts afresh; one bad pass must not end the thread.
        run_guarded("Reminder pass", [&] { pass.run(app.try_state()); });
    }
}

}  // namespace quorla::app::notifications
