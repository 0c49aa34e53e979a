// The clean-up wake-up reaches the newest live listener and falls back to the older one.
#include "app/audio_cleanup_signal.h"

#include <gtest/gtest.h>

#include <optional>

namespace quorla::app {
namespace {

TEST(AudioCleanupSignal, TheNewestLiveListenerIsWokenAndHandsBackWhenItGoes) {
    int task = 0;
    int stand_in = 0;
    AudioCleanupListener task_listener([&] { ++task; });
    {
        AudioCleanupListener stand_in_listener([&] { ++stand_in; });
        signal_audio_cleanup();
    }
    signal_audio_cleanup();
    EXPECT_EQ(stand_in, 1);
    EXPECT_EQ(task, 1);

    // An older listener going first leaves the newer one connected.
    std::optional<AudioCleanupListener> older(std::in_place, [&] { ++task; });
    AudioCleanupListener newer([&] { ++stand_in; });
    older.reset();
    signal_audio_cleanup();
    EXPECT_EQ(stand_in, 2);
    EXPECT_EQ(task, 1);
}

}  // namespace
}  // namespace quorla::app
