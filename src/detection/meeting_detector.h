#pragma once
// Notices that the user is in, or about to join, an online meeting and tells the interface, which
// then offers a recording. Two loops, each on a thread of its own: the window/audio loop every
// 5 s (meeting applications in a call now) and the calendar loop every 30 s (calendar events
// with a video link about to start). A dismissed application or calendar event is not announced
// again for 30 minutes.
//
// The calendar loop reads the calendars and leaves what to announce to its prompt rules
// (detection/prompt_rules.h): one meeting a pass at most, a repeating series as one meeting. The
// last prompt sent is kept for the interface to ask for (`scheduled_prompt`) while it is due and
// not dismissed, since a page that starts listening after the event never saw it.
//
// Each calendar pass is bounded; while the calendars say a pass left part of them for later
// (a large calendar being read), the next pass comes after a second instead of 30.
//
// The loops reach the store, the sound and window seams, the calendars and the interface only
// through the context `start` is given, so they need nothing of the application shell. They
// wait on the running flag: clearing it (`stop`) ends both within one scan.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "detection/calendar.h"
#include "detection/prompt_rules.h"
#include "detection/window_scan.h"
#include "platform/calendar_source.h"
#include "platform/clock.h"
#include "platform/event_sink.h"

namespace quorla::data {
class Repository;
}

namespace quorla::detection {

// Dismissal key -> the monotonic instant of the dismissal.
struct Dismissals {
    std::mutex mutex;
    std::unordered_map<std::string, platform::MonotonicInstant> at;
};

// Missing-since map of the window/audio loop: name -> first pass it was no longer seen.
using MissingSince = std::unordered_map<std::string, platform::MonotonicInstant>;

// Whether `key` was dismissed less than 1,800 s ago; drops dismissals that have run out.
bool is_in_cooldown(Dismissals& dismissals, const std::string& key, platform::MonotonicInstant now);

// Moves the loop's presence state on by one pass and returns the names whose meeting ended.
std::vector<std::string> update_presence(NameSet& present, MissingSince& missing_since, NameSet current,
                                         platform::MonotonicInstant now);

// What the detector observes: windows, sound streams, calendars, and the monotonic clock that
// times presence and dismissals. A null seam observes nothing.
struct DetectionSeams {
    std::shared_ptr<const platform::WindowLister> windows;
    std::shared_ptr<const platform::AppAudioProbe> audio;
    std::shared_ptr<const platform::CalendarSource> calendar;
    std::shared_ptr<const platform::Clock> clock;  // the process's clock when null
};

// What the loops need of the application: the settings, the interface, the time of day.
struct DetectorContext {
    std::shared_ptr<data::Repository> repository;
    std::shared_ptr<platform::EventSink> events;
    // Seconds since 1970 with their fraction; the system clock when empty.
    std::function<double()> wall_now;
    std::chrono::milliseconds scan_period{5000};
    std::chrono::milliseconds calendar_period{30000};
};

// The calendars the detector and the calendar commands read: one per process, set by the
// program at start (a source without calendars until then).
std::shared_ptr<platform::CalendarSource> calendar_source();
void use_calendar_source(std::shared_ptr<platform::CalendarSource> source);

class MeetingDetector : public std::enable_shared_from_this<MeetingDetector> {
public:
    // Both flags false, no dismissals, no active applications; starts nothing.
    static std::shared_ptr<MeetingDetector> create(DetectionSeams seams = {});
    ~MeetingDetector();
    MeetingDetector(const MeetingDetector&) = delete;
    MeetingDetector& operator=(const MeetingDetector&) = delete;

    // Starts the two loops once; later calls do nothing.
    void start(DetectorContext context);
    // Clears the running flag and wakes both loops, which end after the pass in progress.
    void stop();
    // Waits until both loops have ended (tests; the application never waits for them).
    void join();

    void dismiss_for(const std::string& key);
    // The applications in a meeting now and not dismissed: the loop's latest set joined with a
    // fresh scan on the caller's thread.
    std::vector<std::string> current_meetings();

    // The calendar meeting announced last as the latest calendar pass listed it, its times told
    // as they are now (on the loops' time of day), while it is still due for a prompt and not
    // dismissed; nothing otherwise, and nothing once that pass no longer listed it.
    std::optional<ScheduledPrompt> scheduled_prompt();
    // A page drew the prompt for calendar meeting `id`.
    void scheduled_prompt_shown(const std::string& id);
    // A recording started: the prompt a page drew is answered.
    void recording_started();

    bool running() const { return m_running.load(); }
    // Passes each loop has completed (tests wait on them).
    std::uint64_t window_passes() const { return m_window_passes.load(); }
    std::uint64_t calendar_passes() const { return m_calendar_passes.load(); }
    bool started() const { return m_started.load(); }

private:
    explicit MeetingDetector(DetectionSeams seams);
    NameSet scan(const NameSet& previous) const;

    DetectionSeams m_seams;
    std::shared_ptr<const platform::Clock> m_clock;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_running{false};
    std::shared_ptr<Dismissals> m_dismissals = std::make_shared<Dismissals>();
    std::mutex m_active_mutex;
    NameSet m_active;
    // Wakes the loops' waits when the running flag is cleared.
    std::mutex m_wake_mutex;
    std::condition_variable m_wake;
    std::atomic<std::uint64_t> m_window_passes{0};
    std::atomic<std::uint64_t> m_calendar_passes{0};
    int m_loops = 0;  // loops still running, under m_wake_mutex
    std::mutex m_prompt_mutex;
    PromptRules m_rules;                 // under m_prompt_mutex
    std::function<double()> m_wall_now;  // the loops' time of day, under m_prompt_mutex

    static double wall_seconds(const DetectorContext& context);

    void window_audio_loop(DetectorContext context);
    void calendar_loop(DetectorContext context);
    // Waits up to `period`; false when the detector stopped meanwhile.
    bool wait(std::chrono::milliseconds period);
};

}  // namespace quorla::detection
