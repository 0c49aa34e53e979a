/*
 * Writes a crash report from inside a signal handler, in the two-part JSON form the crash-file
 * intake reads. install() does the work that needs memory beforehand: it prunes old reports, opens
 * the folder, builds the fixed pieces of JSON and registers the handler. When a fatal signal
 * arrives and consent is on, the handler joins those pieces with the time, process id, signal name
 * and stack addresses, using stack buffers only. It then restores the default action and raises
 * the signal again, so the process still ends as the system would have ended it. At most one
 * report is written per process.
 */
#include "diagnostics/crash_writer.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/ids.h"
#include "core/json.h"
#include "platform/code_images.h"
#include "platform/signal_frames.h"

namespace quorla::diagnostics::crash_writer {

namespace {

namespace fs = std::filesystem;

// The same number as the files one intake scan takes.
constexpr std::size_t kKeptReports = 32;
constexpr int kMaxFrames = 64;
// A signal added here also needs a case in signal_name() and a row in the intake's
// signal_number(), or its reports carry signal 0.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

// Prepared at install; read-only afterwards, so the handler may use it.
struct Prepared {
    // Kept open for the life of the process, so the handler creates its file relative to it and
    // needs no path.
    int folder_fd = -1;
    std::string header_tail;  // from "bundleID" to the end of the header line
    std::string body_head;    // from the body's start to "captureTime":
    std::string launch_part;  // "procLaunch": ... ,"pid":
    std::string images_part;  // "usedImages": ... }
    platform::CodeImage image;
};

// Set once by install(), before the handlers are registered, and never freed, because a signal can
// arrive at any later moment. Non-null also marks that install() has run.
Prepared* g_prepared = nullptr;
// Off until set_consent(true) is called, so installing the handler alone writes nothing.
std::atomic<bool> g_consent{false};
// Never reset: the first crash claims the one report, and a further fatal signal, also one raised
// while writing, goes straight to the default action.
std::atomic<bool> g_writing{false};
struct sigaction g_previous[sizeof(kFatalSignals) / sizeof(int)];

// --- what runs inside the handler: fixed buffers, integers, write(2) ---

class Out {
public:
    // Does not own the descriptor. The buffer is written out by the destructor, so an Out must be
    // gone before its descriptor is closed.
    explicit Out(int fd) : m_fd(fd) {}
    ~Out() { flush(); }
    void text(const char* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            if (m_used == sizeof(m_buffer)) flush();
            m_buffer[m_used++] = data[i];
        }
    }
    void text(const char* zero_terminated) { text(zero_terminated, std::strlen(zero_terminated)); }
    void text(const std::string& s) { text(s.data(), s.size()); }
    // Digits arise lowest first and are sent in reverse. `min_digits` pads with zeros: 7 with 3
    // gives "007", and 0 with the default gives "0" because the loop body runs at least once. A
    // 64-bit value has at most 20 digits; `min_digits` must not exceed the 24 places of the array.
    void number(std::uint64_t value, int min_digits = 1) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 || count < min_digits);
        while (count > 0) text(&digits[--count], 1);
    }
    // A short write is continued from where it stopped. After a failed one the rest is dropped,
    // yet `m_used` still returns to 0, as text() relies on an empty buffer after a flush.
    void flush() {
        std::size_t done = 0;
        while (done < m_used) {
            const ssize_t wrote = ::write(m_fd, m_buffer + done, m_used - done);
            if (wrote <= 0) break;
            done += static_cast<std::size_t>(wrote);
        }
        m_used = 0;
    }

private:
    int m_fd;
    char m_buffer[4096];
    std::size_t m_used = 0;
};

struct Civil {
    std::int64_t year;
    unsigned month, day, hour, minute, second, millisecond;
};

// Days since 1970 to a calendar date (the proleptic Gregorian calendar), integers only.
Civil civil_from_ms(std::int64_t ms) {
    // Expects a time from 1970 on: `%` keeps the sign in C++, so a negative remainder would wrap
    // when cast to unsigned.
    std::int64_t seconds = ms / 1000;
    const auto millisecond = static_cast<unsigned>(ms % 1000);
    std::int64_t days = seconds / 86'400;
    std::int64_t rest = seconds % 86'400;
    // Moves day 0 from 1970-01-01 to 0000-03-01. With years starting in March the leap day falls
    // at a year's end, and every era of 400 years has exactly 146,097 days.
    days += 719'468;
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const auto doe = static_cast<unsigned>(days - era * 146'097);
    // Takes out the leap days so that a division by 365 gives the year of the era. For 1970-01-01,
    // `days` is 719,468, `era` 4, `doe` 135,080 and `yoe` 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March follow a pattern of 153 days per five months. In the example `doy`
    // is 306, so `mp` is 10 and `day` is 1.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    // `mp` 0 is March and 11 is February. January and February belong to the next calendar year,
    // hence the added 1: 369 + 1600 + 1 = 1970.
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
    return {year,
            month,
            day,
            static_cast<unsigned>(rest / 3600),
            static_cast<unsigned>(rest % 3600 / 60),
            static_cast<unsigned>(rest % 60),
            millisecond};
}

// "2026-12-17 11:13:27.123 +0000"
void write_time(Out& out, std::int64_t ms) {
    const Civil c = civil_from_ms(ms);
    // The widths matter: the intake's parser expects exactly four digits for the year and two for
    // each of the next five fields.
    out.number(static_cast<std::uint64_t>(c.year), 4);
    out.text("-");
    out.number(c.month, 2);
    out.text("-");
    out.number(c.day, 2);
    out.text(" ");
    out.number(c.hour, 2);
    out.text(":");
    out.number(c.minute, 2);
    out.text(":");
    out.number(c.second, 2);
    out.text(".");
    out.number(c.millisecond, 3);
    // The fields are computed in UTC, so the offset is constant.
    out.text(" +0000");
}

// Returns literals, so nothing is allocated in the handler. The names must match the intake's
// table letter for letter.
const char* signal_name(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
        case SIGSYS: return "SIGSYS";
        default: return "";
    }
}

void write_frame(Out& out, const platform::CodeImage& image, std::uintptr_t address, bool first) {
    if (!first) out.text(",");
    // The indexes refer to the order in `images_part`: 0 is our executable, 1 the entry "other".
    // With a base of 0x1000, address 0x1234 becomes offset 564. Any other address is written whole
    // under index 1, whose entry has no bundle identifier, so the intake passes over it.
    if (image.contains(address)) {
        out.text("{\"imageIndex\":0,\"imageOffset\":");
        out.number(address - image.base);
    } else {
        out.text("{\"imageIndex\":1,\"imageOffset\":");
        out.number(address);
    }
    out.text("}");
}

void write_report(int signal, void* context) {
    const Prepared& p = *g_prepared;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Read once and used for both the file name and captureTime, so the two agree.
    const std::int64_t captured = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;

    // quorla-2026-12-17-111327.123.ips
    char name[64];
    {
        const Civil c = civil_from_ms(captured);
        char* at = name;
        // Writes a fixed number of digits from right to left and moves on; higher digits that do
        // not fit are cut off.
        auto put = [&at](std::uint64_t value, int digits) {
            for (int i = digits - 1; i >= 0; --i) {
                at[i] = static_cast<char>('0' + value % 10);
                value /= 10;
            }
            at += digits;
        };
        std::memcpy(at, "quorla-", 7);
        at += 7;
        put(static_cast<std::uint64_t>(c.year), 4);
        *at++ = '-';
        put(c.month, 2);
        *at++ = '-';
        put(c.day, 2);
        *at++ = '-';
        put(c.hour, 2);
        put(c.minute, 2);
        put(c.second, 2);
        *at++ = '.';
        put(c.millisecond, 3);
        // Five bytes, so the terminating zero is copied too. The name takes 33 of the 64 bytes.
        std::memcpy(at, ".ips", 5);
    }
    // O_EXCL never overwrites: if a file of the same millisecond exists, no report is written.
    // Mode 0600 leaves the file to its owner.
    const int fd = ::openat(p.folder_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;

    void* addresses[kMaxFrames];
    const int count = ::backtrace(addresses, kMaxFrames);
    const std::uintptr_t pc = platform::interrupted_pc(context);
    // The handler's own frames come first: start after the faulting instruction's entry.
    const int first_caller = platform::first_caller_frame(addresses, count, pc);
    {
        // The block ends before the close below, so the destructor's last flush still has an open
        // descriptor.
        Out out(fd);
        out.text(p.header_tail);
        out.text(p.body_head);
        out.text("\"");
        write_time(out, captured);
        out.text("\",");
        out.text(p.launch_part);
        out.number(static_cast<std::uint64_t>(::getpid()));
        out.text(",\"exception\":{\"signal\":\"");
        out.text(signal_name(signal));
        // Only the crashing thread is recorded, so it is index 0.
        out.text("\"},\"faultingThread\":0,\"threads\":[{\"triggered\":true,\"frames\":[");
        bool first = true;
        // The interrupted instruction goes first, followed by its callers. Without a known address
        // the list starts with the callers, and `first` keeps the commas right in both cases.
        if (pc != 0) {
            write_frame(out, p.image, pc, true);
            first = false;
        }
        for (int i = first_caller; i < count; ++i) {
            write_frame(out, p.image, reinterpret_cast<std::uintptr_t>(addresses[i]), first);
            first = false;
        }
        out.text("]}],");
        out.text(p.images_part);
    }
    ::close(fd);
}

void on_fatal_signal(int signal, siginfo_t*, void* context) {
    const int saved_errno = errno;
    // The order counts: the exchange runs only with consent on, so a signal without consent does
    // not use up the one report.
    if (g_prepared && g_consent.load() && !g_writing.exchange(true)) write_report(signal, context);
    // Let the signal do what it would have done without us.
    struct sigaction fallback {};
    // A signal is blocked while its own handler runs, so the raise below takes effect once this
    // function returns, by then with the default action.
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    errno = saved_errno;
    ::raise(signal);
}

// --- preparation, outside the handler ---

std::string json_text(std::string_view text) { return to_compact_json(Json(std::string(text))); }

// Keeps the newest reports so that the folder never grows past what the intake reads.
void prune(const fs::path& folder) {
    std::vector<std::pair<fs::file_time_type, fs::path>> reports;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!name.starts_with("quorla-") || !name.ends_with(".ips") || !entry->is_regular_file(error)) continue;
        reports.emplace_back(entry->last_write_time(error), entry->path());
    }
    // With 31 reports or fewer there is already a free place. With exactly 32, the loop below
    // starts at index 31 and removes just the oldest.
    if (reports.size() < kKeptReports) return;
    std::sort(reports.begin(), reports.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // One place stays free for the report of this run.
    for (std::size_t i = kKeptReports - 1; i < reports.size(); ++i) fs::remove(reports[i].second, error);
}

}  // namespace

std::optional<std::string> executable_image_id() {
    platform::CodeImage image = platform::executable_image();
    if (image.build_id.empty()) return std::nullopt;
    return image.build_id;
}

// A second call succeeds without changing anything, even with other arguments.
Status install(const fs::path& folder, std::string_view bundle_id, std::int64_t process_start_ms) {
    if (g_prepared) return {};
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail("could not create the crash report folder: " + error.message());
    // The folder is the data folder's: a link put in its place is not followed, and reports are
    // created in the folder's own handle.
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder_fd < 0) return fail("could not open the crash report folder: " + std::string(std::strerror(errno)));
    ::fchmod(folder_fd, 0700);
    prune(folder);

    auto* prepared = new Prepared;
    prepared->folder_fd = folder_fd;
    prepared->image = platform::executable_image();
    const std::string bundle = json_text(bundle_id);
    const std::string image_id = prepared->image.build_id.empty() ? std::string("00000000-0000-0000-0000-000000000000")
                                                                  : prepared->image.build_id;
    // The incident id is made here, not in the handler; one per process is enough because at most
    // one report is written. `image_id` goes into both this line and the first image below, since
    // the intake accepts offsets only where the two match.
    prepared->header_tail = "{\"bug_type\":\"309\",\"bundleID\":" + bundle + ",\"incident_id\":\"" + new_uuid_v4() +
                            "\",\"slice_uuid\":\"" + image_id + "\",\"name\":\"quorla\"}\n";
    prepared->body_head =
        "{\"isNonFatal\":false,\"bundleInfo\":{\"CFBundleIdentifier\":" + bundle + "},\"captureTime\":";
    {
        // The launch time, to the millisecond, in the same form as the capture time.
        const Civil c = civil_from_ms(process_start_ms);
        char text[64];
        std::snprintf(text, sizeof(text), "%04lld-%02u-%02u %02u:%02u:%02u.%03u +0000", static_cast<long long>(c.year),
                      c.month, c.day, c.hour, c.minute, c.second, c.millisecond);
        prepared->launch_part = "\"procLaunch\":\"" + std::string(text) + "\",\"pid\":";
    }
    prepared->images_part = "\"usedImages\":[{\"CFBundleIdentifier\":" + bundle + ",\"uuid\":\"" + image_id +
                            "\",\"name\":\"quorla\"},{\"name\":\"other\"}]}\n";
    // Must come after every field is filled and before the handlers are registered, as the handler
    // reads it without a lock.
    g_prepared = prepared;

    // The first backtrace loads the unwinder, which may allocate: do it here, not in the handler.
    void* warm_up[4];
    (void)::backtrace(warm_up, 4);

    // A stack overflow still gets its report: the handler runs on a stack of its own. This is
    // the installing (main) thread's; the programs give every thread they start its own.
    static std::vector<char> alternate_stack(std::max<std::size_t>(SIGSTKSZ, 64 * 1024));
    // The buffer is static because the system keeps using its address after install() has
    // returned.
    stack_t stack{};
    stack.ss_sp = alternate_stack.data();
    stack.ss_size = alternate_stack.size();
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    // SA_SIGINFO supplies the context from which the interrupted address is read; SA_ONSTACK makes
    // the handler use the stack set up above.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        if (::sigaction(kFatalSignals[i], &action, &g_previous[i]) != 0)
            return fail("could not install the crash report handler: " + std::string(std::strerror(errno)));
    }
    return {};
}

// Takes effect for the next fatal signal; the handlers stay registered either way.
void set_consent(bool enabled) { g_consent.store(enabled); }

}  // namespace quorla::diagnostics::crash_writer
