/*
 * Turns a signal into log mel energies, one row per overlapping frame. The constructor works out
 * the window, the mel triangles and the FFT tables once; compute then reads them for each frame as
 * it removes the mean, pre-emphasises, windows, transforms and sums power under each triangle.
 * Work buffers are local to compute, so concurrent calls share just the constant tables.
 */
#include "transcription/fbank.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <bit>
#include <numbers>

#include "core/sample_rate.h"

namespace quorla::transcription {
namespace {

constexpr double kLowFrequency = 20.0;
constexpr double kHighFrequency = kSampleRate / 2.0;
constexpr double kPreemphasis = 0.97;
// Kaldi floors mel energies at the float epsilon before taking the log.
constexpr double kEnergyFloor = std::numeric_limits<float>::epsilon();

double mel_scale(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

}  // namespace

FilterBank::FilterBank(std::size_t mel_bins) {
    m_window.resize(kFrameLength);
    // Dividing by kFrameLength - 1 makes the window symmetric, with 0.08 at both ends.
    for (std::size_t n = 0; n < kFrameLength; ++n)
        m_window[n] = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) /
                                             static_cast<double>(kFrameLength - 1));

    // Triangles equally spaced on the mel scale; the Nyquist bin never carries weight.
    const double bin_width = static_cast<double>(kSampleRate) / static_cast<double>(kFftSize);
    const double mel_low = mel_scale(kLowFrequency);
    // Neighbouring triangles share edges, so mel_bins of them span mel_bins + 1 steps and the last
    // one ends at kHighFrequency.
    const double mel_delta = (mel_scale(kHighFrequency) - mel_low) / static_cast<double>(mel_bins + 1);
    m_filters.resize(mel_bins);
    for (std::size_t b = 0; b < mel_bins; ++b) {
        const double left = mel_low + static_cast<double>(b) * mel_delta;
        const double centre = left + mel_delta;
        const double right = centre + mel_delta;
        MelFilter& filter = m_filters[b];
        for (std::size_t i = 0; i < kFftSize / 2; ++i) {
            const double mel = mel_scale(bin_width * static_cast<double>(i));
            // Mel grows with i, so the first bin outside after some weights ends the filter. With
            // 80 filters, bin 1 (31.25 Hz, about 49.2 mel) lies halfway up the first slope from
            // 31.7 to 66.4 and weighs about 0.5.
            if (mel <= left || mel >= right) {
                if (!filter.weights.empty()) break;
                continue;
            }
            if (filter.weights.empty()) filter.first = i;
            filter.weights.push_back(mel <= centre ? (mel - left) / (centre - left) : (right - mel) / (right - centre));
        }
    }

    // Half a turn is enough, because the butterflies index with j * step, which stays below
    // kFftSize / 2.
    m_twiddles.resize(kFftSize / 2);
    for (std::size_t k = 0; k < kFftSize / 2; ++k)
        m_twiddles[k] =
            std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(kFftSize));
    m_bit_reversed.resize(kFftSize);
    // 512 points need 9 bits, so index 1 maps to 256 and index 3 to 384.
    for (std::size_t i = 0, bits = std::countr_zero(kFftSize); i < kFftSize; ++i) {
        std::size_t reversed = 0;
        for (std::size_t b = 0; b < bits; ++b) reversed |= ((i >> b) & 1u) << (bits - 1 - b);
        m_bit_reversed[i] = reversed;
    }
}

// In-place radix-2 transform; the buffer holds kFftSize values.
void FilterBank::transform(std::vector<std::complex<double>>& buffer) const {
    // Swapping just when i is the smaller index handles each pair once; a second swap would undo
    // the first.
    for (std::size_t i = 0; i < kFftSize; ++i)
        if (i < m_bit_reversed[i]) std::swap(buffer[i], buffer[m_bit_reversed[i]]);
    for (std::size_t length = 2; length <= kFftSize; length <<= 1) {
        const std::size_t half = length / 2;
        // Shorter blocks stride through the same table: length 8 gives step 64, so j = 3 uses
        // twiddle 192.
        const std::size_t step = kFftSize / length;
        for (std::size_t start = 0; start < kFftSize; start += length) {
            for (std::size_t j = 0; j < half; ++j) {
                const std::complex<double> u = buffer[start + j];
                const std::complex<double> v = buffer[start + j + half] * m_twiddles[j * step];
                buffer[start + j] = u + v;
                buffer[start + j + half] = u - v;
            }
        }
    }
}

FbankFeatures FilterBank::compute(std::span<const float> samples) const {
    FbankFeatures features;
    features.bins = m_filters.size();
    if (samples.size() < kFrameLength) return features;
    // A tail too short for a whole frame is dropped: 559 samples give one frame, 560 give two.
    features.frames = 1 + (samples.size() - kFrameLength) / kFrameShift;
    features.values.resize(features.frames * features.bins);

    std::vector<double> frame(kFrameLength);
    std::vector<std::complex<double>> spectrum(kFftSize);
    std::vector<double> power(kFftSize / 2 + 1);
    for (std::size_t t = 0; t < features.frames; ++t) {
        const auto* first = samples.data() + t * kFrameShift;
        double sum = 0.0;
        for (std::size_t i = 0; i < kFrameLength; ++i) {
            frame[i] = first[i];
            sum += frame[i];
        }
        const double mean = sum / static_cast<double>(kFrameLength);
        for (double& x : frame) x -= mean;
        // Kaldi pre-emphasises the first sample against itself.
        for (std::size_t i = kFrameLength - 1; i > 0; --i) frame[i] -= kPreemphasis * frame[i - 1];
        // Scaled last, because the loop above still needs the original frame[0] for frame[1].
        frame[0] -= kPreemphasis * frame[0];

        // The buffer is reused, so the 112 values past the frame must be zeroed again to clear the
        // previous spectrum.
        for (std::size_t i = 0; i < kFftSize; ++i)
            spectrum[i] = i < kFrameLength ? std::complex<double>(frame[i] * m_window[i], 0.0) : std::complex<double>();
        transform(spectrum);
        for (std::size_t k = 0; k < power.size(); ++k) power[k] = std::norm(spectrum[k]);

        float* out = features.values.data() + t * features.bins;
        for (std::size_t b = 0; b < features.bins; ++b) {
            const MelFilter& filter = m_filters[b];
            double energy = 0.0;
            for (std::size_t j = 0; j < filter.weights.size(); ++j)
                energy += filter.weights[j] * power[filter.first + j];
            // The floor keeps the log finite: zero energy comes out as about -15.94.
            out[b] = static_cast<float>(std::log(std::max(energy, kEnergyFloor)));
        }
    }
    return features;
}

}  // namespace quorla::transcription
