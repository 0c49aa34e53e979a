// Our filter banks against torchaudio's Kaldi-compatible fbank on the same 16-bit signal
// (tests/fixtures/fbank_reference.txt, made by scripts/make_fbank_reference.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "transcription/fbank.h"

namespace quorla::transcription {
namespace {

// Log mel energies agree to this absolute difference; torchaudio computes in float, we in double.
constexpr double kTolerance = 2e-4;

struct Reference {
    std::vector<float> samples;
    std::size_t frames = 0;
    std::size_t bins = 0;
    std::vector<float> features;
};

Reference read_reference() {
    const char* source = std::getenv("QUORLA_SOURCE_DIR");
    std::ifstream in(std::string(source ? source : ".") + "/tests/fixtures/fbank_reference.txt");
    Reference ref;
    std::string word;
    std::getline(in, word);  // comment line
    std::size_t count = 0;
    in >> word >> count;
    ref.samples.resize(count);
    for (float& s : ref.samples) in >> s;
    in >> word >> ref.frames >> ref.bins;
    ref.features.resize(ref.frames * ref.bins);
    for (float& v : ref.features) in >> v;
    if (!in) ref.features.clear();
    return ref;
}

TEST(SpeakersFbank, MatchesTorchaudioKaldiFbank) {
    const Reference ref = read_reference();
    ASSERT_EQ(ref.features.size(), 18u * 80u) << "unreadable reference fixture";

    const FbankFeatures ours = FilterBank(80).compute(ref.samples);
    ASSERT_EQ(ours.frames, ref.frames);
    ASSERT_EQ(ours.bins, ref.bins);
    double worst = 0.0;
    for (std::size_t i = 0; i < ref.features.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<double>(ours.values[i]) - ref.features[i]));
    EXPECT_LT(worst, kTolerance);
    RecordProperty("max_abs_difference", std::to_string(worst));
}

}  // namespace
}  // namespace quorla::transcription
