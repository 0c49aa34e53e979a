#pragma once
// Scripted sound for the test host and the shell's tests: a microphone and a system-audio
// source that each play a tone with a little noise, loud enough to count as speech-level audio,
// while the capture has a stream open. Nothing touches the machine's sound system.
//
// In real time each source plays from a thread of its own on the steady clock. On demand the
// sound plays only when the test calls `play`, all at once, on a capture clock that moves with
// the sound and stands still between calls: a recording holds exactly what was played, however
// slowly the machine runs.
//
// Threading: the two delivery threads (real time only) run from construction to destruction;
// `platform` may be called from any thread, `play` from one thread at a time.

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <vector>
#include <thread>

#include "capture/capture_manager.h"
#include "platform/fakes/fake_audio_host.h"
#include "platform/fakes/fake_clock.h"
#include "platform/fakes/fake_resampler.h"
#include "platform/fakes/fake_system_audio_source.h"

namespace quorla::testhost {

// The sound of a scripted source, sample after sample from its start: a tone at `frequency`
// with a little noise drawn from `seed`. Tests regenerate it to compare a recording with it.
class ScriptedSignal {
public:
    ScriptedSignal(double frequency, unsigned seed);
    std::vector<float> next(std::size_t count);

private:
    double m_frequency;
    std::uint64_t m_position = 0;
    std::minstd_rand m_random;
};
inline constexpr double kMicrophoneTone = 440.0;
inline constexpr unsigned kMicrophoneSeed = 1;
inline constexpr double kSystemTone = 660.0;
inline constexpr unsigned kSystemSeed = 2;

enum class Pace { RealTime, OnDemand };

class ScriptedAudio {
public:
    explicit ScriptedAudio(Pace pace = Pace::RealTime);
    // Stops and joins the delivery threads.
    ~ScriptedAudio();
    ScriptedAudio(const ScriptedAudio&) = delete;
    ScriptedAudio& operator=(const ScriptedAudio&) = delete;

    // The microphone host, the system-audio source and the clock they deliver by.
    capture::CapturePlatform platform() const;

    // On demand: plays `length` of sound into every stream open now, in 20 ms buffers, moving
    // the capture clock along with it. Sources without an open stream miss that sound.
    void play(std::chrono::milliseconds length);

    const std::shared_ptr<platform::FakeAudioHost>& host() const { return m_host; }
    const std::shared_ptr<platform::FakeSystemAudioSource>& system_audio() const { return m_system_audio; }

private:
    void play_microphone();
    void play_system_audio();

    std::shared_ptr<platform::FakeAudioHost> m_host = std::make_shared<platform::FakeAudioHost>();
    std::shared_ptr<platform::FakeSystemAudioSource> m_system_audio =
        std::make_shared<platform::FakeSystemAudioSource>();
    platform::FakeResamplers m_resamplers;
    // Moved by `play`; null in real time.
    std::shared_ptr<platform::FakeClock> m_clock;
    ScriptedSignal m_microphone_signal{kMicrophoneTone, kMicrophoneSeed};
    ScriptedSignal m_system_signal{kSystemTone, kSystemSeed};
    std::atomic<bool> m_stopping{false};
    std::thread m_microphone_thread;
    std::thread m_system_thread;
};

}  // namespace quorla::testhost
