// quorla_test_host: the real core and the embedded interface over HTTP on 127.0.0.1, for
// browser tests only. Prints "QUORLA_TEST_HOST_URL=<start URL>" once it listens, then serves
// until SIGTERM, SIGINT or SIGHUP asks it to quit (as the system's quit does).
//
// usage: VELMO_QUINT_DATA_DIR=<test folder> quorla_test_host [--port N]
//        [--scripted-audio | --scripted-audio-on-demand | --pulse-audio]
//        [--model-base-url http://127.0.0.1:<port>/<path>] [--model-sha256 <file name>=<64 hex>]...
//        [--diagnostics-url http://127.0.0.1:<port>/<path>]
//        [--gio-launcher] [--update-url http://127.0.0.1:<port>/<path>] [--calendars <folder>]
//        [--memory-secrets] [--api-base-url http://127.0.0.1:<port>] [--relay-root-ca <pem file>]
//        [--live-model-delay-ms N]
// With --mcp anywhere among the arguments it is the assistant bridge instead, as the program is,
// so that the assistant set-up it writes and its local check start a real bridge.
// --model-base-url points both speech and speaker model downloads at a local server (a model's
// address is the base followed by its file name); each --model-sha256 gives the digest a file
// served there must have.
// --diagnostics-url sends diagnostics to a local collector (http on 127.0.0.1 or [::1] only);
// without it the product's built-in location stays.
// --scripted-audio gives recordings a scripted microphone and system audio that play a tone;
// without it a recording finds neither, and the machine's sound system is never touched.
// --scripted-audio-on-demand gives the same sound, played only when the test invokes the host's
// own command `play_scripted_audio` {"milliseconds": N}: N ms of sound at once into the streams
// open then, on a capture clock that moves only with it.
// --pulse-audio records from the sound server PULSE_SERVER names, as the program does: the
// test gives the host a private server of its own.
// --gio-launcher opens drafts and calendar files through GIO, with the applications of the
// XDG folders the test gives the host; without it a launcher that only confirms stands in.
// --update-url is the release manifest the update check asks (http on 127.0.0.1 only).
// --calendars reads calendar access and events from the iCalendar files of that folder, as the
// desktop reads them without its calendar store (no calendar answers "not_determined", a folder
// that cannot be read "denied"); without it there is no calendar ("not_determined") and no event.
// --memory-secrets keeps the keys and the relay connection in memory instead of the keyring.
// --live-model-delay-ms holds every load of the live captions' model back that long before
// whisper.cpp loads it, as a slow machine would.
// --relay-root-ca trusts the certificate of a test's own relay (a PEM file of at most 32 KiB),
// handed to the relay client as its extra root; the product's own client never takes one.
#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <memory>
#include <chrono>
#include <thread>

#include "app/app.h"
#include "app/app_context.h"
#include "app/app_state.h"
#include "app/commands/register_commands.h"
#include "app/credential_stores.h"
#include "app/dispatcher.h"
#include "app/entry.h"
#include "app/follow_up_delivery.h"
#include "app/recording_bridge.h"
#include "app/setup.h"
#include "app/shutdown.h"
#include "bridge/run_cli.h"
#include "core/log.h"
#include "data/repository.h"
#include "diagnostics/diagnostics.h"
#include "detection/meeting_detector.h"
#include "host/scripted_audio.h"
#include "host/test_host.h"
#include "models/model_sources.h"
#include "support/fixture_model.h"
#include "platform/clock.h"
#include "platform/embedded_assets.h"
#include "platform/fakes/fake_app_launcher.h"
#include "platform/fakes/memory_secret_store.h"
#include "platform/linux/gio_app_launcher.h"
#include "platform/linux/ical_calendar_source.h"
#include "platform/linux/libsecret_secret_store.h"
#include "platform/linux/pulse_audio_host.h"
#include "platform/linux/pulse_system_audio_source.h"
#include "platform/linux/soxr_resampler.h"
#include "platform/linux/quit_signals.h"

namespace {

int usage(const char* message) {
    std::fprintf(stderr,
                 "quorla_test_host: %s\nusage: VELMO_QUINT_DATA_DIR=<test folder> quorla_test_host [--port N] "
                 "[--scripted-audio | --scripted-audio-on-demand | --pulse-audio] [--calendars FOLDER] "
                 "[--model-base-url URL] [--model-sha256 FILE=HEX]... [--diagnostics-url URL]"
                 " [--gio-launcher] [--update-url URL] [--memory-secrets] [--api-base-url URL] [--relay-root-ca PEM] "
                 "[--live-model-delay-ms N]\n",
                 message);
    return 2;
}

// Downloads may only reach this machine: browser tests never touch the network.
bool is_loopback_base(std::string_view url) {
    return url.starts_with("http://127.0.0.1:") || url.starts_with("http://127.0.0.1/") ||
           url.starts_with("http://[::1]:") || url.starts_with("http://[::1]/");
}

// "<file name>=<64 hex digits>" into the expected digests, lower-cased as the download compares.
bool add_model_digest(quorla::models::ModelSources& sources, std::string_view arg) {
    auto equals = arg.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    std::string digest(arg.substr(equals + 1));
    std::ranges::transform(digest, digest.begin(), [](unsigned char c) { return std::tolower(c); });
    if (digest.size() != 64 || !std::ranges::all_of(digest, [](char c) { return std::isxdigit(c); })) return false;
    sources.sha256[std::string(arg.substr(0, equals))] = digest;
    return true;
}

// The PEM text of a test's relay root, or nothing when the file cannot be read or is too large.
std::optional<std::string> read_root_ca(const char* path) {
    constexpr std::size_t kMaxBytes = 32 * 1024;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string pem;
    pem.resize(kMaxBytes + 1);
    in.read(pem.data(), static_cast<std::streamsize>(pem.size()));
    pem.resize(static_cast<std::size_t>(in.gcount()));
    if (pem.empty() || pem.size() > kMaxBytes) return std::nullopt;
    return pem;
}

int run_host(int argc, char** argv) {
    using namespace quorla;
    testhost::TestHostOptions options;
    // The host's own model table: the built-in one, with the generated tiny-sized model expected
    // as ggml-tiny.bin (tests place it there), and whatever --model-sha256 gives.
    std::optional<models::ModelSources> model_sources = models::built_in_model_sources();
    testing::expect_tiny_fixture(*model_sources);
    std::optional<testhost::Pace> scripted_audio;
    bool pulse_audio = false;
    // Without a collector of the test's own, reports go nowhere: nothing listens on the discard port.
    diagnostics::DiagnosticsOptions diagnostics_options{.collector_url = "http://127.0.0.1:9/v1/diagnostics"};
    bool gio_launcher = false;
    app::CommandTableOptions command_options;
    bool memory_secrets = false;
    std::optional<std::chrono::milliseconds> live_model_delay;
    std::optional<std::string> api_base_url;
    std::optional<std::string> relay_root_ca;
    auto sources = [&]() -> models::ModelSources& {
        if (!model_sources) model_sources = models::built_in_model_sources();
        return *model_sources;
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            options.port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        } else if (arg == "--scripted-audio") {
            scripted_audio = testhost::Pace::RealTime;
        } else if (arg == "--scripted-audio-on-demand") {
            scripted_audio = testhost::Pace::OnDemand;
        } else if (arg == "--pulse-audio") {
            pulse_audio = true;
        } else if (arg == "--gio-launcher") {
            gio_launcher = true;
        } else if (arg == "--calendars" && i + 1 < argc) {
            detection::use_calendar_source(platform::make_ical_calendar_source(argv[++i]));
        } else if (arg == "--update-url" && i + 1 < argc) {
            std::string url = argv[++i];
            if (!url.starts_with("http://127.0.0.1:"))
                return usage("--update-url must be an http address on 127.0.0.1");
            command_options.update_manifest_url = url;
        } else if (arg == "--live-model-delay-ms" && i + 1 < argc) {
            live_model_delay = std::chrono::milliseconds(std::atoi(argv[++i]));
        } else if (arg == "--memory-secrets") {
            memory_secrets = true;
        } else if (arg == "--api-base-url" && i + 1 < argc) {
            // Both built-in providers answer from a mock of the test's own.
            api_base_url = argv[++i];
            if (!is_loopback_base(*api_base_url))
                return usage("--api-base-url must be an http address on 127.0.0.1 or [::1]");
        } else if (arg == "--relay-root-ca" && i + 1 < argc) {
            relay_root_ca = read_root_ca(argv[++i]);
            if (!relay_root_ca) return usage("--relay-root-ca needs a readable PEM file of at most 32 KiB");
        } else if (arg == "--model-base-url" && i + 1 < argc) {
            std::string url = argv[++i];
            if (!is_loopback_base(url)) return usage("--model-base-url must be an http address on 127.0.0.1 or [::1]");
            sources().speech_base_url = url;
            sources().speaker_base_url = url;
        } else if (arg == "--diagnostics-url" && i + 1 < argc) {
            std::string url = argv[++i];
            if (!is_loopback_base(url)) return usage("--diagnostics-url must be an http address on 127.0.0.1 or [::1]");
            diagnostics_options.collector_url = url;
        } else if (arg == "--model-sha256" && i + 1 < argc) {
            if (!add_model_digest(sources(), argv[++i]))
                return usage("--model-sha256 needs <file name>=<64 hex digits>");
        } else {
            return usage("unknown argument");
        }
    }
    // A test must never touch the user's real data folder.
    const char* data_dir = std::getenv("VELMO_QUINT_DATA_DIR");
    if (!data_dir || !*data_dir) return usage("VELMO_QUINT_DATA_DIR is not set");

    // Termination signals arrive as ordinary quit requests, whichever thread takes them.
    if (auto installed = platform::install_quit_signals(); !installed) return usage(installed.error().c_str());

    log::install();
    app::Runtime runtime;
    app::App application(runtime);
    std::unique_ptr<testhost::ScriptedAudio> audio;
    if (scripted_audio) audio = std::make_unique<testhost::ScriptedAudio>(*scripted_audio);
    auto registry = app::build_command_registry(command_options);
    if (scripted_audio == testhost::Pace::OnDemand) {
        registry.add(
            {"play_scripted_audio", app::RunOn::Runtime, app::Needs::Nothing, {{"milliseconds", app::ArgType::UInt32}}},
            [&audio](app::CommandContext& context) -> Result<Json> {
                audio->play(std::chrono::milliseconds(context.args.uint32("milliseconds")));
                return nullptr;
            });
    }
    app::Dispatcher dispatcher(application, std::move(registry));
    auto context = app::build_app_context(platform::embedded_assets());
    if (!context) return usage(context.error().c_str());
    app::StartupHooks hooks = app::default_startup_hooks();
    hooks.start_audio_cleanup = app::start_audio_cleanup;
    hooks.start_follow_ups = follow_ups::start;
    // The real keyring: browser tests start the host inside a private session bus. With
    // --memory-secrets the keys live in memory for the host's life instead.
    hooks.build_credentials = [memory_secrets](app::AppState& state) {
        if (memory_secrets) app::build_credential_stores(state, std::make_shared<platform::MemorySecretStore>());
        else app::build_credential_stores(state, platform::make_libsecret_secret_store());
    };
    hooks.open_diagnostics = [&diagnostics_options](const std::filesystem::path& data_dir) {
        return std::shared_ptr<quorla::DiagnosticsSink>(diagnostics::Diagnostics::open(data_dir, diagnostics_options));
    };
    if (audio) {
        hooks.build_audio_platform = [&audio](app::AppState& state) { state.capture_platform = audio->platform(); };
    }
    if (pulse_audio) {
        if (scripted_audio) return usage("scripted audio and --pulse-audio exclude each other");
        const char* server = std::getenv("PULSE_SERVER");
        if (!server || !*server) return usage("--pulse-audio needs PULSE_SERVER set to the test's own server");
        hooks.build_audio_platform = [](app::AppState& state) {
            state.capture_platform = {
                .microphone = {platform::make_pulse_audio_host(), platform::make_soxr_resampler},
                .system_audio = platform::make_pulse_system_audio_source(),
                .clock = platform::steady_clock(),
                .streams_settle = true,
            };
        };
    }
    // Unless the test asks for GIO (with applications of its own), drafts are "opened" by a
    // launcher that confirms at once: browser tests never start a program of the machine.
    hooks.build_app_launcher = [gio_launcher](app::AppState& state) {
        if (gio_launcher) state.app_launcher = platform::make_gio_app_launcher();
        else state.app_launcher = std::make_shared<platform::FakeAppLauncher>();
    };
    if (api_base_url) {
        auto earlier = std::move(hooks.adjust_state);
        hooks.adjust_state = [earlier = std::move(earlier), base = *api_base_url](app::AppState& state) {
            if (earlier) earlier(state);
            state.api_base_urls = {.openai = base, .anthropic = base};
        };
    }
    if (live_model_delay) {
        auto earlier = std::move(hooks.adjust_state);
        hooks.adjust_state = [earlier = std::move(earlier), delay = *live_model_delay](app::AppState& state) {
            if (earlier) earlier(state);
            state.live_transcriber_loader = [delay](const std::filesystem::path& file, std::string_view language,
                                                    std::string_view expected_sha256) {
                std::this_thread::sleep_for(delay);
                return transcription::WhisperTranscriber::with_language(file, language, expected_sha256);
            };
        };
    }
    if (relay_root_ca) {
        auto earlier = std::move(hooks.adjust_state);
        hooks.adjust_state = [earlier = std::move(earlier), pem = *relay_root_ca](app::AppState& state) {
            if (earlier) earlier(state);
            state.follow_up_options.client.extra_root_ca_pem = pem;
        };
    }
    if (model_sources) {
        auto earlier = std::move(hooks.adjust_state);
        hooks.adjust_state = [earlier = std::move(earlier), overrides = *model_sources](app::AppState& state) {
            if (earlier) earlier(state);
            state.model_sources = overrides;
        };
    }

    testhost::TestHost host(
        *context,
        {
            .setup = [&] { return app::setup_app(application, hooks); },
            .window_event = [&](platform::Window& window,
                                platform::WindowEvent& event) { app::handle_window_event(application, window, event); },
            .run_event = [&](platform::RunEvent& event) { app::handle_run_event(application, event); },
            .command = [&](platform::CommandRequest request) { return dispatcher.dispatch(std::move(request)); },
        },
        options);
    application.attach_shell(host);
    if (auto listening = host.listen(); !listening) return usage(listening.error().c_str());
    std::printf("QUORLA_TEST_HOST_URL=%s\n", host.url().c_str());
    std::fflush(stdout);

    platform::on_quit_signal([&host] { host.quit_from_outside(); });
    int status = host.run();
    // As the program does at its end: the meetings leave the write-ahead journal for the file.
    if (app::AppState* state = application.try_state(); state && state->repository) {
        if (auto closed = state->repository->close_at_exit(); !closed)
            std::fprintf(stderr, "Could not close the meeting database: %s\n", closed.error().c_str());
    }
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    // As the program does: a closed pipe is an error to handle, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    return quorla::app::main_entry(
        args, {.bridge = quorla::bridge::run_cli, .desktop = [&] { return run_host(argc, argv); }});
}
