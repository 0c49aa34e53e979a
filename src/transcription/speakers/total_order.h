#pragma once
// Comparing scores and similarities in IEEE 754 totalOrder, so that a not-a-number from a model
// still gives a definite winner: -NaN < -inf < … < -0 < +0 < … < +inf < +NaN.

#include <bit>
#include <cstdint>

namespace quorla::transcription::speakers {

// A key whose integer order is the total order of the floats.
constexpr std::int32_t total_order_key(float value) {
    const auto bits = std::bit_cast<std::int32_t>(value);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

}  // namespace quorla::transcription::speakers
