#pragma once
// The sound server's playback and recording streams with the executable each client reports
// (`application.process.binary`), for the meeting detector. Works with PulseAudio and with
// PipeWire's pulse server, where a program that talks to PipeWire directly reports itself on its
// client instead of its streams.

#include <chrono>
#include <memory>

#include "platform/app_audio_probe.h"

namespace quorla::platform {

// Each query opens its own connection and gives up after `limit`: the answer is then unknown.
std::shared_ptr<const AppAudioProbe> make_pulse_app_audio_probe(
    std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

}  // namespace quorla::platform
