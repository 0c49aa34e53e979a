/*
 * Folds stack samples into a tree of shared leading frames and writes it as compact JSON.
 * hang_call_stacks_json walks each sample from its first frame, with child finding or adding the
 * node at each level, and frame_json then turns each root and its callers into nested objects.
 */
#include "platform/linux/hang_call_stacks.h"

#include <filesystem>
#include <memory>

#include "core/json.h"

namespace quorla::platform {

namespace {

struct Node {
    std::uintptr_t address = 0;
    int samples = 0;
    std::vector<std::unique_ptr<Node>> callers;
};

// The returned pointer stays valid while `nodes` grows, since the vector moves its unique_ptrs and
// not the nodes.
Node* child(std::vector<std::unique_ptr<Node>>& nodes, std::uintptr_t address) {
    for (auto& node : nodes) {
        if (node->address == address) return node.get();
    }
    nodes.push_back(std::make_unique<Node>());
    nodes.back()->address = address;
    return nodes.back().get();
}

Json frame_json(const Node& node, const std::vector<CodeImage>& images) {
    Json frame = Json::object();
    const CodeImage* image = nullptr;
    for (std::size_t i = 0; i < images.size() && !image; ++i) {
        if (images[i].contains(node.address)) image = &images[i];
    }
    // Compares positions in the list, not paths. `front` needs a non-empty list, which
    // hang_call_stacks_json checks before it calls this.
    if (image == &images.front()) {
        frame["binaryName"] = "quorla";
    } else if (image) {
        frame["binaryName"] = std::filesystem::path(image->path).filename().string();
    } else {
        frame["binaryName"] = "";
    }
    if (image && !image->build_id.empty()) frame["binaryUUID"] = image->build_id;
    // An address in no image is written whole, as an offset from 0.
    frame["offsetIntoBinaryTextSegment"] = node.address - (image ? image->base : 0);
    frame["sampleCount"] = node.samples;
    if (!node.callers.empty()) {
        Json callers = Json::array();
        for (const auto& caller : node.callers) callers.push_back(frame_json(*caller, images));
        frame["subFrames"] = std::move(callers);
    }
    return frame;
}

}  // namespace

std::string hang_call_stacks_json(std::span<const StackSample> samples, const std::vector<CodeImage>& images) {
    std::vector<std::unique_ptr<Node>> roots;
    for (const StackSample& sample : samples) {
        std::vector<std::unique_ptr<Node>>* level = &roots;
        // Samples A B C and A B D give A with 2 samples, B with 2 beneath it, and C and D with 1
        // each under B.
        for (int i = 0; i < sample.count; ++i) {
            Node* node = child(*level, sample.frames[static_cast<std::size_t>(i)]);
            ++node->samples;
            level = &node->callers;
        }
    }
    Json root_frames = Json::array();
    if (!images.empty()) {
        for (const auto& root : roots) root_frames.push_back(frame_json(*root, images));
    }
    Json stack = {{"threadAttributed", true}, {"callStackRootFrames", std::move(root_frames)}};
    return to_compact_json(Json{{"callStacks", Json::array({std::move(stack)})}});
}

}  // namespace quorla::platform
