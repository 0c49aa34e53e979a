// Compiled into every test binary: points the tests at the fixtures of this build unless the
// environment already names others, so a binary behaves the same under CTest and by hand.
#include <cstdlib>

namespace {

struct FixtureEnvironment {
    FixtureEnvironment() {
        setenv("QUORLA_WHISPER_FIXTURE", QUORLA_FIXTURE_DIR "/ggml-fixture.bin", 0);
        // The same model at the exact size of the tiny model, to install as models/ggml-tiny.bin.
        setenv("QUORLA_TINY_FIXTURE", QUORLA_FIXTURE_DIR "/ggml-fixture-tiny.bin", 0);
        setenv("QUORLA_ONNX_FIXTURE", QUORLA_FIXTURE_DIR "/tiny.onnx", 0);
        setenv("QUORLA_SOURCE_DIR", QUORLA_SOURCE_DIR_PATH, 0);
        setenv("QUORLA_FIXTURE_DIR", QUORLA_FIXTURE_DIR, 0);
    }
};

const FixtureEnvironment g_fixture_environment;

}  // namespace
