/*
 * Runs the microphone and the system audio of one recording around a shared channel and clock, and
 * turns their warnings into a description, a cause of silence or an error. A start builds the
 * clock and channel first, then opens the sources against them. The recording loop then calls
 * refresh_input repeatedly; it polls both sources and updates the sound server state that the
 * describing methods read. stop also serves a failed start and destruction, so it has to cope with
 * sources that were never opened.
 */
#include "capture/capture_manager.h"

#include <cstring>

#include "core/log.h"
#include "core/sentence.h"
#include "core/platform_words.h"
#include "platform/audio_host.h"

namespace quorla::capture {
namespace {

constexpr char kMicrophoneUnavailable[] = "Microphone unavailable";

// Automatic and Both pass this test and the next one, since each test rules out only the opposite
// single source.
bool uses_microphone(data::AudioSource source) { return source != data::AudioSource::SystemAudio; }
bool uses_system_audio(data::AudioSource source) { return source != data::AudioSource::Microphone; }

bool names_unreachable_server(const std::optional<std::string>& warning) {
    return warning && warning->find(platform::kSoundServerUnreachable) != std::string::npos;
}

// The system's reason after the words that say the sound server cannot be reached.
std::string server_reason(std::string_view warning) {
    // The warning must contain the phrase, and both callers check that first: without it find
    // gives npos and the cut would begin at a meaningless offset.
    return std::string(warning.substr(warning.find(platform::kSoundServerUnreachable) +
                                      std::strlen(platform::kSoundServerUnreachable)));
}

// A start that failed because no sound server answers says so, whichever source found it.
Error start_error(Error error) { return no_sound_server(error).value_or(std::move(error)); }

}  // namespace

std::optional<Error> no_sound_server(std::string_view error) {
    if (error.find(platform::kSoundServerUnreachable) == std::string_view::npos) return std::nullopt;
    // Text before the phrase is dropped; only the system's reason after it goes into the
    // parentheses.
    return Error(std::string(joined_text<"No sound server answers on ", platform_words::kThisComputer, " (">) +
                 server_reason(error) +
                 joined_text<"). Start ", platform_words::kSoundServers, ", then start the recording again.">);
}

Json to_json(const AudioDeviceInfo& info) {
    Json json = Json::object();
    json["deviceName"] = info.device_name;
    json["mode"] = info.mode;
    json["warning"] = info.warning;
    json["microphoneLost"] = info.microphone_lost;
    json["systemAudioLost"] = info.system_audio_lost;
    return json;
}

CaptureManager::CaptureManager(CapturePlatform platform)
    : m_platform(std::move(platform)),
      m_clock(std::make_shared<CaptureClock>(m_platform.clock, m_platform.streams_settle)) {}

CaptureManager::~CaptureManager() {
    // A destructor has no result to give, so the error can only be logged.
    if (auto stopped = stop(); !stopped) log::warn("Audio capture stopped with an error: " + stopped.error());
}

Result<CaptureStart> CaptureManager::start_capture(data::AudioSource source) {
    if (running()) return fail("Already recording");

    // A new clock also leaves behind the overflow mark of the previous capture, which is never
    // cleared on the clock itself.
    m_clock = std::make_shared<CaptureClock>(m_platform.clock, m_platform.streams_settle);
    m_source = source;
    m_start_warning.reset();
    m_microphone_missing_since.reset();
    m_server_gone = false;
    m_server_reason.clear();

    auto channel = make_capture_channel(kCaptureChannelCapacity);
    m_sender = channel.sender;
    m_receiver = channel.receiver;
    // Set before any source opens: stop() returns at once when not running, so abandon could
    // otherwise clean up nothing.
    m_running.store(true, std::memory_order_release);

    // A failed start leaves nothing running.
    auto abandon = [this](Error error) -> Result<CaptureStart> {
        if (auto stopped = stop(); !stopped) log::warn("Audio capture stopped with an error: " + stopped.error());
        return fail(std::move(error));
    };

    if (uses_microphone(source)) {
        auto input = ManagedInput::open(m_platform.microphone, *m_sender, m_clock);
        if (!input) {
            // Only Automatic survives this. m_input then stays empty for the whole recording, as
            // refresh_input never opens one, and m_start_warning keeps explaining why.
            if (source != data::AudioSource::Automatic) return abandon(start_error(input.error()));
            m_start_warning = "Microphone unavailable for this recording: " + input.error();
            log::warn(*m_start_warning);
        } else {
            m_input.emplace(std::move(*input));
            // Opening can succeed without a device; the missing name is what tells.
            if (!m_input->status().device_name) {
                if (source != data::AudioSource::Automatic)
                    return abandon(start_error(m_input->status().warning.value_or("No microphone available")));
                // An Automatic recording goes on with system audio while the input keeps looking.
                m_microphone_missing_since = m_clock->now();
            }
        }
    }

    if (uses_system_audio(source)) {
        m_system_audio.emplace(m_platform.system_audio);
        // Fatal for Automatic too: the fallback only goes from a missing microphone to system
        // audio. Abandoning also stops a microphone that was already opened.
        if (auto started = m_system_audio->start(*m_sender, m_clock); !started)
            return abandon(start_error(std::move(started).error()));
    }

    return CaptureStart{std::move(channel.receiver), device_info().device_name};
}

AudioDeviceInfo CaptureManager::device_info() const {
    std::string microphone = kMicrophoneUnavailable;
    // An Automatic recording without a device is therefore named "Microphone unavailable + System
    // Audio".
    if (m_input && m_input->status().device_name) microphone = *m_input->status().device_name;

    AudioDeviceInfo info;
    switch (m_source) {
        case data::AudioSource::SystemAudio: info.device_name = "System Audio (microphone excluded)"; break;
        case data::AudioSource::Microphone: info.device_name = microphone; break;
        case data::AudioSource::Automatic:
        case data::AudioSource::Both: info.device_name = microphone + " + System Audio"; break;
    }
    info.mode = std::string(data::stored_value(m_source));
    info.microphone_lost = microphone_lost();
    info.system_audio_lost = system_audio_lost();

    const std::optional<std::string> microphone_warning =
        m_input && m_input->status().warning ? std::optional<std::string>(*m_input->status().warning) : m_start_warning;
    const std::optional<std::string> system_warning = m_system_audio ? m_system_audio->warning() : std::nullopt;
    // The total loss is described first and carries the warnings of both sources. Otherwise one
    // warning is shown, the microphone's before the system audio's.
    const auto cause = silence_cause();
    if (cause == "sound_server") {
        info.warning = std::string(kNothingRecorded) + ": the sound server is not running (" + m_server_reason +
                       "). Recording resumes when it is back.";
    } else if (cause) {
        std::string said = std::string(kNothingRecorded) + ".";
        for (const auto* warning : {&microphone_warning, &system_warning})
            if (*warning) said += " " + as_sentence(**warning);
        info.warning = std::move(said);
    } else if (m_input && m_input->status().warning) {
        info.warning = as_sentence(*m_input->status().warning);
    } else if (system_warning) {
        info.warning = as_sentence(*system_warning);
    } else if (m_start_warning) {
        info.warning = as_sentence(*m_start_warning);
    }
    return info;
}

bool CaptureManager::microphone_lost() const {
    if (!running() || !uses_microphone(m_source)) return false;
    // A gone server counts as a loss even while the input still names a device, because that
    // status may be older than the news from the other source.
    return m_server_gone || !m_input || !m_input->status().device_name;
}

bool CaptureManager::system_audio_lost() const {
    if (!running() || !uses_system_audio(m_source)) return false;
    // Here a warning of whatever kind means lost, unlike the microphone, which is judged by its
    // device name.
    return m_server_gone || !m_system_audio || m_system_audio->warning().has_value();
}

std::optional<std::string> CaptureManager::silence_cause() const {
    if (!running()) return std::nullopt;
    // An unused source counts as out. In a Microphone recording system_out is true from the start,
    // so losing the microphone alone gives "sources".
    const bool microphone_out = !uses_microphone(m_source) || microphone_lost();
    const bool system_out = !uses_system_audio(m_source) || system_audio_lost();
    if (!microphone_out || !system_out) return std::nullopt;
    return std::string(m_server_gone ? "sound_server" : "sources");
}

std::optional<std::string> CaptureManager::lost_cause(CaptureSource source) const {
    const bool lost = source == CaptureSource::Microphone ? microphone_lost() : system_audio_lost();
    if (!lost) return std::nullopt;
    return std::string(m_server_gone ? "sound_server" : "lost");
}

Result<std::optional<AudioDeviceInfo>> CaptureManager::refresh_input() {
    // Read before the refresh calls below, which may replace the warnings; follow_server needs the
    // state from before to recognise a change.
    const bool microphone_named = m_input && names_unreachable_server(m_input->status().warning);
    const bool system_named = m_system_audio && names_unreachable_server(m_system_audio->warning());
    // The system audio's follower reports an output that went away, or came back.
    const bool system_changed = m_system_audio && m_system_audio->refresh();
    // Both refreshes run on every call. Joining them in one || expression would skip this one
    // whenever the system audio had changed.
    const bool microphone_changed = m_input && m_input->refresh();

    // Whichever source spoke of the server last is right about it: the other one may still
    // hold its last look, from up to a second ago.
    bool server_news = false;
    auto follow_server = [&](bool named_before, const std::optional<std::string>& warning) {
        const bool named = names_unreachable_server(warning);
        // A source that merely repeats its earlier state is no news and must not overrule the
        // other one.
        if (named == named_before) return;
        if (named) {
            m_server_gone = true;
            m_server_reason = server_reason(*warning);
        } else if (!server_news) {
            // If one source finds the server gone and the other finds it back in the same call,
            // gone wins in either order: a later finding sets the flag again, and an earlier one
            // has set server_news, which blocks this branch.
            m_server_gone = false;
        }
        server_news = server_news || named;
    };
    if (m_system_audio) follow_server(system_named, m_system_audio->warning());
    if (m_input) follow_server(microphone_named, m_input->status().warning);

    // With no input there is no reconnect limit to watch, so only the system audio can bring news.
    if (!m_input) {
        if (!system_changed) return std::nullopt;
        return device_info();
    }
    const bool changed = microphone_changed || system_changed;
    if (m_server_gone) {
        // Not the microphone's fault: the recording waits for the server, and the microphone
        // has its whole time to come back once the server is there again.
        m_microphone_missing_since.reset();
    } else if (!m_input->status().device_name) {
        const auto now = m_clock->now();
        // The time runs from the first look that finds no device. Missing since second 100, a Both
        // recording still passes at 109.9 and fails at 110. The failure does not stop the capture;
        // that is left to the caller.
        if (!m_microphone_missing_since) m_microphone_missing_since = now;
        if (m_source != data::AudioSource::Automatic && now - *m_microphone_missing_since >= kMicrophoneReconnectLimit)
            return fail(
                joined_text<"Microphone could not reconnect. Audio recorded so far is saved. Check ",
                            platform_words::kTheComputer, "’s input device and microphone permission, then retry.">);
    } else {
        m_microphone_missing_since.reset();
    }
    if (!changed) return std::nullopt;
    return device_info();
}

Status CaptureManager::stop() {
    if (!running()) return {};

    // The sources stop before the marker is queued, otherwise a late buffer could land behind it
    // and be missed by a loop that drains up to the marker.
    if (m_input) m_input->stop();
    Status result;
    if (m_system_audio) result = m_system_audio->stop();
    // Last in the channel: everything the sources sent comes before it. A full or closed
    // channel is fine, the loop also learns the end from the disconnection.
    if (m_sender) (void)m_sender->try_send(StopMarker{});
    m_running.store(false, std::memory_order_release);

    m_input.reset();
    m_system_audio.reset();
    // Letting go of this sending end is what allows the loop to see the disconnection. Messages
    // still queued stay readable through the receiver that start_capture handed out.
    m_sender.reset();
    m_receiver.reset();
    return result;
}

}  // namespace quorla::capture
