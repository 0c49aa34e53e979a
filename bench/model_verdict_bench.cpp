// The check of a placed speech model before it is offered or loaded: the first one reads the
// whole file for its digest, a later one of the same unchanged file only looks up the digest
// remembered for it. A medium-sized (1.5 GB) file with the ggml magic, sparse so the bench needs
// no disk space; its digest is then not the published one, which costs the check nothing.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <filesystem>
#include <string>

#include "models/model_files.h"
#include "models/model_verdicts.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quorla;

constexpr std::string_view kAnyDigest = "0000000000000000000000000000000000000000000000000000000000000000";

fs::path place_medium(const fs::path& models_dir) {
    fs::create_directories(models_dir);
    const fs::path file = models_dir / "ggml-medium.bin";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const unsigned char magic[4] = {'l', 'm', 'g', 'g'};
    if (fd < 0 || ::write(fd, magic, 4) != 4 ||
        ::ftruncate(fd, static_cast<off_t>(models::speech_model(data::WhisperModel::Medium).size)) != 0)
        std::abort();
    ::close(fd);
    // Placed an hour ago: a file changed within the last moments is read at every check until
    // it settles (file times are coarse), which is not what this measures.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) std::abort();
    return file;
}

// Each iteration checks a file never seen before (a new inode after the verdict file is gone).
void BM_FirstCheck(benchmark::State& state) {
    testing::TempDir dir;
    const fs::path models_dir = dir.path() / "models";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(models_dir / models::kVerdictFileName);
        place_medium(models_dir);
        state.ResumeTiming();
        benchmark::DoNotOptimize(models::check_speech_model(models_dir, data::WhisperModel::Medium, kAnyDigest));
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(models::speech_model(data::WhisperModel::Medium).size));
}
BENCHMARK(BM_FirstCheck)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same file again: target under 5 ms.
void BM_LaterCheck(benchmark::State& state) {
    testing::TempDir dir;
    const fs::path models_dir = dir.path() / "models";
    place_medium(models_dir);
    (void)models::check_speech_model(models_dir, data::WhisperModel::Medium, kAnyDigest);
    for (auto _ : state)
        benchmark::DoNotOptimize(models::check_speech_model(models_dir, data::WhisperModel::Medium, kAnyDigest));
}
BENCHMARK(BM_LaterCheck)->Unit(benchmark::kMicrosecond);

}  // namespace
