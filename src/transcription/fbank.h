#pragma once
// Log mel filter-bank features computed the way Kaldi's compute-fbank computes them, with the
// settings the speaker embedding model was trained on: 16 kHz input, 25 ms frames every 10 ms
// (whole frames only), no dither, DC offset removed, pre-emphasis 0.97, Hamming window, 512-point
// power spectrum, triangular mel filters from 20 Hz to 8 kHz, natural log floored at the float
// epsilon. No frame energy column.
//
// A FilterBank is immutable after construction and may be shared between threads.

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace quorla::transcription {

// Features of one signal, frame by frame: values[frame * bins + bin].
struct FbankFeatures {
    std::size_t frames = 0;
    std::size_t bins = 0;
    std::vector<float> values;
};

class FilterBank {
public:
    static constexpr std::size_t kFrameLength = 400;  // 25 ms at 16 kHz
    static constexpr std::size_t kFrameShift = 160;   // 10 ms
    static constexpr std::size_t kFftSize = 512;      // frame length rounded up to a power of two

    explicit FilterBank(std::size_t mel_bins = 80);

    // `samples` are in Kaldi's scale, 16-bit sample values as floats. A signal shorter than one
    // frame has no features.
    FbankFeatures compute(std::span<const float> samples) const;

    std::size_t mel_bins() const { return m_filters.size(); }

private:
    // One triangular filter: its non-zero weights, starting at FFT bin `first`.
    struct MelFilter {
        std::size_t first = 0;
        std::vector<double> weights;
    };

    void transform(std::vector<std::complex<double>>& buffer) const;

    std::vector<double> m_window;
    std::vector<MelFilter> m_filters;
    std::vector<std::complex<double>> m_twiddles;
    std::vector<std::size_t> m_bit_reversed;
};

}  // namespace quorla::transcription
