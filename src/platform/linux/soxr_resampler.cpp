#include "platform/linux/soxr_resampler.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <soxr.h>

#include "core/shared_library.h"

namespace quorla::platform {
namespace {

// The functions of libsoxr this converter calls. The library is opened when the first converter
// is made instead of being linked, so that the program starts without loading it.
struct Soxr {
    decltype(&soxr_io_spec) io_spec = nullptr;
    decltype(&soxr_quality_spec) quality_spec = nullptr;
    decltype(&soxr_create) create = nullptr;
    decltype(&soxr_process) process = nullptr;
    decltype(&soxr_delete) destroy = nullptr;
    decltype(&soxr_delay) delay = nullptr;
};

Result<Soxr> load_soxr() {
    TRY_ASSIGN(const auto library, SharedLibrary::open("libsoxr.so.0"));
    Soxr soxr;
    TRY(library.resolve("soxr_io_spec", soxr.io_spec));
    TRY(library.resolve("soxr_quality_spec", soxr.quality_spec));
    TRY(library.resolve("soxr_create", soxr.create));
    TRY(library.resolve("soxr_process", soxr.process));
    TRY(library.resolve("soxr_delete", soxr.destroy));
    TRY(library.resolve("soxr_delay", soxr.delay));
    return soxr;
}

// libsoxr, loaded by the first caller; every later caller gets the same outcome.
const Result<Soxr>& soxr_library() { return load_once<load_soxr>(); }

struct SoxrDeleter {
    const Soxr* library;
    void operator()(soxr_t soxr) const noexcept { library->destroy(soxr); }
};
using SoxrPtr = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter>;

class SoxrResampler final : public Resampler {
public:
    SoxrResampler(const Soxr& library, SoxrPtr soxr, const ResamplerSpec& spec)
        : m_library(library), m_soxr(std::move(soxr)), m_chunk(spec.chunk_frames) {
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
            if (soxr_error_t error = m_library.process(m_soxr.get(), chunk.data() + consumed, chunk.size() - consumed,
                                                       &taken, m_out.data(), m_out.size(), &produced))
                return fail(error);
            consumed += taken;
            result.insert(result.end(), m_out.begin(), m_out.begin() + static_cast<std::ptrdiff_t>(produced));
            if (taken == 0 && produced == 0) break;
        } while (consumed < chunk.size());
        return result;
    }

    double delay() const override { return m_library.delay(m_soxr.get()); }

private:
    const Soxr& m_library;
    SoxrPtr m_soxr;
    std::size_t m_chunk;
    std::vector<float> m_out;
};

}  // namespace

Result<std::unique_ptr<Resampler>> make_soxr_resampler(const ResamplerSpec& spec) {
    if (spec.channels != 1) return fail("only one channel is supported");
    if (spec.chunk_frames == 0 || !(spec.input_rate > 0) || !(spec.output_rate > 0))
        return fail("invalid resampler settings");
    const auto& loaded = soxr_library();
    if (!loaded) return fail(loaded.error());
    const Soxr& library = *loaded;
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = library.io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = library.quality_spec(SOXR_HQ, 0);
    SoxrPtr soxr(library.create(spec.input_rate, spec.output_rate, 1, &error, &io, &quality, nullptr),
                 SoxrDeleter{&library});
    if (error) return fail(error);
    if (!soxr) return fail("could not create the converter");
    return std::make_unique<SoxrResampler>(library, std::move(soxr), spec);
}

}  // namespace quorla::platform
