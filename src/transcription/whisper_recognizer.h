#pragma once
// whisper.cpp as the application's speech recogniser, on the CPU.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "core/result.h"
#include "transcription/speech_recognizer.h"

namespace quorla::transcription {

// Whether whisper.cpp's language table has `language` as a code ("en") or a full name
// ("english"), compared exactly.
bool whisper_knows_language(std::string_view language);

// Loads a ggml Whisper model without GPU, flash attention or token-level alignment, only when
// the opened file's SHA-256 is `expected_sha256` (an empty one matches nothing) and the file does
// not change while it is read. The error is a short reason without context.
Result<std::shared_ptr<SpeechRecognizer>> load_whisper_model(const std::filesystem::path& path,
                                                             std::string_view expected_sha256);

namespace test_hooks {
// Tests only: runs after the opened model file was verified and before whisper.cpp reads it.
inline std::function<void(const std::filesystem::path&)> before_model_read;
}  // namespace test_hooks

// Sends whisper.cpp's and ggml's log output to our log from now on. Safe to call repeatedly.
void route_whisper_log();

}  // namespace quorla::transcription
