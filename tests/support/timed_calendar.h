#pragma once
// A calendar source that notes the processor time of each reading, on the thread that reads
// (the detector's calendar loop, or the test's own), and the pass budget it is held to.

#include <time.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/calendar_source.h"

namespace quorla::testing {

// Processor time one calendar pass may take: 25 ms. A sanitizer build's passes are given ten
// times that, as the program gives them, since they do the same work that many times slower.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr double kCalendarPassBudgetMs = 250;
#else
inline constexpr double kCalendarPassBudgetMs = 25;
#endif

inline double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

class TimedCalendar final : public platform::CalendarSource {
public:
    explicit TimedCalendar(std::shared_ptr<platform::CalendarSource> inner) : m_inner(std::move(inner)) {}

    platform::CalendarAccess access() const override { return m_inner->access(); }
    bool request_access() override { return m_inner->request_access(); }
    bool has_more() const override { return m_inner->has_more(); }
    bool listed_in_part() const override { return m_inner->listed_in_part(); }
    std::vector<platform::CalendarEvent> events_between(double from, double to) const override {
        const double began = thread_cpu_ms();
        auto events = m_inner->events_between(from, to);
        const double spent = thread_cpu_ms() - began;
        std::lock_guard lock(m_mutex);
        m_spent.push_back(spent);
        return events;
    }

    // The processor time of every reading so far, in order.
    std::vector<double> spent_ms() const {
        std::lock_guard lock(m_mutex);
        return m_spent;
    }
    double costliest_ms() const {
        const auto spent = spent_ms();
        return spent.empty() ? 0 : *std::max_element(spent.begin(), spent.end());
    }

private:
    std::shared_ptr<platform::CalendarSource> m_inner;
    mutable std::mutex m_mutex;
    mutable std::vector<double> m_spent;
};

}  // namespace quorla::testing
