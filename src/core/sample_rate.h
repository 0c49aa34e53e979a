#pragma once
// The program's one sample rate: the microphone and the system audio are taken, mixed, stored,
// captioned and recognised as 16 kHz mono.

#include <cstdint>

namespace quorla {

inline constexpr std::uint32_t kSampleRate = 16'000;
inline constexpr std::uint32_t kSamplesPerMs = kSampleRate / 1'000;

}  // namespace quorla
