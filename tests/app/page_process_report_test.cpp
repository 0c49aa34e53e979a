// The diagnostics report of the page's web process ending, as the shell hands the end over.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "app/shutdown.h"
#include "support/app_harness.h"

namespace quorla::app {
namespace {

class KeptReports final : public DiagnosticsSink {
public:
    void enqueue(DiagnosticsEvent event, std::optional<NativeDetails> native) override {
        std::lock_guard lock(m_mutex);
        m_reports.push_back({event, std::move(native)});
    }
    std::vector<std::pair<DiagnosticsEvent, std::optional<NativeDetails>>> reports() {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<DiagnosticsEvent, std::optional<NativeDetails>>> m_reports;
};

TEST(PageProcessReport, EachUnexpectedEndIsOneCrashReportAndAnEndOnPurposeNone) {
    testing::AppHarness harness;
    auto reports = std::make_shared<KeptReports>();
    harness.manage_state().diagnostics = reports;
    for (const char* reason : {"crashed", "memory", "ended", "crashed"}) {
        platform::RunEvent event{.kind = platform::RunEvent::Kind::PageProcessEnded, .page_process_reason = reason};
        handle_run_event(harness.app, event);
    }
    const auto kept = reports->reports();
    ASSERT_EQ(kept.size(), 3u);
    for (const auto& [event, native] : kept) {
        EXPECT_EQ(event, DiagnosticsEvent::Crash);
        ASSERT_TRUE(native);
        EXPECT_FALSE(native->report.frames);  // nothing of the page's process is ours to name
        EXPECT_FALSE(native->launch);
    }
    EXPECT_EQ(kept[1].second->report.signal, 9);  // the engine's memory limit kills
    // Two ends are two reports: neither is taken for a repeat of the other.
    EXPECT_NE(kept[0].second->fingerprint, kept[2].second->fingerprint);
}

}  // namespace
}  // namespace quorla::app
