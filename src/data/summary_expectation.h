#pragma once
// What a summary write expects to find in the store. A summary run passes the version it saw
// when it began, so a summary the user edited or pasted meanwhile is never overwritten.

#include <string>
#include <string_view>

namespace quorla::data {

struct SummaryExpectation {
    enum class Kind {
        Unchecked,  // write whatever is stored
        NoSummary,  // the meeting must have no summary
        Version,    // the stored summary's created_at must equal `created_at` byte for byte
    };

    Kind kind = Kind::Unchecked;
    std::string created_at;  // Version only

    static SummaryExpectation unchecked() { return {}; }
    static SummaryExpectation no_summary() { return {Kind::NoSummary, {}}; }
    static SummaryExpectation version(std::string created_at) { return {Kind::Version, std::move(created_at)}; }
};

// The whole error text of a summary write whose expectation no longer holds (a busy conflict).
inline constexpr std::string_view kSummaryChangedDuringGeneration =
    "Summary changed while generation was running. Your edits were preserved; reload before regenerating.";

}  // namespace quorla::data
