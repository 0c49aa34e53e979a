#pragma once
// The audio host over the pulse protocol (PulseAudio, or PipeWire's pulse server). The
// default input is the server's default source, unless that is the monitor of an output:
// that would record what the machine plays as if it were the microphone, so it counts as no
// input. Microphone access needs no permission here and always reads as granted.

#include <memory>

#include "platform/audio_host.h"

namespace quorla::platform {

// Connects lazily, on the first query, and again after the server went away.
std::shared_ptr<AudioHost> make_pulse_audio_host();

}  // namespace quorla::platform
