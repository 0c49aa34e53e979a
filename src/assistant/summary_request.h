#pragma once
// What an assistant summary sends to the tool and the shape it demands back. Both functions
// are pure: the same snapshot always gives the same prompt, byte for byte.

#include <string>

#include "core/json.h"
#include "core/result.h"
#include "data/assistant_records.h"

namespace quorla::assistant_runtime {

inline constexpr std::size_t kSummaryPromptLimit = 256'000;

// The fixed instructions followed by the meeting data as compact JSON. Fails with a sentence
// when the whole prompt would be longer than kSummaryPromptLimit bytes.
Result<std::string> prompt(const data::AssistantSnapshot& snapshot);

// The JSON Schema of a summary answer.
Json schema();

}  // namespace quorla::assistant_runtime
