#pragma once
// Capture against a real sound server: the platform the program records with on Linux, sound
// files made by sox, and a fixture that runs each case on a private server of the case's kind.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture_manager.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace quorla::capture::testing {

// Pulse for both sources, soxr for the microphone's converter, the steady clock.
CapturePlatform linux_capture_platform();

// Writes `path` with sox from nothing: `format` (rate, channels, encoding) then `effects`.
// The format is 48 kHz 16-bit mono unless one is given.
void make_sound(const std::filesystem::path& path, const std::vector<std::string>& effects,
                const std::vector<std::string>& format = {"-r", "48000", "-c", "1", "-b", "16"});

// Plays `file` on the output `sink`, or on the default output when none is named.
ChildProcess play_sound(const std::filesystem::path& file, const std::string& sink = {});

// Each case on a fresh private server of its kind; files it makes live as long as the case.
class SoundServerTest : public ::testing::TestWithParam<SoundServerKind> {
protected:
    void SetUp() override { start_server({}); }

    // Replaces the server (if any) by a fresh one of the case's kind.
    void start_server(SoundServerOptions options);
    // A file `name` in the case's folder, made as `make_sound` does.
    std::filesystem::path sound(const std::string& name, const std::vector<std::string>& effects,
                                const std::vector<std::string>& format = {"-r", "48000", "-c", "1", "-b", "16"});

    quorla::testing::TempDir dir;
    std::unique_ptr<PulseServer> server;
};

// "PulseAudio" or "PipeWire", for the cases' names.
inline std::string server_case_name(const ::testing::TestParamInfo<SoundServerKind>& info) {
    return std::string(name_of(info.param));
}

}  // namespace quorla::capture::testing
