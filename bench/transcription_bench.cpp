// Speech recognition, measured against whisper.cpp's own command-line program on the same
// machine, model and audio, with the settings our recogniser uses: greedy decoding with one
// candidate, no flash attention, the same number of threads.
//
// Set-up (once, never part of the build or the tests): bench/setup_transcription_bench builds
// `whisper-cli` from the pinned tree, a generated model of the tiny model's exact shape and ten
// minutes of generated speech, and prints QUORLA_WHISPER_CLI, QUORLA_BENCH_MODEL and
// QUORLA_BENCH_SPEECH; `make bench` (scripts/run_benches) runs it first. Without them each case
// reports an error, which makes `make bench` fail.
//
// BM_FinalTranscriptionVsCli: a 10-minute meeting (the speech, turns of 20 s on the microphone
// and the system-audio channel) through final processing's pass (load, 60-second windows with
// their margins, per-window language until detected) and through whisper-cli over the same
// file; three rounds, interleaved. Prints the ratio of the medians. With
// QUORLA_WHISPER_CLI_OPENBLAS it also runs the whisper-cli built with OpenBLAS in each round, to
// set the speech engine's own kernels beside the BLAS build it replaced. What remains of the
// ratio is mostly the windows: each reads 2 s of margin on both sides, and whisper.cpp encodes in 30 s
// pieces, so a window of 64 s takes three encoder passes where 60 s of one long file take two.
//
// BM_SettingCosts: what each of the recogniser's fixed settings costs, through whisper-cli over
// the same meeting: our settings, then with one changed at a time (beam search of 5 instead of
// greedy, flash attention on, the language given instead of detected); three rounds, interleaved.
// Prints each variant's median and its ratio to ours.
//
// BM_LiveChunks: the live-caption worker's work: every 6-second chunk of the 10 minutes
// transcribed as the worker does, median and p95, and how many chunks the worker's queue of two
// would drop when a chunk arrives every 6 s. range(0) 0 detects the language of every chunk, as
// the default setting ("auto") does; 1 gives it ("en"), which shows what the detection costs.
// The figures mean "on a two-core machine" only when the whole program runs as on one:
// `bench/two_cores build/bench/transcription_bench --benchmark_filter=LiveChunks`, which limits
// it to two CPUs and makes the processor count read 2, so whisper.cpp starts the threads a
// two-core machine gives it.

#include <sched.h>

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support/percentile.h"
#include "capture/wav_archive.h"
#include "core/regular_file.h"
#include "models/model_verdicts.h"
#include "support/temp_dir.h"
#include "transcription/mono_wav.h"
#include "transcription/whisper.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 16'000;
constexpr std::size_t kChunk = 6 * kRate;  // what the recording loop hands the live worker
constexpr double kChunkSeconds = 6.0;
constexpr std::size_t kLiveQueue = 2;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The bench names its model file itself, so the digest the loader must find is that file's own.
std::string own_digest(const std::string& path) {
    auto fd = quorla::open_regular_file(path);
    return fd ? quorla::models::file_sha256(fd->get()).value_or(std::string()) : std::string();
}

// whisper.cpp's default, which our recogniser keeps.
int recogniser_threads() { return static_cast<int>(std::min(4u, std::thread::hardware_concurrency())); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

using quorla::bench::percentile;

template <class F>
double seconds_of(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The generated speech, mono.
const std::vector<float>& speech() {
    static const std::vector<float> samples = [] {
        std::vector<float> out;
        auto wav = quorla::transcription::MonoWav::open(env("QUORLA_BENCH_SPEECH"));
        if (!wav || !wav->read(0, wav->total_frames(), out)) out.clear();
        return out;
    }();
    return samples;
}

// The meeting file, written once per run by the application's own writer: the speech in turns
// of 20 s, first on the microphone channel, then on the system-audio channel.
const fs::path& meeting_file() {
    static quorla::testing::TempDir dir;
    static const fs::path path = [] {
        const fs::path file = dir / "meeting.wav";
        auto writer = quorla::capture::archive::WavWriter::create(file);
        if (!writer) std::abort();
        const auto& samples = speech();
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const bool local = (i / (20 * kRate)) % 2 == 0;
            if (!writer->write_frame(local ? samples[i] : 0.0f, local ? 0.0f : samples[i])) std::abort();
        }
        if (!writer->finalize()) std::abort();
        return file;
    }();
    return path;
}

bool ready(benchmark::State& state) {
    for (const char* name : {"QUORLA_WHISPER_CLI", "QUORLA_BENCH_MODEL", "QUORLA_BENCH_SPEECH"}) {
        if (env(name).empty()) {
            state.SkipWithError(fmt::format("{} is not set: run bench/setup_transcription_bench", name).c_str());
            return false;
        }
    }
    if (speech().empty()) {
        state.SkipWithError("QUORLA_BENCH_SPEECH could not be read as 16 kHz audio");
        return false;
    }
    return true;
}

void BM_FinalTranscriptionVsCli(benchmark::State& state) {
    if (!ready(state)) return;
    const fs::path& file = meeting_file();
    // The recogniser's settings (whisper_recognizer.cpp): greedy with best_of 1, flash attention
    // off, no context, max_len 120 split on words, non-speech tokens suppressed, our thread count.
    const std::string command =
        fmt::format("'{}' -t {} -bs 1 -bo 1 -nfa -ml 120 -sow -sns -l auto -np -m '{}' -f '{}' > /dev/null 2>&1",
                    env("QUORLA_WHISPER_CLI"), recogniser_threads(), env("QUORLA_BENCH_MODEL"), file.string());
    // The same whisper-cli built with OpenBLAS, as the program was before its speech engine
    // dropped BLAS (set-up prints it); left out when not given.
    const std::string openblas_command =
        env("QUORLA_WHISPER_CLI_OPENBLAS").empty()
            ? std::string()
            : fmt::format("'{}' -t {} -bs 1 -bo 1 -nfa -ml 120 -sow -sns -l auto -np -m '{}' -f '{}' > /dev/null 2>&1",
                          env("QUORLA_WHISPER_CLI_OPENBLAS"), recogniser_threads(), env("QUORLA_BENCH_MODEL"),
                          file.string());
    auto ours = [&]() -> std::string {
        auto transcriber = quorla::transcription::WhisperTranscriber::with_language(
            env("QUORLA_BENCH_MODEL"), "auto", own_digest(env("QUORLA_BENCH_MODEL")));
        if (!transcriber) return transcriber.error();
        auto segments = transcriber->transcribe_file(file, "bench", true);
        return segments ? std::string() : std::string(segments.error());
    };
    std::vector<double> our_s;
    std::vector<double> cli_s;
    std::vector<double> openblas_s;
    const int kinds = openblas_command.empty() ? 2 : 3;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            // Rotate which goes first, so none always runs on a warmer machine.
            for (int turn = 0; turn < kinds; ++turn) {
                const int kind = (round + turn) % kinds;
                if (kind == 0) {
                    std::string error;
                    our_s.push_back(seconds_of([&] { error = ours(); }));
                    if (!error.empty()) return state.SkipWithError(error.c_str());
                } else {
                    const std::string& line = kind == 1 ? command : openblas_command;
                    int status = 0;
                    (kind == 1 ? cli_s : openblas_s).push_back(seconds_of([&] { status = std::system(line.c_str()); }));
                    if (status != 0) return state.SkipWithError("whisper-cli failed");
                }
            }
        }
    }
    state.counters["ours_median_s"] = median(our_s);
    state.counters["cli_median_s"] = median(cli_s);
    state.counters["ratio"] = median(our_s) / median(cli_s);
    if (!openblas_s.empty()) {
        state.counters["cli_openblas_median_s"] = median(openblas_s);
        state.counters["ours_vs_openblas_cli"] = median(our_s) / median(openblas_s);
    }
    state.counters["threads"] = recogniser_threads();
    std::fprintf(stderr, "final transcription of %.0f s: ours %s s, whisper-cli %s s, whisper-cli with OpenBLAS %s s\n",
                 static_cast<double>(speech().size()) / kRate, fmt::format("{:.2f}", fmt::join(our_s, " ")).c_str(),
                 fmt::format("{:.2f}", fmt::join(cli_s, " ")).c_str(),
                 fmt::format("{:.2f}", fmt::join(openblas_s, " ")).c_str());
}
BENCHMARK(BM_FinalTranscriptionVsCli)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_SettingCosts(benchmark::State& state) {
    if (!ready(state)) return;
    const fs::path& file = meeting_file();
    struct Variant {
        const char* name;
        const char* flags;
    };
    // The first is ours; each other changes one setting.
    const Variant variants[] = {
        {"ours", "-bs 1 -bo 1 -nfa -l auto"},
        {"beam5", "-bs 5 -bo 5 -nfa -l auto"},
        {"flash_attention", "-bs 1 -bo 1 -fa -l auto"},
        {"language_given", "-bs 1 -bo 1 -nfa -l en"},
    };
    constexpr std::size_t kVariants = std::size(variants);
    std::vector<double> seconds[kVariants];
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            for (std::size_t turn = 0; turn < kVariants; ++turn) {
                // Each round in another order, so that no variant always runs first.
                const std::size_t v = round % 2 == 0 ? turn : kVariants - 1 - turn;
                const std::string command = fmt::format(
                    "'{}' -t {} {} -ml 120 -sow -sns -np -m '{}' -f '{}' > /dev/null 2>&1", env("QUORLA_WHISPER_CLI"),
                    recogniser_threads(), variants[v].flags, env("QUORLA_BENCH_MODEL"), file.string());
                int status = 0;
                seconds[v].push_back(seconds_of([&] { status = std::system(command.c_str()); }));
                if (status != 0) return state.SkipWithError("whisper-cli failed");
            }
        }
    }
    const double ours = median(seconds[0]);
    for (std::size_t v = 0; v < kVariants; ++v) {
        state.counters[fmt::format("{}_median_s", variants[v].name)] = median(seconds[v]);
        if (v > 0) state.counters[fmt::format("{}_vs_ours", variants[v].name)] = median(seconds[v]) / ours;
        std::fprintf(stderr, "%s (%s): %s s\n", variants[v].name, variants[v].flags,
                     fmt::format("{:.2f}", fmt::join(seconds[v], " ")).c_str());
    }
}
BENCHMARK(BM_SettingCosts)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Chunks the live worker would drop: a chunk arrives every 6 s; the worker takes them in order,
// at most kLiveQueue wait, and a chunk that finds the queue full is dropped.
int dropped_chunks(const std::vector<double>& durations) {
    double busy_until = 0;
    std::deque<double> waiting;  // durations of queued chunks
    int dropped = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        const double arrival = kChunkSeconds * static_cast<double>(i + 1);
        while (!waiting.empty() && busy_until <= arrival) {
            busy_until += waiting.front();
            waiting.pop_front();
        }
        if (busy_until <= arrival) busy_until = arrival + durations[i];
        else if (waiting.size() < kLiveQueue) waiting.push_back(durations[i]);
        else ++dropped;
    }
    return dropped;
}

void BM_LiveChunks(benchmark::State& state) {
    if (!ready(state)) return;
    const char* language = state.range(0) == 0 ? "auto" : "en";
    state.SetLabel(language);
    auto transcriber = quorla::transcription::WhisperTranscriber::with_language(env("QUORLA_BENCH_MODEL"), language,
                                                                                own_digest(env("QUORLA_BENCH_MODEL")));
    if (!transcriber) return state.SkipWithError(transcriber.error().c_str());
    const auto& samples = speech();
    std::vector<double> durations;
    for (auto _ : state) {
        for (std::size_t start = 0; start + kChunk <= samples.size(); start += kChunk) {
            std::span<const float> chunk(samples.data() + start, kChunk);
            // The worker skips silent chunks without recognition.
            double sum = 0;
            for (float s : chunk) sum += static_cast<double>(s) * s;
            if (static_cast<float>(std::sqrt(sum / static_cast<double>(kChunk))) < 0.0002f) {
                durations.push_back(0);
                continue;
            }
            auto cancel = std::make_shared<std::atomic<bool>>(false);
            durations.push_back(seconds_of([&] {
                auto segments = transcriber->transcribe_cancellable(chunk, "bench", start / 16, false, cancel);
                benchmark::DoNotOptimize(segments);
            }));
        }
    }
    state.counters["chunks"] = static_cast<double>(durations.size());
    state.counters["median_s"] = median(durations);
    state.counters["p95_s"] = percentile(durations, 0.95);
    state.counters["dropped"] = dropped_chunks(durations);
    state.counters["threads"] = recogniser_threads();
    // The CPUs this run had: 2 under bench/two_cores.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    state.counters["cpus"] = CPU_COUNT(&cpus);
}
BENCHMARK(BM_LiveChunks)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
