/*
 * Resamples by picking input samples, without filtering, and lets a test script failures. The
 * resamplers and the FakeResamplers object share one State, so an error set later reaches
 * resamplers that already exist, and these may outlive the object.
 */
#include "platform/fakes/fake_resampler.h"

#include <cmath>
#include <cstdint>

namespace quorla::platform {

struct FakeResamplers::State {
    mutable std::mutex mutex;
    std::optional<std::string> creation_error;
    std::optional<std::string> next_process_error;
    std::vector<ResamplerSpec> created;
};

namespace {

class PointResampler final : public Resampler {
public:
    PointResampler(const ResamplerSpec& spec, std::shared_ptr<FakeResamplers::State> state)
        : m_in(static_cast<std::uint64_t>(std::llround(spec.input_rate))),
          m_out(static_cast<std::uint64_t>(std::llround(spec.output_rate))),
          m_chunk(spec.chunk_frames),
          m_state(std::move(state)) {}

    Result<std::vector<float>> process(std::span<const float> chunk) override {
        {
            std::lock_guard lock(m_state->mutex);
            // The exchange clears the error as it takes it, so one process call fails, from
            // whichever resampler comes first.
            if (auto error = std::exchange(m_state->next_process_error, std::nullopt)) {
                m_consumed += chunk.size();  // the chunk is gone, as with a real converter
                return fail(*error);
            }
        }
        // Returns before m_consumed moves, so a refused chunk does not shift later output.
        if (chunk.size() != m_chunk) return fail("wrong chunk size");
        std::vector<float> out;
        for (;;) {
            // Example: 48000 to 16000 in chunks of 4. The first call takes sources 0 and 3 and
            // stops at 6; the second covers 4 to 7 and takes 6 as chunk[2].
            const std::uint64_t source = m_next * m_in / m_out;
            if (source >= m_consumed + chunk.size()) break;
            // A source below m_consumed lay in a chunk lost to a scripted failure; its output
            // sample is skipped.
            if (source >= m_consumed) out.push_back(chunk[source - m_consumed]);
            ++m_next;
        }
        m_consumed += chunk.size();
        return out;
    }

private:
    std::uint64_t m_in, m_out;
    std::size_t m_chunk;
    std::shared_ptr<FakeResamplers::State> m_state;
    std::uint64_t m_consumed = 0;  // input frames seen so far
    std::uint64_t m_next = 0;      // index of the next output sample
};

}  // namespace

FakeResamplers::FakeResamplers() : m_state(std::make_shared<State>()) {}

ResamplerFactory FakeResamplers::factory() const {
    return [state = m_state](const ResamplerSpec& spec) -> Result<std::unique_ptr<Resampler>> {
        {
            std::lock_guard lock(state->mutex);
            // Unlike the process error, this one stays until cleared, and a refused spec is not
            // recorded.
            if (state->creation_error) return fail(*state->creation_error);
            state->created.push_back(spec);
        }
        return std::make_unique<PointResampler>(spec, state);
    };
}

void FakeResamplers::set_creation_error(std::optional<std::string> error) {
    std::lock_guard lock(m_state->mutex);
    m_state->creation_error = std::move(error);
}

void FakeResamplers::fail_next_process(std::string error) {
    std::lock_guard lock(m_state->mutex);
    m_state->next_process_error = std::move(error);
}

std::vector<ResamplerSpec> FakeResamplers::created() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->created;
}

}  // namespace quorla::platform
