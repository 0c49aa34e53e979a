#pragma once
// Sample-rate conversion with libsoxr (FFT-based filtering), fed fixed chunks of one channel.

#include <memory>

#include "core/result.h"
#include "platform/resampler.h"

namespace quorla::platform {

// A ResamplerFactory. Error: soxr's text, or why the settings cannot be served.
Result<std::unique_ptr<Resampler>> make_soxr_resampler(const ResamplerSpec& spec);

}  // namespace quorla::platform
