#include "capture/capture_channel.h"

#include <atomic>
#include <optional>
#include <semaphore>

namespace quorla::capture {
namespace detail {

// A bounded multi-producer, multi-consumer ring in the style of Dmitry Vyukov's queue: each
// cell carries a sequence number that says whether it is free for the producer of a given
// position or filled for its consumer, so producers claim cells with one compare-and-swap and
// never wait for each other. The semaphore only wakes a waiting receiver; its release is a
// lock-free counter increment plus a futex wake.
class ChannelState {
public:
    explicit ChannelState(std::size_t capacity) : m_capacity(capacity), m_cells(capacity) {
        for (std::size_t i = 0; i < capacity; ++i) m_cells[i].sequence.store(i, std::memory_order_relaxed);
    }

    bool push(CaptureMessage& message) {
        std::size_t position = m_enqueue.load(std::memory_order_relaxed);
        Cell* cell = nullptr;
        for (;;) {
            cell = &m_cells[position % m_capacity];
            const std::size_t sequence = cell->sequence.load(std::memory_order_acquire);
            const auto diff = static_cast<std::ptrdiff_t>(sequence - position);
            if (diff == 0) {
                if (m_enqueue.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) break;
            } else if (diff < 0) {
                return false;  // the consumer has not freed this cell: full
            } else {
                position = m_enqueue.load(std::memory_order_relaxed);
            }
        }
        cell->value.emplace(std::move(message));
        cell->sequence.store(position + 1, std::memory_order_release);
        m_ready.release();
        return true;
    }

    std::optional<CaptureMessage> pop() {
        std::size_t position = m_dequeue.load(std::memory_order_relaxed);
        Cell* cell = nullptr;
        for (;;) {
            cell = &m_cells[position % m_capacity];
            const std::size_t sequence = cell->sequence.load(std::memory_order_acquire);
            const auto diff = static_cast<std::ptrdiff_t>(sequence - (position + 1));
            if (diff == 0) {
                if (m_dequeue.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) break;
            } else if (diff < 0) {
                return std::nullopt;  // empty
            } else {
                position = m_dequeue.load(std::memory_order_relaxed);
            }
        }
        std::optional<CaptureMessage> out = std::move(cell->value);
        cell->value.reset();
        cell->sequence.store(position + m_capacity, std::memory_order_release);
        return out;
    }

    // Waits until something was pushed or the last sender left, or until `deadline`.
    bool wait_until(std::chrono::steady_clock::time_point deadline) { return m_ready.try_acquire_until(deadline); }
    void wake() { m_ready.release(); }

    std::atomic<std::size_t> senders{0};
    std::atomic<std::size_t> receivers{0};

private:
    struct Cell {
        std::atomic<std::size_t> sequence{0};
        std::optional<CaptureMessage> value;
    };

    const std::size_t m_capacity;
    std::vector<Cell> m_cells;
    alignas(64) std::atomic<std::size_t> m_enqueue{0};
    alignas(64) std::atomic<std::size_t> m_dequeue{0};
    std::counting_semaphore<> m_ready{0};
};

}  // namespace detail

namespace {

void add_sender(const std::shared_ptr<detail::ChannelState>& state) {
    if (state) state->senders.fetch_add(1, std::memory_order_relaxed);
}

void add_receiver(const std::shared_ptr<detail::ChannelState>& state) {
    if (state) state->receivers.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

CaptureSender::CaptureSender(std::shared_ptr<detail::ChannelState> state) : m_state(std::move(state)) {
    add_sender(m_state);
}
CaptureSender::CaptureSender(const CaptureSender& other) : m_state(other.m_state) { add_sender(m_state); }
CaptureSender::CaptureSender(CaptureSender&& other) noexcept : m_state(std::move(other.m_state)) {}
CaptureSender& CaptureSender::operator=(CaptureSender other) noexcept {
    std::swap(m_state, other.m_state);
    return *this;
}

CaptureSender::~CaptureSender() {
    // The last sender wakes a waiting receiver so that it sees the disconnection at once.
    if (m_state && m_state->senders.fetch_sub(1, std::memory_order_acq_rel) == 1) m_state->wake();
}

std::expected<void, SendError> CaptureSender::try_send(CaptureMessage message) const {
    if (m_state->receivers.load(std::memory_order_acquire) == 0) return std::unexpected(SendError::Closed);
    if (!m_state->push(message)) return std::unexpected(SendError::Full);
    return {};
}

CaptureReceiver::CaptureReceiver(std::shared_ptr<detail::ChannelState> state) : m_state(std::move(state)) {
    add_receiver(m_state);
}
CaptureReceiver::CaptureReceiver(const CaptureReceiver& other) : m_state(other.m_state) { add_receiver(m_state); }
CaptureReceiver::CaptureReceiver(CaptureReceiver&& other) noexcept : m_state(std::move(other.m_state)) {}
CaptureReceiver& CaptureReceiver::operator=(CaptureReceiver other) noexcept {
    std::swap(m_state, other.m_state);
    return *this;
}

CaptureReceiver::~CaptureReceiver() {
    if (m_state) m_state->receivers.fetch_sub(1, std::memory_order_acq_rel);
}

std::expected<CaptureMessage, RecvError> CaptureReceiver::try_recv() const {
    if (auto message = m_state->pop()) return std::move(*message);
    if (m_state->senders.load(std::memory_order_acquire) == 0) {
        // A last sender may have pushed just before leaving.
        if (auto message = m_state->pop()) return std::move(*message);
        return std::unexpected(RecvError::Disconnected);
    }
    return std::unexpected(RecvError::Empty);
}

std::expected<CaptureMessage, RecvError> CaptureReceiver::recv_for(std::chrono::nanoseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto message = try_recv();
        if (message || message.error() == RecvError::Disconnected) return message;
        // The semaphore may count more wake-ups than messages (a message taken by try_recv
        // without waiting, the disconnection); extra wake-ups only cost another look.
        if (!m_state->wait_until(deadline)) return try_recv();
    }
}

CaptureChannel make_capture_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState>(capacity);
    return CaptureChannel{CaptureSender(state), CaptureReceiver(state)};
}

}  // namespace quorla::capture
