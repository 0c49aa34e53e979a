#pragma once

// Where a window of a recording of played noise lies in what was played: the truth tests find
// each stretch of the recording in the noise by correlation.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace quorla::capture {

// The window of `window` samples at `at` in `recorded`, matched against every position of
// `played` in [low, high): the best position and its correlation (0 for a window too quiet to
// tell, or no position).
inline std::pair<std::int64_t, double> best_noise_match(const std::vector<float>& recorded,
                                                        const std::vector<float>& played, std::int64_t window,
                                                        std::int64_t at, std::int64_t low, std::int64_t high) {
    std::pair<std::int64_t, double> best{0, 0.0};
    double energy = 0.0;
    for (std::int64_t i = 0; i < window; ++i) energy += double(recorded[at + i]) * recorded[at + i];
    if (energy < 1e-3 * window) return best;
    const auto played_size = std::ssize(played);
    for (std::int64_t from = std::max<std::int64_t>(low, 0); from < std::min(high, played_size - window); ++from) {
        double dot = 0.0;
        double own = 0.0;
        for (std::int64_t i = 0; i < window; ++i) {
            dot += double(recorded[at + i]) * played[from + i];
            own += double(played[from + i]) * played[from + i];
        }
        const double r = own > 0 ? dot / std::sqrt(energy * own) : 0.0;
        if (r > best.second) best = {from, r};
    }
    return best;
}

}  // namespace quorla::capture
