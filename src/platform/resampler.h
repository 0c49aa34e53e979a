#pragma once
// Sample-rate conversion in fixed input chunks, so that the work per call is the same every
// time and can run inside an audio callback.
//
// Thread contract: one Resampler is used by one thread at a time; factories may be called from
// any thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/result.h"

namespace quorla::platform {

struct ResamplerSpec {
    double input_rate = 0;
    double output_rate = 0;
    std::size_t chunk_frames = 0;  // input frames per call, exactly
    std::size_t sub_chunks = 1;
    std::size_t channels = 1;
};

class Resampler {
public:
    Resampler() = default;
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    virtual ~Resampler() = default;

    // Converts exactly `chunk_frames` frames of one channel. The output length varies from
    // call to call around chunk_frames × output_rate / input_rate; it may be empty while the
    // converter fills its delay line. Error: the converter's text.
    virtual Result<std::vector<float>> process(std::span<const float> chunk) = 0;
    // How far the last output sample lags behind the last input frame given, in output
    // samples: what the converter's filter holds back. A caller that places the output in
    // time takes it off.
    virtual double delay() const { return 0.0; }
};

// Error: the converter's text.
using ResamplerFactory = std::function<Result<std::unique_ptr<Resampler>>(const ResamplerSpec&)>;

}  // namespace quorla::platform
