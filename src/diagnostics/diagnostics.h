#pragma once
// Opt-in diagnostics: consent, the launches crash reports are matched against, and the queue of
// small reports waiting for upload, in `diagnostics.sqlite` of the data folder (apart from the
// meeting database). Nothing is recorded until the user has said yes, and nothing from before
// that moment is ever queued. Reports carry no meeting content.
//
// One handle per process, shared by every holder and never closed. Nothing here writes a log
// line or makes a caller fail: database problems read as "off", and `enqueue` silently drops
// what it may not or cannot keep.
//
// Threading: one lock around the one connection; every operation holds it for its own span.
// The uploader runs on a thread of its own, stopped and joined when the handle goes away.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/diagnostics_sink.h"
#include "core/json.h"
#include "core/result.h"
#include "core/url.h"
#include "data/sqlite.h"

namespace quorla {
class HttpClient;
}
namespace quorla::platform {
class HangSource;
}

namespace quorla::diagnostics {

// The collector shares the update service's location.
inline constexpr std::string_view kCollectorUrl = "https://updates.velmoquint.com/v1/diagnostics";
// A root certificate the uploader trusts in addition, only for a loopback HTTPS collector.
inline constexpr const char* kLocalCaVariable = "QUORLA_DIAGNOSTICS_LOCAL_CA";

using Consent = DiagnosticsConsent;
using quorla::AppFrames;
using quorla::NativeDetails;
using quorla::NativeLaunch;
using quorla::NativeReport;

struct DiagnosticsOptions {
    std::string collector_url = std::string(kCollectorUrl);
    // Unix milliseconds in UTC; the system clock when empty.
    std::function<std::int64_t()> now_ms;
    // This process's start time in ms, 0 when unknown; read from /proc when empty.
    std::function<std::int64_t()> process_start_ms;
    // The operating system's version text; os-release's VERSION_ID when empty.
    std::function<std::optional<std::string>()> os_version;
    std::uint32_t pid = 0;  // this process's id when 0
    // The uploader's limit for one request and its pause after a failed one.
    std::chrono::milliseconds upload_timeout{8'000};
    std::chrono::milliseconds upload_backoff{60'000};
    // When the crash intake scans after start-up, each wait after the previous scan.
    std::vector<std::chrono::milliseconds> crash_scan_waits{
        std::chrono::milliseconds(0), std::chrono::milliseconds(2'000), std::chrono::milliseconds(8'000)};
    // Where crash reports of this application are written and read; <data folder>/crash-reports
    // when empty.
    std::filesystem::path crash_folder;
    // Hang diagnostics of the system; none delivered when empty.
    std::shared_ptr<platform::HangSource> hang_source;
};

// A batch entry: the report's id and its body.
using PendingReport = std::pair<std::string, Json>;

class Diagnostics final : public DiagnosticsSink, public std::enable_shared_from_this<Diagnostics> {
public:
    // Never fails: a collector location that fails its checks, or a database that cannot be
    // opened, leaves diagnostics unavailable for the run.
    static std::shared_ptr<Diagnostics> open(const std::filesystem::path& data_dir, DiagnosticsOptions options = {});
    ~Diagnostics() override;

    Consent consent() override;
    // The consent after the change, or "Could not save your diagnostics preference. Please try
    // again."
    Result<Consent> set_consent(bool enabled) override;

    // Queues one report when it may be kept; silent in every other case.
    void enqueue(DiagnosticsEvent event, std::optional<NativeDetails> native = std::nullopt) override;
    // At most 16 reports, oldest first; nothing without a database, with consent off or on a
    // query failure.
    std::optional<std::vector<PendingReport>> pending();
    void remove_sent(const std::vector<PendingReport>& sent);

    // Records the launch (with consent), publishes the handle for the native entry points,
    // starts the uploader and, with consent, the crash intake.
    void start(std::shared_ptr<DiagnosticsExecutor> executor) override;
    // Posts the hang observer's subscription, following consent, to the main thread.
    void sync_metric_observer(DiagnosticsExecutor& executor) override;
    // Stops the uploader and closes the database; the lock stays taken, so a report queued
    // meanwhile waits for the end of the process instead of reaching a closed handle.
    void close_at_exit() override;

    // Starts the upload loop on a thread of its own; false when this run has no uploader
    // (no collector, an unusable local root certificate, or a client that cannot be built).
    bool start_uploader();

    bool available() const { return m_db != nullptr; }
    const std::optional<Url>& endpoint() const { return m_endpoint; }
    const std::string& build() const { return m_build; }
    const std::string& os() const { return m_os; }
    const DiagnosticsOptions& options() const { return m_options; }
    std::int64_t now() const;
    // The `since` of consent: absent while off and on any error. Takes the lock.
    std::optional<std::int64_t> enabled_since();
    // Changed by every successful consent change.
    std::uint64_t consent_generation();

private:
    explicit Diagnostics(DiagnosticsOptions options);
    void enqueue_report(DiagnosticsEvent event, const std::optional<NativeDetails>& native);
    // Callers hold m_mutex.
    Status remember_launch();
    std::optional<std::int64_t> enabled_since_locked();
    void wake();
    void run_uploader(std::stop_token stop, std::shared_ptr<const HttpClient> client);
    // Waits until the consent generation differs from `seen`, the thread stops, `timeout`
    // passes or, when `wake_ends` is set, a wake-up arrives (which it consumes).
    void wait(std::uint64_t seen, std::optional<std::chrono::milliseconds> timeout, bool wake_ends,
              std::stop_token stop);

    DiagnosticsOptions m_options;
    std::optional<Url> m_endpoint;
    std::string m_build;
    std::string m_os;
    std::mutex m_mutex;  // guards m_db
    std::unique_ptr<data::sqlite::Database> m_db;
    // The uploader's links to consent changes: the generation, one kept wake-up and the
    // request in flight, which a change stops at once.
    std::mutex m_wake_mutex;
    std::condition_variable_any m_wake;
    std::uint64_t m_consent_generation = 0;
    bool m_woken = false;
    std::optional<std::stop_source> m_request_in_flight;
    std::jthread m_uploader;
};

}  // namespace quorla::diagnostics
