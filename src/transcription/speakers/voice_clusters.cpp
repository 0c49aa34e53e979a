/*
 * Groups voice embeddings online: an embedding is compared with the centroids so far and is either
 * blended into the best match or stored as a new centroid. Similarity is a plain dot product,
 * which equals the cosine only for unit-length vectors, so callers scale embeddings with the
 * helper here first and centroids are rescaled after a merge.
 */
#include "transcription/speakers/voice_clusters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "transcription/speakers/total_order.h"

namespace quorla::transcription::speakers {
namespace {

constexpr float kMergeSimilarity = 0.6f;
constexpr float kMinNorm = 1e-8f;
// A long-lived cluster still follows a voice slowly: newer embeddings weigh at least 1/21.
constexpr std::size_t kMaxMergeWeight = 20;

float norm_of(std::span<const float> v) {
    float sum = 0.0f;
    for (const float x : v) sum += x * x;
    return std::sqrt(sum);
}

bool normalisable(float norm) { return std::isfinite(norm) && norm >= kMinNorm; }

// Dot product over the shorter of the two vectors.
float similarity(std::span<const float> a, std::span<const float> b) {
    const std::size_t n = std::min(a.size(), b.size());
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace

std::optional<std::vector<float>> unit_length(std::vector<float> vector) {
    const float norm = norm_of(vector);
    if (!normalisable(norm)) return std::nullopt;
    for (float& x : vector) x /= norm;
    return vector;
}

std::optional<std::size_t> VoiceClusters::assign(std::span<const float> embedding) {
    if (!m_clusters.empty()) {
        std::size_t best = 0;
        float best_similarity = similarity(embedding, m_clusters[0].centroid);
        for (std::size_t c = 1; c < m_clusters.size(); ++c) {
            const float s = similarity(embedding, m_clusters[c].centroid);
            // On equal similarity the later cluster wins. A positive NaN ranks above all numbers
            // here, but then fails the threshold below, so such an embedding is not merged.
            if (total_order_key(s) >= total_order_key(best_similarity)) {
                best = c;
                best_similarity = s;
            }
        }
        if (best_similarity >= kMergeSimilarity) {
            Cluster& cluster = m_clusters[best];
            const auto weight = static_cast<float>(std::min(cluster.count, kMaxMergeWeight));
            const std::size_t n = std::min(embedding.size(), cluster.centroid.size());
            // A running mean in which the old centroid counts as `weight` embeddings: with a count
            // of 3 the result is (new + 3 × old) / 4.
            for (std::size_t i = 0; i < n; ++i)
                cluster.centroid[i] = (embedding[i] + cluster.centroid[i] * weight) / (weight + 1.0f);
            // Averaging shortens the vector, so it is scaled back to unit length; if the parts
            // nearly cancel out, the division is skipped.
            if (const float norm = norm_of(cluster.centroid); normalisable(norm))
                for (float& x : cluster.centroid) x /= norm;
            // The count goes on past 20; the cap applies to the weight alone.
            ++cluster.count;
            return best;
        }
    }
    if (m_clusters.size() >= kMaxClusters) return std::nullopt;
    m_clusters.push_back({std::vector<float>(embedding.begin(), embedding.end()), 1});
    return m_clusters.size() - 1;
}

}  // namespace quorla::transcription::speakers
