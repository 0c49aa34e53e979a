// The crash intake over report files the tests write: what is read, what is skipped, and what
// one crash report becomes.
#include "diagnostics/crash_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <fstream>

#include "diagnostics/diagnostics_fixture.h"
#include "diagnostics/system_facts.h"

namespace quorla::diagnostics {
namespace {

constexpr const char* kBundle = "com.velmoquint";
constexpr const char* kImage = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
constexpr const char* kIncident = "6f1c9a80-33c4-4f0e-9d2b-7a51c2e8d0b4";

// "2026-12-17 11:13:27.123 +0000"
std::string report_time(std::int64_t ms) {
    // gmtime_r splits the seconds in UTC, which is what the literal +0000 promises. The remainder
    // of the division comes back as the three digits after the point, so 1,797,502,407,123 ends in
    // 10:13:27.123.
    const time_t seconds = static_cast<time_t>(ms / 1000);
    tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d +0000", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

struct Report {
    Json header;
    Json body;
    std::size_t header_bytes = 0;  // pads the header line (line feed included) to this size
    std::size_t body_bytes = 0;    // pads the body to this size
};

class CrashIntake : public DiagnosticsStore {
protected:
    CrashIntake() {
        // The real time replaces the fixed start value of the base class, because write() dates
        // the files from the system clock and both must agree on what is recent. The order is
        // consent, launch, capture, now: 3,600, 65 and 60 seconds back.
        clock = now_ms();
        consent_at = clock.load() - 3'600'000;
        captured = clock.load() - 60'000;
        launched = captured - 5'000;
    }

    // Consent given an hour ago, and the crashed run (pid 4321) recorded as a launch.
    std::shared_ptr<Diagnostics> consenting(const std::filesystem::path& data_dir) {
        auto handle = Diagnostics::open(data_dir, {.now_ms = [this] { return clock.load(); },
                                                   .os_version = [] { return std::optional<std::string>("12"); }});
        const auto now = clock.load();
        // The store takes the consent time from the clock, so the clock is turned back for this
        // one call and then restored. Otherwise consent would start now, and the crash of a minute
        // ago would lie before it.
        clock = consent_at;
        EXPECT_TRUE(handle->set_consent(true));
        clock = now;
        auto db = data::sqlite::Database::open((data_dir / "diagnostics.sqlite").string(), SQLITE_OPEN_READWRITE);
        // Build 0.1.2 and system 11 differ from the running build and the injected 12. A report
        // that names 0.1.2 therefore took its build from this row.
        EXPECT_TRUE(db->execute("INSERT INTO crash_launches VALUES (4321," + std::to_string(launched) +
                                ",'0.1.2','11','x86_64')"));
        return handle;
    }

    Report valid() const {
        Report r;
        r.header = {{"bug_type", "309"}, {"bundleID", kBundle}, {"incident_id", kIncident}, {"slice_uuid", kImage}};
        Json frames = Json::array();
        // Eight frames that give four offsets: 4096 belongs to image 1, 4,294,967,296 does not fit
        // in 32 bits, the second 1200 is a repeat, and 1600 comes fifth. What is left is 1200,
        // 1300, 1400 and 1500.
        for (auto [image, offset] : std::vector<std::pair<int, std::uint64_t>>{
                 {1, 4096}, {0, 1200}, {0, 4'294'967'296}, {0, 1200}, {0, 1300}, {0, 1400}, {0, 1500}, {0, 1600}})
            frames.push_back({{"imageIndex", image}, {"imageOffset", offset}});
        // imageIndex points into usedImages by position. Both images carry the same UUID, so the
        // frame of image 1 can't be told from the app's frames by UUID alone.
        r.body = {
            {"isNonFatal", false},
            {"bundleInfo", {{"CFBundleIdentifier", kBundle}}},
            {"captureTime", report_time(captured)},
            {"procLaunch", report_time(launched)},
            {"pid", 4321},
            {"exception", {{"type", "EXC_BAD_ACCESS"}, {"signal", "SIGSEGV"}}},
            {"faultingThread", 0},
            {"threads", Json::array({{{"frames", frames}}})},
            {"usedImages", Json::array({{{"CFBundleIdentifier", kBundle}, {"uuid", "1B4E28BA2FA111D2883F0016D3CCA427"}},
                                        {{"CFBundleIdentifier", "org.system.libc"}, {"uuid", kImage}}})}};
        return r;
    }

    static void write(const std::filesystem::path& folder, const std::string& name, const Report& r,
                      std::int64_t age_seconds = 60) {
        std::filesystem::create_directories(folder);
        std::string header = to_compact_json(r.header);
        // One byte is kept for the line feed: 16,384 means 16,383 bytes of JSON and spaces plus
        // the line feed. The sizes are unsigned, so header_bytes has to be larger than the JSON
        // itself.
        if (r.header_bytes) header.append(r.header_bytes - header.size() - 1, ' ');
        std::string body = to_compact_json(r.body);
        // Spaces after the JSON keep it valid, so a refusal comes from the size and not from a
        // parse error.
        if (r.body_bytes) body.append(r.body_bytes - body.size(), ' ');
        const auto path = folder / name;
        // The temporary stream closes at the end of this statement. The times must be set after
        // that, since a later flush would move the modification time back to now.
        std::ofstream(path, std::ios::binary) << header << '\n' << body;
        const time_t when = ::time(nullptr) - age_seconds;
        timespec times[2] = {{when, 0}, {when, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    // The native parts of the crash reports queued by one scan.
    std::vector<std::string> scan(Diagnostics& handle, const std::filesystem::path& folder) {
        crash_files::recover(handle, folder, kBundle);
        std::vector<std::string> out;
        for (const auto& [id, body] : handle.pending().value_or(std::vector<PendingReport>{})) {
            if (body["event"] == "crash")
                out.push_back(to_compact_json(body["native"]) + " " + body["build"].get<std::string>());
        }
        return out;
    }

    std::int64_t consent_at = 0;
    std::int64_t captured = 0;
    std::int64_t launched = 0;
};

TEST_F(CrashIntake, OneReportAndTheFilesThatAreSkipped) {
    const std::string reported =
        R"({"signal":11,"exception":1,"frames":{"image":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","offsets":[1200,1300,1400,1500]}} 0.1.2)";
    // A case without want expects the file to be skipped. The default name passes the name check,
    // so the changed field is the cause.
    struct Case {
        const char* name;
        std::function<void(Report&)> change;
        std::string file_name = "quorla-2026-12-17-101010.ips";
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"a crash of a recorded launch", [](Report&) {}, "quorla-2026-12-17-101010.ips", {reported}},
        {"bug_type as a number", [](Report& r) { r.header["bug_type"] = 309; }},
        {"isNonFatal as the text true", [](Report& r) { r.body["isNonFatal"] = "true"; }},
        {"isSimulated", [](Report& r) { r.body["isSimulated"] = true; }},
        {"another bundle", [](Report& r) { r.body["bundleInfo"]["CFBundleIdentifier"] = "com.other"; }},
        {"a header line of 16,384 bytes", [](Report& r) { r.header_bytes = 16'384; }, "quorla-a.ips", {reported}},
        {"a header line of 16,385 bytes", [](Report& r) { r.header_bytes = 16'385; }},
        {"a body of 2,097,152 bytes", [](Report& r) { r.body_bytes = 2'097'152; }, "quorla-b.ips", {reported}},
        {"a body of 2,097,153 bytes", [](Report& r) { r.body_bytes = 2'097'153; }},
        {"a launch more than a second away",
         [this](Report& r) { r.body["procLaunch"] = report_time(launched - 1001); }},
        {"a launch exactly a second away",
         [this](Report& r) { r.body["procLaunch"] = report_time(launched + 1000); },
         "quorla-c.ips",
         {reported}},
        {"captured 1 ms before consent",
         [this](Report& r) {
             // One millisecond under the consent time is enough to refuse the report. The launch
             // stays the recorded one, so the launch match can't be the reason.
             r.body["captureTime"] = report_time(consent_at - 1);
             r.body["procLaunch"] = report_time(launched);
         }},
        {"another process id", [](Report& r) { r.body["pid"] = 4322; }},
        {"SIGPIPE and an unknown exception",
         [](Report& r) {
             r.body["exception"] = {{"type", "EXC_OTHER"}, {"signal", "SIGPIPE"}};
             r.body["threads"][0]["frames"] = Json::array();
         },
         "quorla-d.ips",
         {R"({"signal":0,"exception":0} 0.1.2)"}},
        {"a name without the prefix", [](Report&) {}, "other-2026.ips"},
        {"a name without the suffix", [](Report&) {}, "quorla-2026.ips.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and store for each case: the cases share one incident id, and a store that
        // had seen it would refuse it the next time.
        testing::TempDir data;
        auto handle = consenting(data.path());
        Report r = valid();
        c.change(r);
        write(data / "crash-reports", c.file_name, r);
        EXPECT_EQ(scan(*handle, data / "crash-reports"), c.want);
    }
}

TEST_F(CrashIntake, AnIncidentIsQueuedOnceWhateverItsCaseAndALinkIsNotFollowed) {
    testing::TempDir data;
    auto handle = consenting(data.path());
    Report lower = valid();
    Report upper = valid();
    // Braces are removed and capitals lowered before the id becomes the fingerprint, so both files
    // give the key checked below.
    upper.header["incident_id"] = "{6F1C9A80-33C4-4F0E-9D2B-7A51C2E8D0B4}";
    write(data / "crash-reports", "quorla-1.ips", lower);
    write(data / "crash-reports", "quorla-2.ips", upper);
    EXPECT_EQ(scan(*handle, data / "crash-reports").size(), 1u);
    EXPECT_EQ(rows_of(data.path(), "SELECT fingerprint FROM native_seen"),
              std::vector<std::string>{"ips:6f1c9a80-33c4-4f0e-9d2b-7a51c2e8d0b4"});

    testing::TempDir other;
    // This store hasn't seen the incident and has the same launch recorded, so the empty result
    // must come from the link: the file it points to is a valid report.
    auto fresh = consenting(other.path());
    std::filesystem::create_directories(other / "crash-reports");
    std::filesystem::create_symlink(data / "crash-reports" / "quorla-1.ips", other / "crash-reports" / "quorla-3.ips");
    EXPECT_EQ(scan(*fresh, other / "crash-reports"), std::vector<std::string>{});
}

TEST_F(CrashIntake, OnlyTheNewest32FilesOfAWeekAreRead) {
    testing::TempDir data;
    auto handle = consenting(data.path());
    for (int i = 0; i < 40; ++i) {
        Report r = valid();
        char incident[40];
        // Zero padding makes text order the same as number order, which the fingerprint comparison
        // at the end relies on.
        std::snprintf(incident, sizeof incident, "00000000-0000-4000-8000-%012d", i);
        r.header["incident_id"] = incident;
        write(data / "crash-reports", "quorla-" + std::to_string(i) + ".ips", r, 100 + i);
    }
    Report old = valid();
    old.header["incident_id"] = "00000000-0000-4000-8000-999999999999";
    // A week is 604,800 seconds, so this file is one second too old.
    write(data / "crash-reports", "quorla-old.ips", old, 604'801);
    crash_files::recover(*handle, data / "crash-reports", kBundle);
    EXPECT_EQ(rows_of(data.path(), "SELECT count(*) FROM pending"), std::vector<std::string>{"32"});
    // File i is i seconds older than file 0: the eight oldest are left alone.
    EXPECT_EQ(
        rows_of(data.path(),
                "SELECT count(*) FROM native_seen WHERE fingerprint >= 'ips:00000000-0000-4000-8000-000000000032'"),
        std::vector<std::string>{"0"});
}

TEST(CrashFiles, TimeTextsAndNames) {
    struct Case {
        Json value;
        std::optional<std::int64_t> want;
    };
    // The accepted spellings name the same second: 11:13:27 at +01:00 is 10:13:27 in UTC. A
    // missing fraction counts as 0, and digits past the third are cut, not rounded, so .1239 gives
    // 123. A text without a zone and a bare number give nothing.
    const Case cases[] = {
        {"2026-12-17 11:13:27.123 +0100", 1'797'502'407'123},
        {"2026-12-17 10:13:27 +0000", 1'797'502'407'000},
        {"2026-12-17 10:13:27.1239 -0000", 1'797'502'407'123},
        {"2026-12-17T10:13:27.123Z", 1'797'502'407'123},
        {"2026-12-17T11:13:27.123+01:00", 1'797'502'407'123},
        {"2026-12-17 10:13:27", std::nullopt},
        {"yesterday", std::nullopt},
        {1'797'502'407'123, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(crash_files::date_ms(c.value), c.want) << c.value;
    // These are the Darwin numbers. Linux on x86-64 uses 7 and 31 for these two names, so a Linux
    // host's signal header can't serve as the table.
    EXPECT_EQ(crash_files::signal_number("SIGBUS"), 10);
    EXPECT_EQ(crash_files::signal_number("SIGSYS"), 12);
    EXPECT_EQ(crash_files::signal_number("SIGPIPE"), 0);
    // Names are matched as text and in their exact case; a number, even a valid one, gives 0.
    EXPECT_EQ(crash_files::signal_number(11), 0);
    EXPECT_EQ(crash_files::exception_number("EXC_CORPSE_NOTIFY"), 13);
    EXPECT_EQ(crash_files::exception_number("exc_bad_access"), 0);
}

}  // namespace
}  // namespace quorla::diagnostics
