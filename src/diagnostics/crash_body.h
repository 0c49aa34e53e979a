#pragma once
// The body of a crash report, read for the intake only. A body is up to 2 MiB, most of it stack
// frames nobody looks at; building a whole JSON tree of it costs about a tenth of a second per
// file. This reader checks the whole text as `parse_json` does (syntax, UTF-8, finite numbers,
// nesting of at most kJsonMaxDepth) but keeps only the members the intake reads:
// `isNonFatal`, `isSimulated`, `bundleInfo.CFBundleIdentifier`, `captureTime`, `procLaunch`,
// `pid`, `exception.type`/`.signal`, `faultingThread`, each thread's first 512 `frames`
// (`imageIndex`, `imageOffset`) and each used image's `CFBundleIdentifier` and `uuid`.
//
// Arrays of threads and images keep their length; an element or member of another shape than
// expected is kept as an empty container of its own kind, and a repeated key keeps its last
// value, so every question the intake asks gets the answer the whole tree would give.

#include <optional>
#include <string_view>

#include "core/json.h"

namespace quorla::diagnostics::crash_files {

// The pruned body, or absent when `text` is not one valid JSON value.
std::optional<Json> read_body(std::string_view text);

}  // namespace quorla::diagnostics::crash_files
