#pragma once
// A resampler for tests whose output is predictable to the sample: output sample j is input
// sample floor(j × input_rate / output_rate), counted across calls. It can be told to refuse
// creation or to fail the next call. Thread-safe.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/resampler.h"

namespace quorla::platform {

class FakeResamplers {
public:
    FakeResamplers();

    ResamplerFactory factory() const;

    void set_creation_error(std::optional<std::string> error);
    // The next process call of any resampler fails with `error`.
    void fail_next_process(std::string error);
    std::vector<ResamplerSpec> created() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace quorla::platform
