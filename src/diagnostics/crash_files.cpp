/*
 * Scans a folder for recent crash-report files and queues a crash event for each one that belongs
 * to the given bundle. Scans form a chain: a timed task runs one scan and only then schedules the
 * next. Within a scan, files are first filtered and sorted by name and metadata, then read one
 * after another into a shared buffer, parsed and checked. A file with a problem is skipped, while
 * a handle that reports no enabled-since time ends the scan. No list of files already taken is
 * kept here, so a later scan hands over the same file again under the same fingerprint.
 */
#include "diagnostics/crash_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <span>

#include "core/regular_file.h"
#include "core/time.h"
#include "core/utf8.h"
#include "diagnostics/crash_body.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/uuid_text.h"

namespace quorla::diagnostics::crash_files {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxFiles = 32;
// The sum of the two limits below: 16,384 + 2,097,152 = 2,113,536. Change the three together, or
// the size filter in candidates() and the checks in read_report() no longer agree.
constexpr std::uintmax_t kMaxFileBytes = 2'113'536;
constexpr std::size_t kMaxHeaderBytes = 16'384;
constexpr std::size_t kMaxBodyBytes = 2'097'152;
// Matches the 512 frames per thread that read_body is documented to keep, so raising this value
// alone would gain nothing.
constexpr std::size_t kMaxFrames = 512;
constexpr std::size_t kMaxOffsets = 4;
constexpr std::int64_t kWeekMs = 604'800'000;
// The same week in another unit: this one is held against a file's modification time, kWeekMs
// against the capture time inside the body.
constexpr std::int64_t kWeekNs = 604'800LL * 1'000'000'000LL;
constexpr std::string_view kPrefix = "quorla-";
constexpr std::string_view kSuffix = ".ips";

struct Candidate {
    fs::path path;
    std::int64_t modified_ns;
};

// Takes exactly `count` ASCII digits off the front of `s`. On failure `s` stays as it was, but
// `out` may already hold a partial value, so callers must not use it then. "2026-" with count 4
// builds 2, 20, 202, 2026 and leaves "-".
bool read_digits(std::string_view& s, int count, int& out) {
    if (s.size() < static_cast<std::size_t>(count)) return false;
    out = 0;
    for (int i = 0; i < count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    s.remove_prefix(count);
    return true;
}

bool expect(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

// "2026-12-17 11:13:27.123 +0100": date, time with an optional fraction, numeric offset.
std::optional<std::int64_t> report_time_ms(std::string_view s) {
    using namespace std::chrono;
    int y, mo, d, h, mi, sec;
    if (!read_digits(s, 4, y) || !expect(s, '-') || !read_digits(s, 2, mo) || !expect(s, '-') ||
        !read_digits(s, 2, d) || !expect(s, ' ') || !read_digits(s, 2, h) || !expect(s, ':') ||
        !read_digits(s, 2, mi) || !expect(s, ':') || !read_digits(s, 2, sec))
        return std::nullopt;
    // The fraction is scaled to nanoseconds whatever its length: ".123" gives 123 after three
    // digits, and six more factors of ten make 123,000,000. Digits after the ninth are consumed
    // but do not count, which also keeps the value from overflowing. A point without digits is
    // refused.
    std::int64_t fraction_ns = 0;
    if (!s.empty() && s.front() == '.') {
        s.remove_prefix(1);
        int digits = 0;
        while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
            if (digits < 9) fraction_ns = fraction_ns * 10 + (s.front() - '0');
            ++digits;
            s.remove_prefix(1);
        }
        if (digits == 0) return std::nullopt;
        for (int i = digits; i < 9; ++i) fraction_ns *= 10;
    }
    if (!expect(s, ' ') || s.empty() || (s.front() != '+' && s.front() != '-')) return std::nullopt;
    const int sign = s.front() == '-' ? -1 : 1;
    s.remove_prefix(1);
    int offset_h, offset_m;
    if (!read_digits(s, 2, offset_h)) return std::nullopt;
    // The colon in the offset is optional, so "+0100" and "+01:00" both pass. Text left over after
    // the minutes makes the whole value invalid.
    if (!s.empty() && s.front() == ':') s.remove_prefix(1);
    if (!read_digits(s, 2, offset_m) || !s.empty() || offset_h > 23 || offset_m > 59) return std::nullopt;
    const year_month_day day{year{y}, month{static_cast<unsigned>(mo)}, std::chrono::day{static_cast<unsigned>(d)}};
    // day.ok() turns away dates such as 30 February. Second 60 is let through for leap seconds and
    // simply runs into the next minute.
    if (!day.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    // The offset is subtracted because the text gives local time: 11:13:27 +0100 is 10:13:27 UTC.
    // The 64-bit factors keep the sum out of `int` range limits.
    const std::int64_t seconds = sys_days(day).time_since_epoch().count() * 86'400LL + h * 3600LL + mi * 60LL + sec -
                                 sign * (offset_h * 3600LL + offset_m * 60LL);
    return seconds * 1000 + fraction_ns / 1'000'000;
}

// Returns a pointer into `object`, so it is valid only while that object lives unchanged. A value
// that is no object and an absent key both give null, which the helpers below accept; lookups can
// therefore be nested without a check at each step.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(std::string(key));
    return found == object.end() ? nullptr : &*found;
}

bool is_text(const Json* value, std::string_view text) {
    return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

// Accepts the boolean true and the string "true"; a number such as 1 does not count.
bool says_true(const Json* value) {
    return value && ((value->is_boolean() && value->get<bool>()) || is_text(value, "true"));
}

// Only non-negative JSON integers pass. A negative number, one with a fraction or a number inside
// a string gives no value, so callers need to check the upper bound only.
std::optional<std::uint64_t> unsigned_value(const Json* value) {
    if (!value || !value->is_number_unsigned()) return std::nullopt;
    return value->get<std::uint64_t>();
}

// Regular files named quorla-*.ips, modified at most 7 days ago and not in the future, of an
// acceptable size; the newest 32.
std::vector<Candidate> candidates(const fs::path& folder, std::int64_t now_ns) {
    // All filters run before the sort and the cut to 32, so a file that is too old, too large or
    // wrongly named does not take the place of a usable one.
    std::vector<Candidate> found;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return found;
    for (auto entry = entries; entry != fs::directory_iterator(); entry.increment(error)) {
        if (error) break;
        const std::string name = entry->path().filename().string();
        if (!utf8::validate(name) || name.size() < 7 || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
            continue;
        struct stat info {};
        // A symbolic link is not followed and does not count.
        if (::lstat(entry->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const std::int64_t modified_ns =
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000LL + info.st_mtim.tv_nsec;
        // Future times are ruled out first, so the difference is never negative. A file exactly
        // seven days old still passes.
        if (modified_ns > now_ns || now_ns - modified_ns > kWeekNs) continue;
        if (static_cast<std::uintmax_t>(info.st_size) > kMaxFileBytes) continue;
        found.push_back({entry->path(), modified_ns});
    }
    std::sort(found.begin(), found.end(),
              [](const Candidate& a, const Candidate& b) { return a.modified_ns > b.modified_ns; });
    if (found.size() > kMaxFiles) found.resize(kMaxFiles);
    return found;
}

struct ReportFile {
    Json header;
    Json body;
};

// The most a report file is read: the header line, the body and one byte more to tell a body
// that is too long.
constexpr std::size_t kReadLimit = kMaxHeaderBytes + kMaxBodyBytes + 1;

// The header line (at most 16,384 bytes with its line feed) and the body (at most 2 MiB).
// `buffer` holds kReadLimit bytes and serves every file of a scan, so a scan allocates and
// touches that memory once rather than growing a string anew for each file.
std::optional<ReportFile> read_report(const fs::path& path, std::span<char> buffer) {
    // A link among the reports is no report: its target is not read.
    auto opened = open_regular_file(path, O_RDONLY | O_NOFOLLOW);
    if (!opened) return std::nullopt;
    // release() hands the descriptor over to this function, so every path from here must reach the
    // close below; that is why a read error only sets `failed` and leaves the loop.
    const int fd = opened->release();
    std::size_t size = 0;
    bool failed = false;
    // A read may return less than asked for, so the loop goes on until end of file, an error or a
    // full buffer. A call interrupted by a signal is repeated.
    while (size < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + size, std::min<std::size_t>(8192, buffer.size() - size));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failed = true;
        if (got <= 0) break;
        size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (failed) return std::nullopt;
    const std::string_view text(buffer.data(), size);
    const auto line_end = text.find('\n');
    // The limit includes the line feed, hence the + 1. A file without a line feed, also an empty
    // one, has no header and is refused.
    if (line_end == std::string::npos || line_end + 1 > kMaxHeaderBytes) return std::nullopt;
    const std::string_view body_text = std::string_view(text).substr(line_end + 1);
    // This check works although the read stops at kReadLimit: the longest header leaves room for
    // 2,097,153 body bytes, one over the limit, and a shorter header leaves more. A cut-off body
    // is thus always seen as too long and never parsed as if complete.
    if (body_text.size() > kMaxBodyBytes) return std::nullopt;
    auto header = parse_json(std::string_view(text).substr(0, line_end + 1));
    if (!header) return std::nullopt;
    auto body = read_body(body_text);
    if (!body) return std::nullopt;
    return ReportFile{std::move(*header), std::move(*body)};
}

// One file into the queue; every problem skips it. Returns false when the scan must end.
bool take(Diagnostics& handle, const fs::path& path, std::string_view bundle_id, std::span<char> buffer) {
    // Asked anew for each file, so switching diagnostics off in the middle of a scan stops it
    // before the next file is opened.
    const auto since = handle.enabled_since();
    if (!since) return false;
    auto file = read_report(path, buffer);
    if (!file) return true;
    const Json& header = file->header;
    const Json& body = file->body;
    // Header and body must both name our bundle; the body is checked further down.
    if (!is_text(member(header, "bug_type"), "309") || !is_text(member(header, "bundleID"), bundle_id)) return true;
    const Json* incident = member(header, "incident_id");
    if (!incident || !incident->is_string()) return true;
    const auto incident_id = normalized_uuid(incident->get_ref<const std::string&>());
    if (!incident_id) return true;

    if (says_true(member(body, "isNonFatal")) || says_true(member(body, "isSimulated"))) return true;
    const Json* bundle_info = member(body, "bundleInfo");
    if (!bundle_info || !is_text(member(*bundle_info, "CFBundleIdentifier"), bundle_id)) return true;
    const Json* capture_text = member(body, "captureTime");
    const Json* launch_text = member(body, "procLaunch");
    if (!capture_text || !launch_text) return true;
    const auto capture_ms = date_ms(*capture_text);
    const auto launch_ms = date_ms(*launch_text);
    if (!capture_ms || !launch_ms) return true;
    const std::int64_t captured = *capture_ms;
    const std::int64_t launched = *launch_ms;
    // Drops crashes from before diagnostics were enabled, captures earlier than their own launch
    // and captures over a week old. The last is not covered by the file filter, since a file's
    // modification time can be later than the capture.
    if (captured < *since || captured < launched || captured < handle.now() - kWeekMs) return true;
    const auto pid = unsigned_value(member(body, "pid"));
    // The bounds make the narrowing to 32 bits below lossless; zero is no process id here.
    if (!pid || *pid < 1 || *pid > std::numeric_limits<std::uint32_t>::max()) return true;

    NativeReport report;
    // The exception details and the frames are optional: without them the crash is still queued,
    // with those parts of the report left at their defaults or absent.
    if (const Json* exception = member(body, "exception")) {
        if (const Json* signal = member(*exception, "signal")) report.signal = signal_number(*signal);
        if (const Json* type = member(*exception, "type")) report.exception = exception_number(*type);
    }
    report.frames = frames(header, body, bundle_id);
    // The fingerprint depends on the normalized incident id alone, so repeated scans produce the
    // same one for the same report. A crash is a single moment, so the period starts and ends at
    // the capture time.
    handle.enqueue(DiagnosticsEvent::Crash,
                   NativeDetails{.launch = NativeLaunch{static_cast<std::uint32_t>(*pid), launched},
                                 .fingerprint = "ips:" + *incident_id,
                                 .report = std::move(report),
                                 .period_start = captured,
                                 .period_end = captured});
    return true;
}

void schedule(std::shared_ptr<DiagnosticsExecutor> executor, std::shared_ptr<Diagnostics> handle, fs::path folder,
              std::string bundle_id, std::vector<std::chrono::milliseconds> waits, std::size_t step) {
    if (step >= waits.size()) return;
    // The wait and the executor reference are taken before the call because the closure moves
    // `waits` and `executor` away, and the order in which arguments are evaluated is not fixed.
    // The closure's shared pointer then keeps the executor alive.
    const auto wait = waits[step];
    DiagnosticsExecutor& runner = *executor;
    runner.run_blocking_after(wait, "Crash report scan",
                              [executor = std::move(executor), handle = std::move(handle), folder = std::move(folder),
                               bundle_id = std::move(bundle_id), waits = std::move(waits), step]() mutable {
                                  // Returning here ends the chain for good, as the next step is
                                  // scheduled only after a scan. With waits of 5 s and 60 s and a
                                  // scan of 1 s, the second scan starts 66 s after the first call.
                                  if (!handle->consent().enabled) return;
                                  recover(*handle, folder, bundle_id);
                                  schedule(std::move(executor), std::move(handle), std::move(folder),
                                           std::move(bundle_id), std::move(waits), step + 1);
                              });
}

}  // namespace

std::optional<std::int64_t> date_ms(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    // The two forms cannot be confused: the report form needs a space after the date and another
    // before the offset, so "2026-12-17T10:13:27Z" fails there and goes on to the RFC 3339 parser.
    if (auto ms = report_time_ms(text)) return ms;
    auto instant = parse_rfc3339(text);
    if (!instant) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(instant->time_since_epoch()).count();
}

// The numbers are fixed and must not be replaced by the constants of <signal.h>, which differ
// between platforms: SIGBUS is 10 here but 7 on x86-64 Linux.
std::uint8_t signal_number(const Json& name) {
    static constexpr std::pair<std::string_view, std::uint8_t> kSignals[] = {
        {"SIGILL", 4},  {"SIGTRAP", 5}, {"SIGABRT", 6},  {"SIGFPE", 8},
        {"SIGKILL", 9}, {"SIGBUS", 10}, {"SIGSEGV", 11}, {"SIGSYS", 12},
    };
    for (const auto& [text, number] : kSignals) {
        if (is_text(&name, text)) return number;
    }
    return 0;
}

// The numbers jump from 6 to 10, so they cannot be derived from the position in the table.
std::uint8_t exception_number(const Json& name) {
    static constexpr std::pair<std::string_view, std::uint8_t> kExceptions[] = {
        {"EXC_BAD_ACCESS", 1}, {"EXC_BAD_INSTRUCTION", 2}, {"EXC_ARITHMETIC", 3}, {"EXC_EMULATION", 4},
        {"EXC_SOFTWARE", 5},   {"EXC_BREAKPOINT", 6},      {"EXC_CRASH", 10},     {"EXC_RESOURCE", 11},
        {"EXC_GUARD", 12},     {"EXC_CORPSE_NOTIFY", 13},
    };
    for (const auto& [text, number] : kExceptions) {
        if (is_text(&name, text)) return number;
    }
    return 0;
}

std::optional<AppFrames> frames(const Json& header, const Json& body, std::string_view bundle_id) {
    const Json* slice = member(header, "slice_uuid");
    if (!slice || !slice->is_string()) return std::nullopt;
    const auto image = normalized_uuid(slice->get_ref<const std::string&>());
    if (!image) return std::nullopt;
    const Json* images = member(body, "usedImages");
    const Json* threads = member(body, "threads");
    const auto faulting = unsigned_value(member(body, "faultingThread"));
    // The thread index is checked against the array before it is used, because indexing a constant
    // JSON array out of range is undefined.
    if (!images || !images->is_array() || !threads || !threads->is_array() || !faulting || *faulting >= threads->size())
        return std::nullopt;
    const Json* thread_frames = member((*threads)[*faulting], "frames");
    if (!thread_frames || !thread_frames->is_array()) return std::nullopt;

    std::vector<std::uint32_t> offsets;
    std::size_t looked_at = 0;
    for (const Json& frame : *thread_frames) {
        // `looked_at` counts every frame, including those skipped below, so a deep stack without
        // any of our frames ends after 512 steps.
        if (looked_at++ >= kMaxFrames || offsets.size() >= kMaxOffsets) break;
        const auto index = unsigned_value(member(frame, "imageIndex"));
        const auto offset = unsigned_value(member(frame, "imageOffset"));
        // An unusable frame is skipped rather than ending the search, so our own frames below
        // system frames are still found.
        if (!index || *index >= images->size() || !offset || *offset > std::numeric_limits<std::uint32_t>::max())
            continue;
        const Json& used = (*images)[*index];
        if (!is_text(member(used, "CFBundleIdentifier"), bundle_id)) continue;
        const Json* uuid = member(used, "uuid");
        // Both ids are normalized before comparison, so spelling differences that normalization
        // removes do not matter. An id that cannot be normalized gives no value and never equals
        // `image`.
        if (!uuid || !uuid->is_string() || normalized_uuid(uuid->get_ref<const std::string&>()) != image) continue;
        const auto value = static_cast<std::uint32_t>(*offset);
        // Recursion repeats an offset; keeping each once leaves room for others. Offsets 100, 100,
        // 200 become 100, 200, in stack order.
        if (std::find(offsets.begin(), offsets.end(), value) == offsets.end()) offsets.push_back(value);
    }
    if (offsets.empty()) return std::nullopt;
    return AppFrames{*image, std::move(offsets)};
}

void recover(Diagnostics& handle, const fs::path& folder, std::string_view bundle_id) {
    // Wall-clock time, because it is compared with file modification times.
    const auto now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const auto found = candidates(folder, now_ns);
    if (found.empty()) return;
    // Allocated only once there is something to read, since it is over 2 MiB.
    std::vector<char> buffer(kReadLimit);
    for (const auto& candidate : found) {
        if (!take(handle, candidate.path, bundle_id, buffer)) return;
    }
}

void recover_on_launch(std::shared_ptr<DiagnosticsExecutor> executor, std::shared_ptr<Diagnostics> handle,
                       fs::path folder, std::string bundle_id, std::vector<std::chrono::milliseconds> waits) {
    // Starts at the first wait; an empty `waits` means that no scan is scheduled.
    schedule(std::move(executor), std::move(handle), std::move(folder), std::move(bundle_id), std::move(waits), 0);
}

}  // namespace quorla::diagnostics::crash_files
