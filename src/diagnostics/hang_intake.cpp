/*
 * Reduces the call-stack JSON of one hang to a few code offsets of a single image and queues them
 * as a report. receive_hang drives the work: the period check comes first, then the parse, the
 * fingerprint over the result, and the hand-over to the queue. Input that is empty, too long or
 * not JSON still gives a report, only without frames, and that report is fingerprinted and queued
 * like the others. Nothing is kept here between calls.
 */
#include "diagnostics/hang_intake.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "core/ids.h"
#include "core/json.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/report.h"
#include "diagnostics/uuid_text.h"

namespace quorla::diagnostics {

namespace {

constexpr std::size_t kMaxJsonBytes = 262'144;
// Counts the frames taken off the stack, so a huge tree ends the walk early with whatever offsets
// were found.
constexpr int kMaxVisitedFrames = 1024;
constexpr std::size_t kMaxOffsets = 4;
constexpr std::string_view kExecutableName = "quorla";

// The call stacks to walk: those attributed to the hanging thread when any is, else all.
std::vector<const Json*> used_call_stacks(const Json& root) {
    // A "callStacks" at the top level wins over one inside "callStackTree", even when it turns out
    // not to be an array. The returned pointers lead into `root`, which must outlive them.
    const Json* stacks = nullptr;
    if (root.is_object() && root.contains("callStacks")) {
        stacks = &root["callStacks"];
    } else if (root.is_object() && root.contains("callStackTree") && root["callStackTree"].is_object() &&
               root["callStackTree"].contains("callStacks")) {
        stacks = &root["callStackTree"]["callStacks"];
    }
    std::vector<const Json*> all, attributed;
    if (!stacks || !stacks->is_array()) return all;
    for (const Json& stack : *stacks) {
        all.push_back(&stack);
        if (stack.is_object() && stack.contains("threadAttributed") && stack["threadAttributed"] == true)
            attributed.push_back(&stack);
    }
    return attributed.empty() ? all : attributed;
}

}  // namespace

bool period_allowed(Diagnostics& handle, std::int64_t period_start) {
    if (!handle.available()) return false;
    // The bound is inclusive: a period starting in the very millisecond of consent passes.
    auto since = handle.enabled_since();
    return since && period_start >= *since;
}

NativeReport hang_report(std::string_view json) {
    NativeReport report;
    if (json.empty() || json.size() > kMaxJsonBytes) return report;
    auto root = parse_json(json);
    if (!root) return report;
    const auto stacks = used_call_stacks(*root);

    // Depth first, each frame before its children, children before the following siblings.
    std::vector<const Json*> to_visit;
    // The back of the vector is visited next, so stacks and frames are pushed in reverse. Stacks
    // A(a1,a2) and B(b1) are pushed as b1, a2, a1 and visited as a1, a2, b1.
    for (auto stack = stacks.rbegin(); stack != stacks.rend(); ++stack) {
        if (!(*stack)->is_object() || !(*stack)->contains("callStackRootFrames")) continue;
        const Json& roots = (**stack)["callStackRootFrames"];
        if (!roots.is_array()) continue;
        for (auto frame = roots.rbegin(); frame != roots.rend(); ++frame) to_visit.push_back(&*frame);
    }
    std::optional<std::string> image;
    std::vector<std::uint32_t> offsets;
    int visited = 0;
    while (!to_visit.empty() && visited < kMaxVisitedFrames && offsets.size() < kMaxOffsets) {
        const Json& frame = *to_visit.back();
        to_visit.pop_back();
        ++visited;
        if (!frame.is_object()) continue;
        const auto name = frame.find("binaryName");
        const auto uuid = frame.find("binaryUUID");
        const auto offset = frame.find("offsetIntoBinaryTextSegment");
        // A frame failing these tests gives no offset, but its children are still walked. The
        // unsigned test keeps out negative and fractional offsets, and the range test makes the
        // later cast to 32 bits lossless.
        if (name != frame.end() && name->is_string() && name->get<std::string>() == kExecutableName &&
            uuid != frame.end() && uuid->is_string() && offset != frame.end() && offset->is_number_unsigned() &&
            offset->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
            if (auto parsed = normalized_uuid(uuid->get<std::string>())) {
                // The first usable frame fixes the image; offsets of a different UUID are dropped,
                // since a report names one image. Offsets met again, as in recursion, count once.
                if (!image) image = *parsed;
                const auto value = static_cast<std::uint32_t>(offset->get<std::uint64_t>());
                if (*parsed == *image && std::find(offsets.begin(), offsets.end(), value) == offsets.end())
                    offsets.push_back(value);
            }
        }
        const auto children = frame.find("subFrames");
        if (children != frame.end() && children->is_array()) {
            for (auto child = children->rbegin(); child != children->rend(); ++child) to_visit.push_back(&*child);
        }
    }
    if (image && !offsets.empty()) report.frames = AppFrames{*image, std::move(offsets)};
    return report;
}

std::string hang_fingerprint(std::int64_t begin, std::int64_t end, std::uint64_t index, const NativeReport& report) {
    // The index keeps two hangs of one payload with equal frames apart. The report's JSON is
    // hashed too, so changing its form changes the fingerprint of a hang already seen.
    Json key = Json::array({begin, end, index, native_report_json(report)});
    return sha256_hex(to_compact_json(key));
}

void receive_hang(Diagnostics& handle, std::int64_t begin, std::int64_t end, std::uint64_t index,
                  std::string_view json) {
    if (!period_allowed(handle, begin)) return;
    NativeReport report = hang_report(json);
    // Must be computed before `report` is moved into the details below.
    std::string fingerprint = hang_fingerprint(begin, end, index, report);
    handle.enqueue(DiagnosticsEvent::Hang, NativeDetails{.launch = std::nullopt,
                                                         .fingerprint = std::move(fingerprint),
                                                         .report = std::move(report),
                                                         .period_start = begin,
                                                         .period_end = end});
}

}  // namespace quorla::diagnostics
