#pragma once
// The ways the meeting database refuses a write that says nothing about the write itself:
// another connection holds the write lock past the busy timeout, the disk is full, or another
// file was put at the store's path while it was open (the write would go into a file nobody
// reads again). Each passes once the cause is gone, so their texts tell the user what to do, and
// their kinds (StoreBusy, also for a replaced file, and StoreFull) let callers that must not lose
// a write try again.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorla::data {

inline constexpr std::string_view kStoreBusy =
    "Another program is using the meeting database. Wait for it to finish, then try again.";
inline constexpr std::string_view kStoreFull = "The disk is full. Free some space, then try again.";
inline constexpr std::string_view kStoreReplaced =
    "The meeting database was replaced by another file while Quorla was running. Quorla keeps this change until you "
    "choose which file to use.";

// The error of an SQLite result code (extended or not): one of the sentences above, of its kind,
// for a busy or full database or a commit the store's own hook refused because its file was
// replaced, otherwise `message` (SQLite's own text) unchanged.
Error store_error(int result_code, std::string message);

// Why the file at `path` cannot be opened in place of a replaced one: there is none.
std::string store_gone(const std::filesystem::path& path);

// Whether an error (with or without a caller's prefix) is one of the refusals.
bool is_store_refusal(const Error& error);

}  // namespace quorla::data
