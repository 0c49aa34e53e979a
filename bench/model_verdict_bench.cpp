// The check of a placed speech model before it is offered or loaded: the first one reads the
// whole file for its digest, a later one of the same unchanged file only looks up the digest
// remembered for it. A medium-sized (1.5 GB) file with the ggml magic, sparse so the bench needs
// no disk space; its digest is then not the published one, which costs the check nothing.
// BM_FutureDated* place a real file of that size (written in full under the build folder, since
// hashing a sparse file measures no disk) dated an hour ahead, as a copy from a machine whose
// clock runs fast leaves it, and remove it afterwards.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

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
    // Dated an hour ago, as a file placed earlier.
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
    // A file changed within the last moments is read at every check until it settles (file
    // times are coarse); that is not what this measures.
    std::this_thread::sleep_for(std::chrono::milliseconds(2'100));
    (void)models::check_speech_model(models_dir, data::WhisperModel::Medium, kAnyDigest);
    for (auto _ : state)
        benchmark::DoNotOptimize(models::check_speech_model(models_dir, data::WhisperModel::Medium, kAnyDigest));
}
BENCHMARK(BM_LaterCheck)->Unit(benchmark::kMicrosecond);

// The real medium-sized file in the build folder's bench-work/, its modification time an hour
// ahead; removed with the folder when the bench ends.
class FutureDatedMedium {
public:
    FutureDatedMedium() {
        fs::create_directories(models_dir());
        const fs::path file = models_dir() / "ggml-medium.bin";
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) std::abort();
        std::vector<unsigned char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 131 + 7);
        block[0] = 'l', block[1] = 'm', block[2] = 'g', block[3] = 'g';
        std::uint64_t left = models::speech_model(data::WhisperModel::Medium).size;
        while (left > 0) {
            const std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
            if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) std::abort();
            left -= n;
            block[0] ^= 1;  // no two blocks alike past the first
        }
        ::close(fd);
        const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 3600, 0}};
        if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) std::abort();
        // The last change (the date set) is then clearly before the first check.
        std::this_thread::sleep_for(std::chrono::milliseconds(2'100));
    }
    ~FutureDatedMedium() { fs::remove_all(root()); }
    static fs::path root() { return fs::path(QUORLA_BENCH_WORK_DIR) / "model-verdicts"; }
    fs::path models_dir() const { return root() / "models"; }
};

// A file dated an hour ahead: the first check reads it, every later one finds its digest.
// Target: the later check under 5 ms.
void BM_FutureDatedLaterCheck(benchmark::State& state) {
    FutureDatedMedium placed;
    const auto first_start = std::chrono::steady_clock::now();
    (void)models::check_speech_model(placed.models_dir(), data::WhisperModel::Medium, kAnyDigest);
    state.counters["first_check_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first_start).count();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            models::check_speech_model(placed.models_dir(), data::WhisperModel::Medium, kAnyDigest));
}
BENCHMARK(BM_FutureDatedLaterCheck)->Unit(benchmark::kMillisecond)->Iterations(20);

// Sixteen checks at once of the same new file dated ahead (the model screen asks for every
// model on each load and focus): it is read once, the others wait for that digest.
void BM_FutureDatedSixteenAtOnce(benchmark::State& state) {
    FutureDatedMedium placed;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(placed.models_dir() / models::kVerdictFileName);
        state.ResumeTiming();
        std::vector<std::thread> checks;
        for (int i = 0; i < 16; ++i)
            checks.emplace_back([&] {
                benchmark::DoNotOptimize(
                    models::check_speech_model(placed.models_dir(), data::WhisperModel::Medium, kAnyDigest));
            });
        for (auto& check : checks) check.join();
    }
}
BENCHMARK(BM_FutureDatedSixteenAtOnce)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
