/*
 * Runs two background loops: one tells from windows and sound which meetings are on, the other
 * looks for calendar meetings about to start, and both emit events. start launches them, stop
 * wakes and ends them, and join waits until both have left. The first loop keeps its presence
 * state to itself and publishes a copy for current_meetings, while the calendar rules are used by
 * several threads under the prompt lock. Dismissals are timed on the monotonic clock, calendar
 * events on the wall clock.
 */
#include "detection/meeting_detector.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "core/guarded.h"
#include "core/log.h"
#include "data/repository.h"
#include "detection/calendar.h"
#include "platform/events.h"

namespace quorla::detection {

namespace {

constexpr auto kCooldown = std::chrono::seconds(1800);
constexpr auto kEndAfter = std::chrono::seconds(15);
constexpr double kLookAheadSecs = 120;
// The wait before the next calendar pass while the last one left calendars read in part.
constexpr auto kReadOnPeriod = std::chrono::milliseconds(1000);

// Truncates, so a limit is met only after full seconds: 14.9 s counts as 14 and is still below
// kEndAfter.
std::chrono::seconds whole_seconds(platform::MonotonicInstant from, platform::MonotonicInstant to) {
    return std::chrono::duration_cast<std::chrono::seconds>(to - from);
}

Json app_payload(const std::string& name) {
    Json payload = Json::object();
    payload["appName"] = name;
    return payload;
}

Result<data::UserSettings> read_settings(const DetectorContext& context) {
    if (!context.repository) return fail("no store");
    return context.repository->get_settings();
}

void emit(const DetectorContext& context, const events::Event& event, const Json& payload) {
    if (context.events) context.events->emit(event, payload);
}

}  // namespace

bool is_in_cooldown(Dismissals& dismissals, const std::string& key, platform::MonotonicInstant now) {
    std::lock_guard lock(dismissals.mutex);
    // Expired entries of every key go here, which keeps old names from piling up, and whatever
    // remains is in cooldown. At exactly 1800 s an entry has expired.
    std::erase_if(dismissals.at, [&](const auto& entry) { return whole_seconds(entry.second, now) >= kCooldown; });
    return dismissals.at.contains(key);
}

std::vector<std::string> update_presence(NameSet& present, MissingSince& missing_since, NameSet current,
                                         platform::MonotonicInstant now) {
    for (const auto& name : present) {
        // try_emplace keeps the first time a name was missed. Missing from 100 s on, it is still
        // present at 110 s and ends at the first pass from 115 s on; if it is seen again before
        // that, its entry is erased and the count starts over.
        if (!current.contains(name)) missing_since.try_emplace(name, now);
    }
    for (const auto& name : current) missing_since.erase(name);
    std::vector<std::string> ended;
    for (auto it = missing_since.begin(); it != missing_since.end();) {
        if (whole_seconds(it->second, now) >= kEndAfter) {
            ended.push_back(it->first);
            it = missing_since.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& name : current) present.insert(name);
    for (const auto& name : ended) present.erase(name);
    return ended;
}

namespace {

class NoCalendars final : public platform::CalendarSource {
public:
    // No calendar exists, so access is neither granted nor refused.
    platform::CalendarAccess access() const override { return platform::CalendarAccess::NotDetermined; }
    bool request_access() override { return false; }
    std::vector<platform::CalendarEvent> events_between(double, double) const override { return {}; }
};

std::mutex g_calendar_mutex;
std::shared_ptr<platform::CalendarSource> g_calendar = std::make_shared<NoCalendars>();

double system_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::shared_ptr<platform::CalendarSource> calendar_source() {
    std::lock_guard lock(g_calendar_mutex);
    return g_calendar;
}

void use_calendar_source(std::shared_ptr<platform::CalendarSource> source) {
    std::lock_guard lock(g_calendar_mutex);
    // A null source becomes NoCalendars, so g_calendar is never null. A caller still holding the
    // old source keeps it alive.
    g_calendar = source ? std::move(source) : std::make_shared<NoCalendars>();
}

// The clock is taken from m_seams because `seams` has been moved from by then. The rules are
// handed the same dismissals that dismiss_for writes to.
MeetingDetector::MeetingDetector(DetectionSeams seams)
    : m_seams(std::move(seams)),
      m_clock(m_seams.clock ? m_seams.clock : platform::steady_clock()),
      m_rules(m_dismissals, m_clock) {}

MeetingDetector::~MeetingDetector() = default;

std::shared_ptr<MeetingDetector> MeetingDetector::create(DetectionSeams seams) {
    return std::shared_ptr<MeetingDetector>(new MeetingDetector(std::move(seams)));
}

NameSet MeetingDetector::scan(const NameSet& previous) const {
    if (!m_seams.windows || !m_seams.audio) return {};
    return active_meetings(previous, *m_seams.windows, *m_seams.audio);
}

void MeetingDetector::start(DetectorContext context) {
    // Only the first call has an effect: stop does not reset m_started, so a stopped detector
    // cannot be started again.
    if (m_started.exchange(true)) return;
    {
        std::lock_guard lock(m_prompt_mutex);
        m_wall_now = context.wall_now;
    }
    m_running.store(true);
    {
        std::lock_guard lock(m_wake_mutex);
        // Set before the threads exist, so that a join right after start waits for both loops.
        m_loops = 2;
    }
    // Each loop keeps the detector alive for as long as it runs; nobody joins them.
    auto self = shared_from_this();
    std::thread([self, context] { self->window_audio_loop(context); }).detach();
    std::thread([self, context] { self->calendar_loop(context); }).detach();
}

void MeetingDetector::stop() {
    {
        std::lock_guard lock(m_wake_mutex);
        // Changed under the lock: otherwise a loop could test the flag, miss the notification and
        // sleep out its whole period.
        m_running.store(false);
    }
    m_wake.notify_all();
}

// Must not be called on a loop's own thread, which would then wait for itself to be counted out.
void MeetingDetector::join() {
    std::unique_lock lock(m_wake_mutex);
    m_wake.wait(lock, [this] { return m_loops == 0; });
}

bool MeetingDetector::wait(std::chrono::milliseconds period) {
    std::unique_lock lock(m_wake_mutex);
    return !m_wake.wait_for(lock, period, [this] { return !m_running.load(); });
}

void MeetingDetector::dismiss_for(const std::string& key) {
    const auto now = m_clock->monotonic_now();
    std::lock_guard lock(m_dismissals->mutex);
    m_dismissals->at[key] = now;
}

std::vector<std::string> MeetingDetector::current_meetings() {
    NameSet active;
    {
        std::lock_guard lock(m_active_mutex);
        active = m_active;
    }
    // The last pass's names are joined with a fresh scan: a meeting begun since is found, and one
    // missing for less than kEndAfter still counts.
    NameSet all = active;
    for (auto& name : scan(active)) all.insert(std::move(name));
    std::vector<std::string> names;
    for (const auto& name : all) {
        if (!is_in_cooldown(*m_dismissals, name, m_clock->monotonic_now())) names.push_back(name);
    }
    return names;
}

void MeetingDetector::window_audio_loop(DetectorContext context) {
    NameSet present;
    MissingSince missing_since;
    while (m_running.load()) {
        // A pass that throws is logged; the next pass starts on time.
        run_guarded("Meeting detection pass", [&] {
            auto settings = read_settings(context);
            // Settings that cannot be read leave this detection on, whereas the calendar loop
            // stays off without them.
            const bool enabled = !settings || settings->detect_meetings;
            if (!enabled) {
                // Switching detection off forgets the meetings without sending ended events.
                present.clear();
                missing_since.clear();
                std::lock_guard lock(m_active_mutex);
                m_active.clear();
            } else {
                NameSet current = scan(present);
                for (const auto& name : current) {
                    if (present.contains(name)) continue;
                    // A dismissed name is not announced, yet update_presence still adds it to
                    // `present`. It therefore stays quiet when the cooldown runs out during the
                    // same meeting.
                    if (is_in_cooldown(*m_dismissals, name, m_clock->monotonic_now())) continue;
                    log::info("Meeting detected", {{"app", name}});
                    emit(context, events::kMeetingDetected, app_payload(name));
                }
                auto ended = update_presence(present, missing_since, std::move(current), m_clock->monotonic_now());
                {
                    std::lock_guard lock(m_active_mutex);
                    m_active = present;
                }
                for (const auto& name : ended) {
                    log::info("Meeting ended", {{"app", name}});
                    emit(context, events::kMeetingEnded, app_payload(name));
                }
            }
        });
        ++m_window_passes;
        if (!wait(context.scan_period)) break;
    }
    std::lock_guard lock(m_wake_mutex);
    --m_loops;
    m_wake.notify_all();
}

double MeetingDetector::wall_seconds(const DetectorContext& context) {
    return context.wall_now ? context.wall_now() : system_seconds();
}

std::optional<ScheduledPrompt> MeetingDetector::scheduled_prompt() {
    std::lock_guard lock(m_prompt_mutex);
    return m_rules.kept(m_wall_now ? m_wall_now() : system_seconds());
}

void MeetingDetector::scheduled_prompt_shown(const std::string& id) {
    std::lock_guard lock(m_prompt_mutex);
    m_rules.shown(id);
}

void MeetingDetector::recording_started() {
    std::lock_guard lock(m_prompt_mutex);
    m_rules.recording_started();
}

void MeetingDetector::calendar_loop(DetectorContext context) {
    while (m_running.load()) {
        run_guarded("Calendar detection pass", [&] {
            auto settings = read_settings(context);
            const auto source = m_seams.calendar;
            const bool enabled = source && settings && settings->use_calendar &&
                                 source->access() == platform::CalendarAccess::Authorized;
            if (!enabled) {
                std::lock_guard lock(m_prompt_mutex);
                m_rules.calendar_off();
                // Leaves only this pass; the loop goes on to its wait and checks the settings
                // again afterwards.
                return;
            }
            // Listed outside the prompt lock, so a slow calendar does not hold up
            // scheduled_prompt. The clock is read again for the rules, as listing can take time.
            const auto listed = calendar::upcoming_meetings(*source, kLookAheadSecs, wall_seconds(context));
            const bool in_part = source->listed_in_part();
            std::optional<calendar::UpcomingMeeting> sent;
            {
                std::lock_guard lock(m_prompt_mutex);
                sent = m_rules.pass(listed, wall_seconds(context), in_part);
            }
            if (sent) emit(context, events::kMeetingScheduled, sent->to_json());
        });
        ++m_calendar_passes;
        // Calendars read in part (each pass is bounded) are read on by passes soon after.
        const auto source = m_seams.calendar;
        // With a period of 60 s, calendars left to read shorten the wait to 1 s; a period of 500
        // ms stays as it is, since the smaller one is taken.
        const bool more = source && source->has_more();
        if (!wait(more ? std::min(context.calendar_period, kReadOnPeriod) : context.calendar_period)) break;
    }
    std::lock_guard lock(m_wake_mutex);
    --m_loops;
    m_wake.notify_all();
}

}  // namespace quorla::detection
