#include "platform/linux/soxr_resampler.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <soxr.h>

namespace quorla::platform {
namespace {

struct SoxrDeleter {
    void operator()(soxr_t soxr) const noexcept { soxr_delete(soxr); }
};
using SoxrPtr = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter>;

class SoxrResampler final : public Resampler {
public:
    SoxrResampler(SoxrPtr soxr, const ResamplerSpec& spec) : m_soxr(std::move(soxr)), m_chunk(spec.chunk_frames) {
        // A chunk's worth of output plus what the filter may still hold back from earlier;
        // capped so that an absurd ratio cannot overflow the conversion (process loops anyway).
        const double per_chunk = std::min(std::ceil(m_chunk * spec.output_rate / spec.input_rate), 1'048'576.0);
        m_out.resize(2 * static_cast<std::size_t>(per_chunk) + 64);
    }

    Result<std::vector<float>> process(std::span<const float> chunk) override {
        if (chunk.size() != m_chunk)
            return fail("expected " + std::to_string(m_chunk) + " frames, got " + std::to_string(chunk.size()));
        std::vector<float> result;
        std::size_t consumed = 0;
        // One call normally takes the whole chunk; loop in case the output space ran short.
        do {
            std::size_t taken = 0;
            std::size_t produced = 0;
            if (soxr_error_t error = soxr_process(m_soxr.get(), chunk.data() + consumed, chunk.size() - consumed,
                                                  &taken, m_out.data(), m_out.size(), &produced))
                return fail(error);
            consumed += taken;
            result.insert(result.end(), m_out.begin(), m_out.begin() + static_cast<std::ptrdiff_t>(produced));
            if (taken == 0 && produced == 0) break;
        } while (consumed < chunk.size());
        return result;
    }

private:
    SoxrPtr m_soxr;
    std::size_t m_chunk;
    std::vector<float> m_out;
};

}  // namespace

Result<std::unique_ptr<Resampler>> make_soxr_resampler(const ResamplerSpec& spec) {
    if (spec.channels != 1) return fail("only one channel is supported");
    if (spec.chunk_frames == 0 || !(spec.input_rate > 0) || !(spec.output_rate > 0))
        return fail("invalid resampler settings");
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    SoxrPtr soxr(soxr_create(spec.input_rate, spec.output_rate, 1, &error, &io, &quality, nullptr));
    if (error) return fail(error);
    if (!soxr) return fail("could not create the converter");
    return std::make_unique<SoxrResampler>(std::move(soxr), spec);
}

}  // namespace quorla::platform
