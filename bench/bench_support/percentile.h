#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

namespace quorla::bench {

// The value below which `fraction` of `values` lie (0.5: the median); 0 when there are none.
inline double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())))];
}

}  // namespace quorla::bench
