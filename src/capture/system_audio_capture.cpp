#include "capture/system_audio_capture.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "capture/capture_timeline.h"
#include "core/log.h"

namespace quorla::capture {
namespace {

// Shared with the source's delivery thread. The timeline sits behind a mutex because its
// state (where the previous buffer ended) must change one buffer at a time.
class OutputHandler {
public:
    OutputHandler(CaptureSender sender, std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<CaptureClock> clock)
        : m_sender(std::move(sender)), m_running(std::move(running)), m_timeline(std::move(clock)) {}

    void on_buffers(const platform::AudioBufferList* buffers) {
        if (!m_running->load(std::memory_order_acquire) || buffers == nullptr) return;
        std::vector<float> samples;
        for (const auto& bytes : *buffers) {
            const std::size_t count = bytes.size() / sizeof(float);  // a partial float is ignored
            const std::size_t offset = samples.size();
            samples.resize(offset + count);
            if (count > 0) std::memcpy(samples.data() + offset, bytes.data(), count * sizeof(float));
        }
        if (samples.empty()) return;
        std::lock_guard lock(m_mutex);
        m_timeline.send(m_sender, CaptureSource::SystemAudio, std::move(samples));
    }

private:
    CaptureSender m_sender;
    std::shared_ptr<std::atomic<bool>> m_running;
    std::mutex m_mutex;
    CaptureTimeline m_timeline;
};

}  // namespace

SystemAudioCapture::SystemAudioCapture(std::shared_ptr<platform::SystemAudioSource> source)
    : m_source(std::move(source)), m_running(std::make_shared<std::atomic<bool>>(false)) {}

Status SystemAudioCapture::start(CaptureSender sender, std::shared_ptr<CaptureClock> clock) {
    auto content = m_source->shareable_content();
    if (!content) {
        // Only the access check tells a refusal from a real failure; it never prompts.
        if (m_source->preflight_access()) return fail("Could not start meeting audio: " + content.error());
        return fail(kSystemAudioAccessMessage);
    }
    if (content->empty()) return fail("No display available");

    m_running->store(true, std::memory_order_release);
    auto handler = std::make_shared<OutputHandler>(std::move(sender), m_running, std::move(clock));
    auto stream = m_source->create_stream(content->front(), [handler](const platform::AudioBufferList* buffers) {
        handler->on_buffers(buffers);
    });
    // The running flag stays raised on failure; no stream delivers, so it does no harm.
    if (auto started = stream->start(); !started)
        return fail("Failed to start system audio capture: " + started.error());

    m_stream = std::move(stream);
    log::info("System audio capture started");
    return {};
}

Status SystemAudioCapture::stop() {
    // First, so that buffers still in flight are dropped.
    m_running->store(false, std::memory_order_release);
    if (!m_stream) return {};
    if (auto stopped = m_stream->stop(); !stopped)
        return fail("Failed to stop system audio capture: " + stopped.error());
    m_stream.reset();
    log::info("System audio capture stopped");
    return {};
}

}  // namespace quorla::capture
