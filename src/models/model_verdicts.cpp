#include "models/model_verdicts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <expected>
#include <system_error>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "core/confined_file.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/json_fields.h"
#include "core/log.h"
#include "core/regular_file.h"
#include "models/model_files.h"

namespace quorla::models {

namespace fs = std::filesystem;

namespace {

// The remembered digests are a few lines per model; anything larger is not ours.
constexpr std::size_t kMaxVerdictFileBytes = 64 * 1024;

// File times come from a coarse clock: a file rewritten within the same tick as the read that
// hashed it keeps its identity. A digest is therefore trusted only when the file's last change
// lies clearly before the moment the digest was taken; a newer file is read again, and from then
// on the later reading counts. The change time is the one to judge by: the kernel sets it from
// the same clock as the check's at every change, so a modification time set into the future
// (a copy from a machine whose clock runs ahead) cannot keep a file "recently changed" for ever.
constexpr std::int64_t kRacyWindowNs = 2'000'000'000;

// Reads and replacements of the verdict file, from any thread.
std::mutex& verdict_file_mutex() {
    static std::mutex mutex;
    return mutex;
}

// One hash at a time: two checks of the same new file (the model screen asks for every model at
// once) then read it once, the later one finding the earlier one's digest.
std::mutex& hashing_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The remembered digests, read only from a regular file at the name itself: a link there is
// never followed (its target is no file of ours), and reads as no verdicts at all.
Json read_verdicts(const fs::path& models_dir) {
    auto opened = open_regular_file(models_dir / kVerdictFileName, O_RDONLY | O_NOFOLLOW);
    if (!opened) return Json::object();
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(opened->get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || text.size() + static_cast<std::size_t>(got) > kMaxVerdictFileBytes) return Json::object();
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return Json::object();
    return std::move(*parsed);
}

std::optional<std::string> remembered_digest(const fs::path& models_dir, std::string_view file_name,
                                             const FileIdentity& identity) {
    std::lock_guard lock(verdict_file_mutex());
    const Json verdicts = read_verdicts(models_dir);
    const auto entry = verdicts.find(std::string(file_name));
    if (entry == verdicts.end() || !entry->is_object()) return std::nullopt;
    // An entry of another shape is no verdict: the file is hashed again.
    using json_fields::NullIs;
    constexpr std::uint64_t kAny = std::numeric_limits<std::uint64_t>::max();
    const auto size = json_fields::unsigned_field(*entry, "size", NullIs::WrongType, kAny);
    const auto mtime_ns = json_fields::int_field(*entry, "mtimeNs", NullIs::WrongType);
    // An entry without a change time (written before it was kept) matches nothing: the file
    // is read once more.
    const auto ctime_ns = json_fields::int_field(*entry, "ctimeNs", NullIs::WrongType);
    const auto inode = json_fields::unsigned_field(*entry, "inode", NullIs::WrongType, kAny);
    const auto device = json_fields::unsigned_field(*entry, "device", NullIs::WrongType, kAny);
    if (!size || !mtime_ns || !ctime_ns || !inode || !device) return std::nullopt;
    if (FileIdentity{*size, *mtime_ns, *ctime_ns, *inode, *device} != identity) return std::nullopt;
    // A digest taken while the file was written by this program (a download) needs no margin.
    const auto written_here = json_fields::bool_field(*entry, "writtenHere", NullIs::WrongType, false);
    if (!written_here) return std::nullopt;
    if (!*written_here) {
        const auto taken_ns = json_fields::int_field(*entry, "takenNs", NullIs::WrongType);
        if (!taken_ns || identity.ctime_ns + kRacyWindowNs >= *taken_ns) return std::nullopt;
    }
    const auto digest = json_fields::string_field(*entry, "sha256", NullIs::WrongType);
    if (!digest || digest->size() != 64) return std::nullopt;
    return *digest;
}

void store_digest(const fs::path& models_dir, std::string_view file_name, const FileIdentity& identity,
                  std::string_view digest, std::int64_t taken_ns, bool written_here) {
    std::lock_guard lock(verdict_file_mutex());
    Json verdicts = read_verdicts(models_dir);
    Json entry = Json::object();
    entry["size"] = identity.size;
    entry["mtimeNs"] = identity.mtime_ns;
    entry["ctimeNs"] = identity.ctime_ns;
    entry["inode"] = identity.inode;
    entry["device"] = identity.device;
    entry["sha256"] = std::string(digest);
    entry["takenNs"] = taken_ns;
    if (written_here) entry["writtenHere"] = true;
    verdicts[std::string(file_name)] = std::move(entry);
    // The models folder is the user's: whatever another program put at the list's name (a link
    // to a file elsewhere above all) is left as it is, and the list is written through the
    // folder's handle, never through a link.
    struct stat at_name {};
    if (::lstat((models_dir / kVerdictFileName).c_str(), &at_name) == 0 && !S_ISREG(at_name.st_mode)) {
        log::warn("The speech model digests are not remembered: something other than a file holds their name",
                  {{"file", std::string(file_name)}});
        return;
    }
    if (auto written = write_file_below(models_dir, {}, kVerdictFileName, to_compact_json(verdicts)); !written)
        log::warn("Could not remember a speech model's digest: " + written.error().text,
                  {{"file", std::string(file_name)}});
}

// Whether the file starts with the ggml magic; a failing read gives the system's error.
std::expected<bool, int> starts_with_magic(int fd) {
    std::array<unsigned char, 4> magic{};
    std::size_t done = 0;
    while (done < magic.size()) {
        const ssize_t n = ::pread(fd, magic.data() + done, magic.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    const std::uint32_t value = magic[0] | (magic[1] << 8) | (magic[2] << 16) | (std::uint32_t(magic[3]) << 24);
    return value == kGgmlMagic;
}

}  // namespace

std::int64_t wall_clock_ns() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

Result<FileIdentity> identity_of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(errno_text());
    const auto ns = [](const struct timespec& at) {
        return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
    };
    return FileIdentity{static_cast<std::uint64_t>(info.st_size), ns(info.st_mtim), ns(info.st_ctim),
                        static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_dev)};
}

Result<std::string> file_sha256(int fd) {
    auto hashed = sha256_of_fd(fd);
    if (!hashed) return fail(std::system_category().message(hashed.error()));
    return std::move(*hashed);
}

ModelCheck check_speech_model(const fs::path& models_dir, data::WhisperModel model, std::string_view expected_sha256,
                              WallClockNs clock) {
    const SpeechModel& wanted = speech_model(model);
    const fs::path path = models_dir / wanted.file_name;
    auto opened = open_regular(path);
    if (!opened) {
        switch (opened.error().problem) {
            case FileProblem::Missing: return {ModelVerdict::Missing};
            case FileProblem::NotRegular: return {ModelVerdict::NotRegular};
            case FileProblem::Link:  // links are followed here: a loop of them
            case FileProblem::Unreadable: return {ModelVerdict::Unreadable, opened.error().error_number};
        }
    }
    const int fd = opened->get();
    struct stat info {};
    if (::fstat(fd, &info) != 0) return {ModelVerdict::Unreadable, errno};
    auto identity = identity_of(fd);
    if (!identity) return {ModelVerdict::Unreadable, EIO};
    if (identity->size != wanted.size) return {ModelVerdict::WrongSize};
    const auto magic = starts_with_magic(fd);
    if (!magic) return {ModelVerdict::Unreadable, magic.error()};
    if (!*magic) return {ModelVerdict::NotGgml};
    if (expected_sha256.empty()) return {ModelVerdict::Damaged};

    auto digest = remembered_digest(models_dir, wanted.file_name, *identity);
    if (!digest) {
        std::lock_guard hashing(hashing_mutex());
        digest = remembered_digest(models_dir, wanted.file_name, *identity);
        if (!digest) {
            log::info("Verifying the speech model file", {{"file", std::string(wanted.file_name)}});
            const std::int64_t taken_ns = clock();
            auto hashed = sha256_of_fd(fd);
            if (!hashed) return {ModelVerdict::Unreadable, hashed.error()};
            // A file still being written while it was read is judged now and read again next time.
            auto after = identity_of(fd);
            if (after && *after == *identity)
                store_digest(models_dir, wanted.file_name, *identity, *hashed, taken_ns, false);
            digest = std::move(*hashed);
        }
    }
    return {*digest == expected_sha256 ? ModelVerdict::Ready : ModelVerdict::Damaged};
}

void remember_digest(const fs::path& path, std::string_view sha256) {
    auto opened = open_regular_file(path);
    if (!opened) return;
    auto identity = identity_of(opened->get());
    if (!identity) return;
    store_digest(path.parent_path(), path.filename().string(), *identity, sha256, wall_clock_ns(), true);
}

}  // namespace quorla::models
