#include "detection/meeting_detector.h"

#include <algorithm>
#include <cmath>
#include <ctime>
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
constexpr auto kAnnouncedMemory = std::chrono::seconds(3600);
constexpr auto kEndAfter = std::chrono::seconds(15);
constexpr double kLookAheadSecs = 120;
// An occurrence is announced from 90 s before its start to 30 minutes after it: a series is
// announced again only once none of its occurrences has been due for that span.
constexpr auto kSeriesLeadTime = std::chrono::seconds(1890);
// The wait before the next calendar pass while the last one left calendars read in part.
constexpr auto kReadOnPeriod = std::chrono::milliseconds(1000);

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
    std::erase_if(dismissals.at, [&](const auto& entry) { return whole_seconds(entry.second, now) >= kCooldown; });
    return dismissals.at.contains(key);
}

std::vector<std::string> update_presence(NameSet& present, MissingSince& missing_since, NameSet current,
                                         platform::MonotonicInstant now) {
    for (const auto& name : present) {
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
    g_calendar = source ? std::move(source) : std::make_shared<NoCalendars>();
}

MeetingDetector::MeetingDetector(DetectionSeams seams)
    : m_seams(std::move(seams)), m_clock(m_seams.clock ? m_seams.clock : platform::steady_clock()) {}

MeetingDetector::~MeetingDetector() = default;

std::shared_ptr<MeetingDetector> MeetingDetector::create(DetectionSeams seams) {
    return std::shared_ptr<MeetingDetector>(new MeetingDetector(std::move(seams)));
}

NameSet MeetingDetector::scan(const NameSet& previous) const {
    if (!m_seams.windows || !m_seams.audio) return {};
    return active_meetings(previous, *m_seams.windows, *m_seams.audio);
}

void MeetingDetector::start(DetectorContext context) {
    if (m_started.exchange(true)) return;
    {
        std::lock_guard lock(m_prompt_mutex);
        m_wall_now = context.wall_now;
    }
    m_running.store(true);
    {
        std::lock_guard lock(m_wake_mutex);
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
        m_running.store(false);
    }
    m_wake.notify_all();
}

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
            const bool enabled = !settings || settings->detect_meetings;
            if (!enabled) {
                present.clear();
                missing_since.clear();
                std::lock_guard lock(m_active_mutex);
                m_active.clear();
            } else {
                NameSet current = scan(present);
                for (const auto& name : current) {
                    if (present.contains(name)) continue;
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

namespace {

struct Announced {
    platform::MonotonicInstant at;
    std::optional<std::string> series;
    std::optional<std::string> occurrence;
};

// The day of the local calendar at `wall` (seconds since 1970), in the zone in force now.
std::string local_day(double wall) {
    tzset();
    const auto t = static_cast<std::time_t>(std::floor(wall));
    std::tm tm{};
    localtime_r(&t, &tm);
    return std::to_string(tm.tm_year + 1900) + "-" + std::to_string(tm.tm_yday);
}

// Whether `meeting` should come before `other` as the one prompt of a pass: the next to start
// first, then the one that started last.
bool sooner(const calendar::UpcomingMeeting& meeting, const calendar::UpcomingMeeting& other) {
    const bool upcoming = meeting.starts_in_secs >= 0;
    if (upcoming != (other.starts_in_secs >= 0)) return upcoming;
    return upcoming ? meeting.starts_in_secs < other.starts_in_secs : meeting.starts_in_secs > other.starts_in_secs;
}

// Whether a meeting is in its span for a prompt: from 90 s before its start to 30 minutes after
// it, not yet over, with a link to join.
bool is_due(const calendar::UpcomingMeeting& meeting) {
    return meeting.ends_in_secs > 0 && meeting.join_url && meeting.starts_in_secs >= -1800 &&
           meeting.starts_in_secs <= 90;
}

}  // namespace

double MeetingDetector::wall_seconds(const DetectorContext& context) {
    return context.wall_now ? context.wall_now() : system_seconds();
}

std::optional<calendar::UpcomingMeeting> MeetingDetector::scheduled_prompt() {
    std::optional<calendar::UpcomingMeeting> prompt;
    std::function<double()> wall_now;
    {
        std::lock_guard lock(m_prompt_mutex);
        prompt = m_prompt;
        wall_now = m_wall_now;
    }
    if (!prompt) return std::nullopt;
    auto meeting = calendar::as_of(std::move(*prompt), wall_now ? wall_now() : system_seconds());
    if (!is_due(meeting)) return std::nullopt;
    if (is_in_cooldown(*m_dismissals, "calendar:" + meeting.id, m_clock->monotonic_now())) return std::nullopt;
    return meeting;
}

void MeetingDetector::set_prompt(std::optional<calendar::UpcomingMeeting> prompt) {
    std::lock_guard lock(m_prompt_mutex);
    m_prompt = std::move(prompt);
}

void MeetingDetector::forget_moved_prompt(const calendar::UpcomingMeeting& moved) {
    std::lock_guard lock(m_prompt_mutex);
    if (m_prompt && m_prompt->occurrence == moved.occurrence && m_prompt->id != moved.id) m_prompt.reset();
}

void MeetingDetector::calendar_loop(DetectorContext context) {
    std::unordered_map<std::string, Announced> announced;
    // The series announced, each with the last pass that saw one of its occurrences due: a series
    // stays quiet until it has been seen due for none of its lead time.
    std::unordered_map<std::string, platform::MonotonicInstant> series_seen;
    // The day each series was last announced: a prompt left unanswered is not repeated by other
    // occurrences of its series that day.
    std::unordered_map<std::string, std::string> series_day;
    // The day a series repeating faster than the look-ahead was last announced.
    std::optional<std::string> crowded_day;
    while (m_running.load()) {
        run_guarded("Calendar detection pass", [&] {
            auto settings = read_settings(context);
            const auto source = m_seams.calendar;
            const bool enabled = source && settings && settings->use_calendar &&
                                 source->access() == platform::CalendarAccess::Authorized;
            if (!enabled) {
                announced.clear();
                series_seen.clear();
                series_day.clear();
                crowded_day.reset();
                set_prompt(std::nullopt);
            } else {
                const double wall = wall_seconds(context);
                const auto meetings = calendar::upcoming_meetings(*source, kLookAheadSecs, wall);
                const auto now = m_clock->monotonic_now();
                const std::string today = local_day(wall);
                std::erase_if(announced,
                              [&](const auto& entry) { return whole_seconds(entry.second.at, now) >= kAnnouncedMemory; });
                std::erase_if(series_seen,
                              [&](const auto& entry) { return whole_seconds(entry.second, now) >= kSeriesLeadTime; });
                for (const auto& meeting : meetings) {
                    if (!meeting.series || !is_due(meeting)) continue;
                    if (auto it = series_seen.find(*meeting.series); it != series_seen.end()) it->second = now;
                }
                // A series with several occurrences in the look-ahead repeats faster than anyone
                // joins meetings; it yields to every other meeting that is due.
                std::unordered_map<std::string, int> occurrences;
                for (const auto& meeting : meetings) {
                    if (meeting.series) ++occurrences[*meeting.series];
                }
                auto crowded = [&](const calendar::UpcomingMeeting& meeting) {
                    return meeting.series && occurrences[*meeting.series] > 1;
                };
                // The series still repeating since they were announced, and the series dismissed.
                auto series_held = [&](const std::string& series) {
                    if (series_seen.contains(series)) return true;
                    if (auto it = series_day.find(series); it != series_day.end() && it->second == today) return true;
                    for (const auto& [id, entry] : announced) {
                        if (entry.series == series && is_in_cooldown(*m_dismissals, "calendar:" + id, now)) return true;
                    }
                    return false;
                };
                // An occurrence announced before at another start was moved: like a single meeting
                // moved, it is a meeting to announce again, whatever holds its series.
                std::unordered_map<std::string, std::vector<std::string>> announced_as;  // occurrence -> ids
                for (const auto& [id, entry] : announced) {
                    if (entry.occurrence) announced_as[*entry.occurrence].push_back(id);
                }
                auto moved = [&](const calendar::UpcomingMeeting& meeting) {
                    if (!meeting.occurrence) return false;
                    auto it = announced_as.find(*meeting.occurrence);
                    if (it == announced_as.end()) return false;
                    return std::any_of(it->second.begin(), it->second.end(),
                                       [&](const std::string& id) { return id != meeting.id; });
                };
                bool other_due = false;
                const calendar::UpcomingMeeting* best = nullptr;
                const calendar::UpcomingMeeting* best_crowded = nullptr;
                for (const auto& meeting : meetings) {
                    const bool was_moved = moved(meeting);
                    if (was_moved) forget_moved_prompt(meeting);
                    if (!is_due(meeting)) continue;
                    const bool is_crowded = crowded(meeting) && !was_moved;
                    if (!is_crowded) other_due = true;
                    if (announced.contains(meeting.id)) continue;
                    if (is_in_cooldown(*m_dismissals, "calendar:" + meeting.id, now)) continue;
                    if (meeting.series && !was_moved && series_held(*meeting.series)) continue;
                    auto& slot = is_crowded ? best_crowded : best;
                    if (!slot || sooner(meeting, *slot)) slot = &meeting;
                }
                // One prompt per pass: the meeting about to start, so that the interface shows
                // it and raises its window once; the others wait for later passes. Series that
                // repeat faster than the look-ahead share one prompt a day.
                const calendar::UpcomingMeeting* chosen =
                    best ? best : other_due || crowded_day == today ? nullptr : best_crowded;
                // Its times as they are when it is sent, however long reading the calendars took.
                std::optional<calendar::UpcomingMeeting> sent;
                if (chosen) sent = calendar::as_of(*chosen, wall_seconds(context));
                if (sent && is_due(*sent)) {
                    const auto at = m_clock->monotonic_now();
                    announced[sent->id] = Announced{at, sent->series, sent->occurrence};
                    if (sent->series) {
                        series_seen[*sent->series] = at;
                        series_day[*sent->series] = today;
                    }
                    if (chosen == best_crowded) crowded_day = today;
                    // The interface asks for it when it starts, should the event come before it
                    // listens.
                    set_prompt(sent);
                    emit(context, events::kMeetingScheduled, sent->to_json());
                }
            }
        });
        ++m_calendar_passes;
        // Calendars read in part (each pass is bounded) are read on by passes soon after.
        const auto source = m_seams.calendar;
        const bool more = source && source->has_more();
        if (!wait(more ? std::min(context.calendar_period, kReadOnPeriod) : context.calendar_period)) break;
    }
    std::lock_guard lock(m_wake_mutex);
    --m_loops;
    m_wake.notify_all();
}

}  // namespace quorla::detection
