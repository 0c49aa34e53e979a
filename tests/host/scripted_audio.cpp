/*
 * Generates a tone with noise for two fake sources, a microphone and a system output, and delivers
 * it at one of two paces. In real time each source has a thread running play_in_real_time with its
 * own test for an open stream and its own delivery. On demand no thread exists: play advances the
 * fake clock and delivers to both sources from the calling thread. Whether m_clock is set tells
 * the two paces apart after construction.
 */
#include "host/scripted_audio.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/clock.h"

namespace quorla::testhost {

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 16'000;
constexpr auto kTick = 20ms;

// Calls `deliver(count)` every tick with the samples due since the last call while `open()`
// holds; while it does not, nothing piles up for later.
template <class Open, class Deliver>
void play_in_real_time(const std::atomic<bool>& stopping, Open open, Deliver deliver) {
    auto last = std::chrono::steady_clock::now();
    while (!stopping.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(kTick);
        const auto now = std::chrono::steady_clock::now();
        // Counts from the measured time, not the nominal tick, so a late wake-up delivers more
        // samples: 20,500 µs gives 328 instead of 320.
        const auto due = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count() * kRate / 1'000'000;
        if (!open()) {
            last = now;
            continue;
        }
        if (due <= 0) continue;
        deliver(static_cast<std::size_t>(due));
        // Advances by the time the delivered samples cover, not to now, so the rounded-off part is
        // kept. After 20,100 µs, 321 samples are due; they cover 20,062 µs, and the other 38 µs
        // count towards the next tick.
        last += std::chrono::microseconds(due * 1'000'000 / kRate);
    }
}

}  // namespace

ScriptedSignal::ScriptedSignal(double frequency, unsigned seed) : m_frequency(frequency), m_random(seed) {}

std::vector<float> ScriptedSignal::next(std::size_t count) {
    std::uniform_real_distribution<double> noise{-0.02, 0.02};
    std::vector<float> samples(count);
    for (auto& sample : samples) {
        // The position runs on across calls, so the tone continues without a jump from one buffer
        // to the next.
        const double t = static_cast<double>(m_position++) / kRate;
        sample = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * m_frequency * t) + noise(m_random));
    }
    return samples;
}

ScriptedAudio::ScriptedAudio(Pace pace) {
    m_host->set_default_device(platform::FakeInputDeviceSpec{
        .id = "scripted-microphone",
        .name = "Scripted Microphone",
        .config = {kRate, 1, platform::SampleFormat::F32},
    });
    m_system_audio->set_content(std::vector<platform::CaptureTarget>{{"scripted-output", "Scripted Output"}});
    if (pace == Pace::OnDemand) {
        m_clock = std::make_shared<platform::FakeClock>();
        // Returns before the threads start, so that play alone delivers sound and moves the clock.
        return;
    }
    m_microphone_thread = std::thread([this] { play_microphone(); });
    m_system_thread = std::thread([this] { play_system_audio(); });
}

ScriptedAudio::~ScriptedAudio() {
    // Must come before the joins: each loop ends only when it sees the flag, which it tests once
    // per tick.
    m_stopping.store(true, std::memory_order_release);
    if (m_microphone_thread.joinable()) m_microphone_thread.join();
    if (m_system_thread.joinable()) m_system_thread.join();
}

capture::CapturePlatform ScriptedAudio::platform() const {
    return {
        .microphone = {m_host, m_resamplers.factory()},
        .system_audio = m_system_audio,
        .clock = m_clock ? std::shared_ptr<const platform::Clock>(m_clock) : platform::steady_clock(),
    };
}

void ScriptedAudio::play(std::chrono::milliseconds length) {
    if (!m_clock) throw std::logic_error("ScriptedAudio::play needs Pace::OnDemand");
    // Both sources are looked up once, before the first tick, so a stream opened during the call
    // gets nothing from it.
    const auto microphone = m_host->open_stream();
    const bool system_audio = m_system_audio->streams_alive() > 0;
    constexpr std::size_t kTickSamples = kRate * kTick.count() / 1000;
    // Whole ticks of 320 samples are played, so a length of 50 ms is rounded up to three ticks, 60
    // ms.
    for (auto played = std::chrono::milliseconds::zero(); played < length; played += kTick) {
        // A buffer arrives once its last sample has been captured.
        m_clock->advance(kTick);
        if (microphone) {
            const auto samples = m_microphone_signal.next(kTickSamples);
            microphone->deliver(std::span<const float>(samples));
        }
        if (system_audio) m_system_audio->deliver_samples(m_system_signal.next(kTickSamples));
    }
}

void ScriptedAudio::play_microphone() {
    std::shared_ptr<platform::FakeInputStreamControl> stream;
    play_in_real_time(
        m_stopping,
        [&] {
            // Keeps the stream found here for the delivery that follows, so the test and the
            // delivery use the same one.
            stream = m_host->open_stream();
            return stream != nullptr;
        },
        [&](std::size_t count) {
            const auto samples = m_microphone_signal.next(count);
            stream->deliver(std::span<const float>(samples));
        });
}

void ScriptedAudio::play_system_audio() {
    play_in_real_time(
        m_stopping, [&] { return m_system_audio->streams_alive() > 0; },
        [&](std::size_t count) { m_system_audio->deliver_samples(m_system_signal.next(count)); });
}

}  // namespace quorla::testhost
