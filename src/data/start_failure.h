#pragma once
// What a failed start says, in the application and the bridge alike: the operating system's and
// the database's own texts become sentences a person can act on, each naming the folder or
// file it is about.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorla::data {

// The data folder could not be created or made private; `error` is the system's text. A
// folder of another account is said to be one.
std::string data_folder_failure(const std::filesystem::path& folder, std::string_view error);

// What the application's start would refuse of the data folder, found without changing it (the
// start makes the folder private, which only its owner may): a folder that cannot be reached,
// or one of another account. Nothing when the start would go on or the folder does not exist.
std::optional<std::string> data_folder_refusal(const std::filesystem::path& folder);

// The meeting database could not be opened; `error` is the store's text. A sentence of the
// store's own (another program's file) is kept as it is.
std::string store_open_failure(const std::filesystem::path& file, std::string_view error);

// What stands in the meeting database's place when it is no file Quorla can open or create (a
// folder); nothing when it is a file, a link or missing.
std::optional<std::string> store_place_failure(const std::filesystem::path& file);

// The meeting database's name is a link whose target does not exist.
std::string store_dangling_link(const std::filesystem::path& file, const std::filesystem::path& target);

// The meeting database's file was empty and became a new, empty store: said in the first window.
std::string store_started_new(const std::filesystem::path& file);

// The meeting database opened but refuses every write.
std::string store_read_only(const std::filesystem::path& file);

}  // namespace quorla::data
