#pragma once
// The two ways the meeting database refuses a write that says nothing about the write itself:
// another connection holds the write lock past the busy timeout, or the disk is full. Both pass
// once the cause is gone, so their texts tell the user what to do, and their kinds (StoreBusy,
// StoreFull) let callers that must not lose a write try again.

#include <string>
#include <string_view>

#include "core/result.h"

namespace quorla::data {

inline constexpr std::string_view kStoreBusy =
    "Another program is using the meeting database. Wait for it to finish, then try again.";
inline constexpr std::string_view kStoreFull = "The disk is full. Free some space, then try again.";

// The error of an SQLite result code: one of the two sentences above, of its kind, for a busy or
// full database, otherwise `message` (SQLite's own text) unchanged.
Error store_error(int result_code, std::string message);

// Whether an error (with or without a caller's prefix) is one of the two refusals.
bool is_store_refusal(const Error& error);

}  // namespace quorla::data
