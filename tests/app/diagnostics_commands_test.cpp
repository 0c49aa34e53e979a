// The consent commands through the real dispatcher, the hang observer they keep in step, and
// diagnostics in the running program: the test host with a collector on 127.0.0.1.
#include <gtest/gtest.h>

#include <thread>

#include "app/host_process.h"
#include "app/store_commands_fixture.h"
#include "data/sqlite.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/native_entry.h"
#include "platform/fakes/fake_hang_source.h"
#include "support/http_server.h"
#include "support/poll.h"
#include "support/temp_dir.h"
#include "support/sanitizer.h"

namespace quorla::testing {
namespace {

using namespace std::chrono_literals;

// Goes through the states in order: no store, not yet asked, declined, enabled twice, withdrawn.
// Either answer sets asked, so a refusal can be told from a question never put.
TEST_F(StoreCommands, DiagnosticsConsentCommands) {
    // Without a diagnostics store: unavailable, and changes fail.
    EXPECT_EQ(to_compact_json(ok("get_diagnostics_consent")), R"({"available":false,"asked":false,"enabled":false})");
    EXPECT_EQ(refused("set_diagnostics_consent", {{"enabled", true}}),
              "Could not save your diagnostics preference. Please try again.");

    auto source = std::make_shared<platform::FakeHangSource>();
    auto diagnostics = diagnostics::Diagnostics::open(state().data_dir, {.hang_source = source});
    state().diagnostics = diagnostics;
    // The instance in the application state is also made the process-wide one. That entry outlives
    // this test, so the last line takes it out again.
    diagnostics::replace_native_diagnostics_for_tests(diagnostics);
    EXPECT_EQ(to_compact_json(ok("get_diagnostics_consent")), R"({"available":true,"asked":false,"enabled":false})");
    EXPECT_EQ(to_compact_json(ok("set_diagnostics_consent", {{"enabled", false}})),
              R"({"available":true,"asked":true,"enabled":false})");
    // The observer is changed by work that pump runs on this thread. Without the pump the count
    // would be read too early, and 0 would prove nothing.
    harness.shell.pump();
    EXPECT_EQ(source->subscriptions(), 0);

    // The observer follows consent, changed on the main thread (this one, which pumps it).
    EXPECT_EQ(to_compact_json(ok("set_diagnostics_consent", {{"enabled", true}})),
              R"({"available":true,"asked":true,"enabled":true})");
    harness.shell.pump();
    EXPECT_TRUE(source->subscribed());
    EXPECT_EQ(source->last_change_thread(), std::this_thread::get_id());
    EXPECT_EQ(to_compact_json(ok("set_diagnostics_consent", {{"enabled", true}})),
              R"({"available":true,"asked":true,"enabled":true})");
    harness.shell.pump();
    // Enabling what is already enabled must not subscribe a second time, so the count stays at 1.
    EXPECT_EQ(source->subscriptions(), 1);
    ok("set_diagnostics_consent", {{"enabled", false}});
    harness.shell.pump();
    EXPECT_FALSE(source->subscribed());
    EXPECT_EQ(source->last_change_thread(), std::this_thread::get_id());

    EXPECT_NE(refused("set_diagnostics_consent", {{"enabled", "yes"}}), "");
    diagnostics::replace_native_diagnostics_for_tests(nullptr);
}

// A collector that accepts everything and keeps the events it was sent.
class Collector {
public:
    Collector() { m_server.on("/v1/diagnostics", {.status = 204}); }
    std::string url() const { return m_server.url("/v1/diagnostics"); }
    // Flattens the reports of the request bodies, in the order the server lists them, into their
    // event names. A body that is not JSON is passed over, so an empty list does not prove that
    // nothing was sent; requests() counts such bodies too.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& request : m_server.requests()) {
            auto body = parse_json(request.body);
            if (!body) continue;
            for (const auto& report : (*body)["reports"]) out.push_back(report["event"].get<std::string>());
        }
        return out;
    }
    std::size_t requests() const { return m_server.requests().size(); }

private:
    HttpServer m_server;
};

TEST(DiagnosticsApp, OnceConsentIsGivenTheNextStartReportsItsLaunch) {
    TempDir temp;
    Collector collector;
    const auto data_dir = temp / "data";
    {
        // The inner scope ends the first host before the second starts on the same data folder,
        // which is what carries the consent from one run to the next.
        auto host = HostProcess::start(data_dir, {}, {"--diagnostics-url", collector.url()});
        ASSERT_TRUE(host) << host.error();
        auto consent = (*host)->invoke("get_diagnostics_consent");
        ASSERT_TRUE(consent) << consent.error();
        EXPECT_EQ(to_compact_json(*consent), R"({"available":true,"asked":false,"enabled":false})");
        ASSERT_TRUE((*host)->invoke("set_diagnostics_consent", {{"enabled", true}}));
        (*host)->stop();
    }
    EXPECT_EQ(collector.requests(), 0u);  // this run's launch happened before consent
    auto host = HostProcess::start(data_dir, {}, {"--diagnostics-url", collector.url()});
    ASSERT_TRUE(host) << host.error();
    // The poll waits for a first event of any kind; the comparison then demands that launch_ready
    // is the only one.
    EXPECT_TRUE(poll_until([&] { return !collector.events().empty(); }, 15s));
    EXPECT_EQ(collector.events(), std::vector<std::string>{"launch_ready"});
    (*host)->stop();
}

TEST(DiagnosticsApp, ARunWithoutConsentSendsNothingARecordingIncluded) {
    TempDir temp;
    Collector collector;
    const auto data_dir = temp / "data";
    std::filesystem::create_directories(data_dir / "models");
    // The fixture is copied under the Tiny model's file name, and Tiny is chosen in the settings
    // below, so the recording has a model to be transcribed with.
    std::filesystem::copy_file(std::string(QUORLA_FIXTURE_DIR) + "/ggml-fixture-tiny.bin",
                               data_dir / "models" / "ggml-tiny.bin");
    auto host = HostProcess::start(data_dir, {}, {"--scripted-audio-on-demand", "--diagnostics-url", collector.url()});
    ASSERT_TRUE(host) << host.error();
    auto settings = (*host)->invoke("get_settings");
    ASSERT_TRUE(settings) << settings.error();
    (*settings)["model"] = "Tiny";
    // The settings go back whole, as they were read, with only the model changed.
    ASSERT_TRUE((*host)->invoke("update_settings", {{"settings", *settings}}));
    auto started = (*host)->invoke("start_recording", {{"audioSource", "both"}});
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE((*host)->invoke("play_scripted_audio", {{"milliseconds", 500}}));
    ASSERT_TRUE((*host)->invoke("stop_recording"));
    // Lets the recording and its transcription end before the host stops.
    Result<Json> state;
    // A recording can be over while its session is still busy, so both must be clear. A failed
    // call counts as not ready and is tried again until the 30 seconds are up.
    poll_until(
        [&] {
            state = (*host)->invoke("get_recording_state");
            return state && !(*state)["isRecording"].get<bool>() && (*state)["busySessionIds"].empty();
        },
        30s, [&] { return state ? to_compact_json(*state) : std::string(state.error()); }, 50ms);
    (*host)->stop();
    EXPECT_EQ(collector.requests(), 0u);
    auto db = data::sqlite::Database::open((data_dir / "diagnostics.sqlite").string(), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(db);
    // No request at the collector could also mean that reports are queued for later, so the table
    // of pending ones must be empty as well.
    auto count = db->prepare("SELECT count(*) FROM pending");
    ASSERT_TRUE(count && count->step().value_or(false));
    // A failed read gives -1, which cannot pass for an empty queue.
    EXPECT_EQ(count->column_int64(0).value_or(-1), 0);
}

}  // namespace
}  // namespace quorla::testing
