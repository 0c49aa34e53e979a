/*
 * Gives the Linux capture tests their surroundings: the real platform pieces, sounds written by
 * sox, players run through paplay, and a private server for each case. The fixture starts the
 * server first; files then go through make_sound into the case's folder, and a player feeds them
 * to an output.
 */
#include "capture/sound_server_fixture.h"

#include "platform/clock.h"
#include "platform/linux/pulse_audio_host.h"
#include "platform/linux/pulse_system_audio_source.h"
#include "platform/linux/soxr_resampler.h"

namespace quorla::capture::testing {

CapturePlatform linux_capture_platform() {
    return CapturePlatform{
        MicrophonePlatform{platform::make_pulse_audio_host(), platform::make_soxr_resampler},
        platform::make_pulse_system_audio_source(),
        platform::steady_clock(),
        true,
    };
}

void make_sound(const std::filesystem::path& path, const std::vector<std::string>& effects,
                const std::vector<std::string>& format) {
    // With -n sox reads no input file, so the sound comes from the effects alone. Options before
    // the path describe the file written and whatever follows the path is an effect, so this order
    // matters.
    std::vector<std::string> argv = {"sox", "-n"};
    argv.insert(argv.end(), format.begin(), format.end());
    argv.push_back(path.string());
    argv.insert(argv.end(), effects.begin(), effects.end());
    auto made = run_command(argv);
    ASSERT_TRUE(made) << made.error();
}

ChildProcess play_sound(const std::filesystem::path& file, const std::string& sink) {
    // An idle null sink takes up a new input only at its next two-second block: sound reaches
    // the monitor about two seconds after the player starts.
    std::vector<std::string> argv = {"paplay"};
    if (!sink.empty()) argv.push_back("--device=" + sink);
    argv.push_back(file.string());
    auto player = ChildProcess::spawn(argv);
    EXPECT_TRUE(player) << player.error();
    return std::move(*player);
}

void SoundServerTest::start_server(SoundServerOptions options) {
    // The old server ends before the new one starts, so the two never overlap; a failed start
    // leaves `server` null.
    server.reset();
    auto started = PulseServer::start(GetParam(), options);
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
}

std::filesystem::path SoundServerTest::sound(const std::string& name, const std::vector<std::string>& effects,
                                             const std::vector<std::string>& format) {
    const auto path = dir / name;
    make_sound(path, effects, format);
    return path;
}

}  // namespace quorla::capture::testing
