#pragma once
// The voice clusters of one labelling run: every embedding either joins the most similar
// cluster (cosine similarity of at least 0.6) or starts a new one, up to twelve. A cluster's
// number is its position in the list and is never reused.
//
// Not thread-safe; lives for one labelling run.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace quorla::transcription::speakers {

// `vector` scaled to unit length, or nothing when its norm is not finite or below 1e-8 (an
// empty vector included).
std::optional<std::vector<float>> unit_length(std::vector<float> vector);

class VoiceClusters {
public:
    static constexpr std::size_t kMaxClusters = 12;

    struct Cluster {
        std::vector<float> centroid;  // unit length
        std::size_t count = 0;        // embeddings merged into it
    };

    // The cluster a unit-length `embedding` belongs to, or nothing when it matches no cluster
    // and twelve exist already.
    std::optional<std::size_t> assign(std::span<const float> embedding);

    const std::vector<Cluster>& clusters() const { return m_clusters; }

private:
    std::vector<Cluster> m_clusters;
};

}  // namespace quorla::transcription::speakers
