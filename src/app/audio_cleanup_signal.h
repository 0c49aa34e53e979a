#pragma once
// The process-wide wake-up of the audio-retention clean-up: whoever changes what may be purged
// (a settings save, a retried transcription, a wake from sleep) signals it, and the running
// clean-up task makes a pass at once instead of at its next turn.
//
// Threading: `signal_audio_cleanup` may be called from any thread and never waits for a pass;
// the listener is called on the signalling thread and must not block (RetentionTask::wake).

#include <functional>

namespace quorla::app {

// Wakes the connected clean-up task; does nothing while none is connected (a task that starts
// later makes its first pass at once anyway).
void signal_audio_cleanup();

// Connects `listener` for the life of the object. Only the most recently connected listener
// still alive is called, so a test's listener stands in for the task's and then hands back.
// The start-up step that starts the clean-up task keeps one next to the task.
class AudioCleanupListener {
public:
    explicit AudioCleanupListener(std::function<void()> listener);
    ~AudioCleanupListener();
    AudioCleanupListener(const AudioCleanupListener&) = delete;
    AudioCleanupListener& operator=(const AudioCleanupListener&) = delete;

private:
    unsigned long m_id;
};

}  // namespace quorla::app
