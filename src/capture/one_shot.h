#pragma once
// A channel for exactly one value between two threads. When the sending side is destroyed
// without sending, the receiver learns that at once instead of waiting out its time-out.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace quorla::capture {

template <class T>
class OneShot {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<T> value;
        bool sender_gone = false;
    };

public:
    class Sender {
    public:
        explicit Sender(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&&) noexcept = delete;
        ~Sender() { close(); }

        // Only the first value counts.
        void send(T value) {
            if (!m_state) return;
            {
                std::lock_guard lock(m_state->mutex);
                if (!m_state->value) m_state->value = std::move(value);
            }
            m_state->changed.notify_all();
        }

    private:
        void close() {
            if (!m_state) return;
            {
                std::lock_guard lock(m_state->mutex);
                m_state->sender_gone = true;
            }
            m_state->changed.notify_all();
        }
        std::shared_ptr<State> m_state;
    };

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<State> state) : m_state(std::move(state)) {}

        // The value, or none when the time ran out or the sender left without sending.
        std::optional<T> receive_for(std::chrono::steady_clock::duration timeout) {
            std::unique_lock lock(m_state->mutex);
            m_state->changed.wait_for(lock, timeout, [&] { return m_state->value || m_state->sender_gone; });
            return std::move(m_state->value);
        }

    private:
        std::shared_ptr<State> m_state;
    };

    static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }
};

}  // namespace quorla::capture
