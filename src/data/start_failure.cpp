/*
 * Turns the raw error text of a failed start into a sentence that names the folder or file and
 * says what to do next. There are two paths. data_folder_refusal looks at the folder itself and
 * hands its system error to data_folder_failure, while store_open_failure sorts the store's text
 * by the phrases in it and asks disk_full before it blames the disk. The file system is only read
 * here, and no state is kept between calls.
 */
#include "data/start_failure.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/core.h>

namespace quorla::data {

namespace {

// Shared by the two cases where the file was found but its content cannot be used: a damaged
// database and a file that is no database.
constexpr std::string_view kNewStoreAdvice =
    "Quorla has left the file unchanged: restore it from a backup, or move it out of the folder and Quorla starts "
    "with a new, empty meeting store.";

// A plain, case-sensitive substring search, so a phrase is still found when the caller has put a
// prefix before it or a path after it.
bool holds(std::string_view error, std::string_view text) { return error.find(text) != std::string_view::npos; }

// Whether the disk that holds `folder` has no room left; the store's own text for it is often
// only "disk I/O error".
bool disk_full(const std::filesystem::path& folder) {
    // `struct` is required: a function of the same name hides the type.
    struct statvfs info {};
    // A failed query counts as not full, so nobody is told to free space on a guess.
    if (::statvfs(folder.c_str(), &info) != 0) return false;
    // f_bavail counts the blocks an ordinary user may take, without those reserved for the
    // administrator. Widening before the multiplication keeps it from overflowing where the fields
    // are narrower. With 4096-byte blocks, 15 free ones (61440 bytes) count as full and 16 (65536)
    // do not.
    return static_cast<unsigned long long>(info.f_bavail) * info.f_frsize < 64 * 1024;
}

// The account that owns `folder` when it is not this process's: its name, or its number where
// the system names none. Nothing when the folder is this process's or cannot be looked at.
std::optional<std::string> foreign_owner(const std::filesystem::path& folder) {
    struct stat info {};
    // The effective user is compared because the system checks file access against it, not against
    // the user who launched the process.
    if (::stat(folder.c_str(), &info) != 0 || info.st_uid == ::geteuid()) return std::nullopt;
    std::vector<char> buffer(16 * 1024);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r can return 0 and still leave `found` null when the account has no entry, so both
    // are checked. The name points into `buffer` and must be copied before the function returns. A
    // failed lookup, an unknown account or an empty name falls through to the number.
    if (::getpwuid_r(info.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        *found->pw_name)
        return std::string(found->pw_name);
    return "user id " + std::to_string(info.st_uid);
}

}  // namespace

// Chooses between three sentences. A permission text leads to the owner check first, because a
// foreign owner explains the refusal better than the system's words, which that sentence leaves
// out. Any other text, such as "File exists", gets the last sentence with the text quoted.
std::string data_folder_failure(const std::filesystem::path& folder, std::string_view error) {
    if (holds(error, "Operation not permitted") || holds(error, "Permission denied") ||
        holds(error, "Read-only file system")) {
        if (auto owner = foreign_owner(folder))
            return fmt::format(
                "Quorla cannot use its data folder {} because it belongs to another account ({}), so Quorla may not "
                "make it private or write there. Make the folder yours, or choose another folder with "
                "VELMO_QUINT_DATA_DIR, then start Quorla again.",
                folder.string(), *owner);
        // Also reached when the owner cannot be found out: if a parent folder may not be searched,
        // the stat in foreign_owner fails too, hence the advice about the folders above.
        return fmt::format(
            "Quorla cannot use its data folder {} because it may not write there ({}). Make sure the folder and the "
            "folders above it belong to you and can be written, then start Quorla again.",
            folder.string(), error);
    }
    return fmt::format(
        "Quorla cannot create its data folder {} ({}). Make sure nothing else has that name and there is space for "
        "it, or choose another folder with VELMO_QUINT_DATA_DIR, then start Quorla again.",
        folder.string(), error);
}

std::optional<std::string> data_folder_refusal(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        // errno must be read before any other call can overwrite it. A path with nothing there is
        // no refusal, since the start may still create the folder.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return data_folder_failure(folder, std::strerror(errno));
    }
    // Something other than a folder is left for the start itself to report; only folders are
    // judged by owner here.
    if (!S_ISDIR(info.st_mode)) return std::nullopt;
    // The start makes the folder private, which only its owner (or the administrator) may.
    if (info.st_uid != ::geteuid() && ::geteuid() != 0) return data_folder_failure(folder, std::strerror(EPERM));
    return std::nullopt;
}

// The first matching phrase decides, so the order of the checks matters. Texts that match none are
// passed on, with the file's path added where it is lacking.
std::string store_open_failure(const std::filesystem::path& file, std::string_view error) {
    // The phrase alone is not enough, because "disk I/O error" has other causes. Only when
    // disk_full agrees is the disk blamed; otherwise the text goes on through the checks below
    // and, matching none, is quoted at the end.
    if ((holds(error, "disk I/O error") || holds(error, "database or disk is full") ||
         holds(error, "No space left on device")) &&
        disk_full(file.parent_path()))
        return fmt::format(
            "Quorla cannot open its meeting database {}: the disk that holds {} is full. Free some space on it, then "
            "start Quorla again.",
            file.string(), file.parent_path().string());
    if (holds(error, "database disk image is malformed"))
        return fmt::format("The meeting database {} is damaged, so Quorla cannot read it. {}", file.string(),
                           kNewStoreAdvice);
    if (holds(error, "file is not a database"))
        return fmt::format("The file {} is not a meeting database Quorla can read. {}", file.string(), kNewStoreAdvice);
    if (holds(error, "unable to open database file") || holds(error, "Operation not permitted") ||
        holds(error, "Permission denied"))
        return fmt::format(
            "Quorla cannot open or create its meeting database {}. Make sure you can read and write the file and "
            "its folder, then start Quorla again.",
            file.string());
    if (holds(error, "attempt to write a readonly database")) return store_read_only(file);
    // An error that already names the file is a complete sentence, such as the one identify_store
    // gives for another program's database, and a second prefix would only repeat the path.
    if (holds(error, file.string())) return std::string(error);
    return fmt::format("Quorla cannot open its meeting database {}: {}", file.string(), error);
}

std::optional<std::string> store_place_failure(const std::filesystem::path& file) {
    std::error_code error;
    // symlink_status does not follow links, so a link to a folder gives nothing here. The
    // error_code form keeps a missing or unreachable path from throwing; its type is then not
    // `directory`, which also gives nothing.
    if (std::filesystem::symlink_status(file, error).type() != std::filesystem::file_type::directory)
        return std::nullopt;
    return fmt::format(
        "The meeting database {} is a folder, not a file, so Quorla cannot open it. Move the folder out of the data "
        "folder and Quorla starts with a new, empty meeting store.",
        file.string());
}

std::string store_dangling_link(const std::filesystem::path& file, const std::filesystem::path& target) {
    return fmt::format(
        "The meeting database {} is a link to {}, which does not exist, so Quorla has not created a meeting store "
        "there. Restore the file the link points to, or remove the link and Quorla starts with a new, empty meeting "
        "store.",
        file.string(), target.string());
}

std::string store_started_new(const std::filesystem::path& file) {
    return fmt::format(
        "The meeting database {} was an empty file, so Quorla has started a new, empty meeting store in it. If your "
        "meetings were in it, restore the file from a backup while Quorla is closed.",
        file.string());
}

// Used directly and by store_open_failure, so both routes to a read-only store say the same.
std::string store_read_only(const std::filesystem::path& file) {
    return fmt::format(
        "Quorla cannot write to its meeting database {}: the file or its folder is read-only, so nothing could be "
        "saved. Make both writable for you, then start Quorla again.",
        file.string());
}

}  // namespace quorla::data
