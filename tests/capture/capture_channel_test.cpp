/*
 * Checks a bounded queue between senders and a receiver: order, capacity, and how each end learns
 * that the other is gone. The ends are handles that can be copied, and the tests drop them on
 * purpose to bring about Disconnected and Closed. The last test runs four senders at once and
 * tells their messages apart by the numbers they carry.
 */
#include "capture/capture_channel.h"

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorla::capture {
namespace {

using namespace std::chrono_literals;

AudioBuffer buffer_at(std::uint64_t start) { return AudioBuffer{CaptureSource::Microphone, start, {}}; }

TEST(CaptureChannelTest, ReceiverSeesMessagesInOrderThenTheDisconnection) {
    std::optional<CaptureChannel> channel = make_capture_channel();
    CaptureReceiver receiver = channel->receiver;
    ASSERT_TRUE(channel->sender.try_send(buffer_at(1)));
    ASSERT_TRUE(channel->sender.try_send(StopMarker{}));

    auto first = receiver.recv_for(10ms);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<AudioBuffer>(*first).start, 1u);
    channel.reset();  // the last sender goes away; queued messages still come first

    auto second = receiver.try_recv();
    ASSERT_TRUE(second);
    EXPECT_TRUE(std::holds_alternative<StopMarker>(*second));
    // With the queue empty and no sender left, the answer is Disconnected, not Empty.
    EXPECT_EQ(receiver.recv_for(1s).error(), RecvError::Disconnected);
}

TEST(CaptureChannelTest, WaitTimesOutWhenNothingComesAndWakesWhenTheLastSenderLeaves) {
    auto channel = make_capture_channel();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(channel.receiver.recv_for(30ms).error(), RecvError::Empty);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);

    // The optional now holds the only sender, so the thread can drop it while this one waits.
    std::optional<CaptureSender> sender = std::move(channel.sender);
    std::thread leaver([&] {
        std::this_thread::sleep_for(20ms);
        sender.reset();
    });
    const auto waited_from = std::chrono::steady_clock::now();
    EXPECT_EQ(channel.receiver.recv_for(10s).error(), RecvError::Disconnected);
    // Five seconds lies between the 20 ms sleep and the 10 s limit, so it tells a wake-up from a
    // wait that ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - waited_from, 5s);
    leaver.join();
}

TEST(CaptureChannelTest, FullAndClosedRefuseWithoutWaiting) {
    std::optional<CaptureChannel> channel = make_capture_channel(2);
    EXPECT_TRUE(channel->sender.try_send(StopMarker{}));
    EXPECT_TRUE(channel->sender.try_send(StopMarker{}));
    EXPECT_EQ(channel->sender.try_send(StopMarker{}).error(), SendError::Full);
    ASSERT_TRUE(channel->receiver.try_recv());
    EXPECT_TRUE(channel->sender.try_send(StopMarker{}));

    // The queue is full again here, yet once the receiver is gone the answer must be Closed, not
    // Full.
    const CaptureSender sender = channel->sender;
    channel.reset();
    EXPECT_EQ(sender.try_send(StopMarker{}).error(), SendError::Closed);
}

// Several producers at once: nothing lost, nothing duplicated, each producer's order kept.
TEST(CaptureChannelTest, ConcurrentProducersDeliverEverythingInPerProducerOrder) {
    constexpr int kProducers = 4;
    constexpr std::uint64_t kPerProducer = 20'000;
    auto channel = make_capture_channel();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([sender = channel.sender, p] {
            for (std::uint64_t i = 0; i < kPerProducer; ++i) {
                const auto source = p % 2 == 0 ? CaptureSource::Microphone : CaptureSource::SystemAudio;
                // Starts do not overlap between producers: p = 2 and i = 5 give 40,005. The single
                // sample carries p.
                AudioBuffer buffer{source, static_cast<std::uint64_t>(p) * kPerProducer + i, {static_cast<float>(p)}};
                while (!sender.try_send(buffer)) std::this_thread::yield();
            }
        });
    }
    // A sender left in the channel would keep it connected, and the loop below would end in Empty.
    channel.sender = CaptureSender(nullptr);  // only the producers' copies remain

    std::vector<std::uint64_t> next(kProducers, 0);
    std::uint64_t total = 0;
    for (;;) {
        auto message = channel.receiver.recv_for(5s);
        if (!message) {
            ASSERT_EQ(message.error(), RecvError::Disconnected);
            break;
        }
        const auto& buffer = std::get<AudioBuffer>(*message);
        const auto p = static_cast<std::size_t>(buffer.samples.at(0));
        // A lost, repeated or swapped message breaks this count at once.
        ASSERT_EQ(buffer.start, p * kPerProducer + next[p]);
        ++next[p];
        ++total;
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(total, kProducers * kPerProducer);
}

}  // namespace
}  // namespace quorla::capture
