#pragma once
// System audio over the pulse protocol: the monitor of the server's default output (sink),
// recorded as 32-bit float, 16 kHz, mono; the server converts. The output is chosen when the
// capture starts. No permission is involved here; access always reads as granted.

#include <memory>

#include "platform/system_audio_source.h"

namespace quorla::platform {

std::shared_ptr<SystemAudioSource> make_pulse_system_audio_source();

}  // namespace quorla::platform
