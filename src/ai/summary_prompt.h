#pragma once
// The text of a summary request: the fixed instructions and the user message around one planned
// part of a meeting.

#include <string>
#include <string_view>

namespace quorla::ai::summary {

// The system prompt: what the answer must look like and how to cite the transcript.
extern const std::string_view kSystemPrompt;

// "The meeting took place on <date> (<weekday>). ..." followed by the input unchanged. The
// date is `recorded_at` (RFC 3339) in the process's time zone, or now when it does not parse.
std::string user_message(std::string_view recorded_at, std::string_view input);

}  // namespace quorla::ai::summary
