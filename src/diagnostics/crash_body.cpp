#include "diagnostics/crash_body.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace quorla::diagnostics::crash_files {

namespace {

struct Shape;

// A member the intake reads; without a shape its value is kept whole (it is a scalar to the intake).
struct Member {
    std::string_view key;
    const Shape* shape = nullptr;
};

// An object keeps the listed members; an array keeps its first `limit` elements, each of `element`.
struct Shape {
    bool object = true;
    std::span<const Member> members{};
    const Shape* element = nullptr;
    std::size_t limit = std::numeric_limits<std::size_t>::max();
};

constexpr Member kFrameMembers[] = {{"imageIndex"}, {"imageOffset"}};
constexpr Shape kFrame{.members = kFrameMembers};
// The intake looks at no more than the first 512 frames.
constexpr Shape kFrames{.object = false, .element = &kFrame, .limit = 512};
constexpr Member kThreadMembers[] = {{"frames", &kFrames}};
constexpr Shape kThread{.members = kThreadMembers};
constexpr Shape kThreads{.object = false, .element = &kThread};
constexpr Member kImageMembers[] = {{"CFBundleIdentifier"}, {"uuid"}};
constexpr Shape kImage{.members = kImageMembers};
constexpr Shape kImages{.object = false, .element = &kImage};
constexpr Member kBundleInfoMembers[] = {{"CFBundleIdentifier"}};
constexpr Shape kBundleInfo{.members = kBundleInfoMembers};
constexpr Member kExceptionMembers[] = {{"type"}, {"signal"}};
constexpr Shape kException{.members = kExceptionMembers};
constexpr Member kBodyMembers[] = {
    {"isNonFatal"},
    {"isSimulated"},
    {"bundleInfo", &kBundleInfo},
    {"captureTime"},
    {"procLaunch"},
    {"pid"},
    {"exception", &kException},
    {"faultingThread"},
    {"threads", &kThreads},
    {"usedImages", &kImages},
};
constexpr Shape kBody{.members = kBodyMembers};

// An escaped lone surrogate (\uDC00) decodes to ED B0..BF, which is not UTF-8; `parse_json`
// refuses it, and so does this reader.
bool holds_surrogate(const char* text, std::size_t length) {
    const char* end = text + length;
    for (const char* at = text; at < end;) {
        at = static_cast<const char*>(std::memchr(at, '\xED', static_cast<std::size_t>(end - at)));
        if (!at) return false;
        if (at + 1 < end && static_cast<unsigned char>(at[1]) >= 0xA0) return true;
        ++at;
    }
    return false;
}

class Pruner : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Pruner> {
public:
    bool Null() {
        return scalar([] { return Json(nullptr); });
    }
    bool Bool(bool value) {
        return scalar([value] { return Json(value); });
    }
    // Negative integers are signed and the rest unsigned, as nlohmann's own reader makes them.
    bool Int(int value) {
        return scalar([value] { return Json(static_cast<std::int64_t>(value)); });
    }
    bool Int64(std::int64_t value) {
        return scalar([value] { return Json(value); });
    }
    bool Uint(unsigned value) {
        return scalar([value] { return Json(static_cast<std::uint64_t>(value)); });
    }
    bool Uint64(std::uint64_t value) {
        return scalar([value] { return Json(value); });
    }
    bool Double(double value) {
        return std::isfinite(value) && scalar([value] { return Json(value); });
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        return !holds_surrogate(text, length) && scalar([&] { return Json(std::string(text, length)); });
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        if (holds_surrogate(text, length)) return false;
        if (m_skip) return true;
        Level& top = m_stack.back();
        top.slot = nullptr;
        const std::string_view key(text, length);
        for (const Member& member : top.shape->members) {
            if (member.key == key) top.slot = &member;
        }
        return true;
    }
    bool StartObject() { return start(true); }
    bool EndObject(rapidjson::SizeType) { return end(); }
    bool StartArray() { return start(false); }
    bool EndArray(rapidjson::SizeType) { return end(); }

    Json take() { return std::move(m_root); }

private:
    struct Level {
        Json value;
        const Shape* shape;
        const Member* slot = nullptr;  // objects: the member whose value comes next, if kept
        std::size_t count = 0;         // arrays: elements seen
    };

    // Whether the next value is kept, and with which shape (none: kept whole).
    struct Target {
        bool keep;
        const Shape* shape;
    };

    Target next() {
        if (m_stack.empty()) return {true, &kBody};
        Level& top = m_stack.back();
        if (top.shape->object) return top.slot ? Target{true, top.slot->shape} : Target{false, nullptr};
        const bool keep = top.count++ < top.shape->limit;
        return {keep, keep ? top.shape->element : nullptr};
    }

    void place(Json value) {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return;
        }
        Level& top = m_stack.back();
        if (top.shape->object) {
            // A repeated key keeps its last value, as a whole tree would.
            top.value[std::string(top.slot->key)] = std::move(value);
        } else {
            top.value.push_back(std::move(value));
        }
    }

    template <class Make>
    bool scalar(Make make) {
        if (m_skip) return true;
        if (next().keep) place(make());
        return true;
    }

    bool start(bool object) {
        if (++m_depth > kJsonMaxDepth) return false;
        if (m_skip) {
            ++m_skip;
            return true;
        }
        const Target target = next();
        if (!target.keep) {
            m_skip = 1;
        } else if (!target.shape || target.shape->object != object) {
            // Not the shape the intake reads: an empty container of its kind answers alike.
            place(object ? Json::object() : Json::array());
            m_skip = 1;
        } else {
            m_stack.push_back({object ? Json::object() : Json::array(), target.shape});
        }
        return true;
    }

    bool end() {
        --m_depth;
        if (m_skip) {
            --m_skip;
            return true;
        }
        Json done = std::move(m_stack.back().value);
        m_stack.pop_back();
        place(std::move(done));
        return true;
    }

    std::vector<Level> m_stack;
    std::size_t m_skip = 0;  // depth inside a container that is not kept
    int m_depth = 0;
    Json m_root;
};

}  // namespace

std::optional<Json> read_body(std::string_view text) {
    // As the core reader: a leading byte-order mark is skipped, and a NUL byte outside a string
    // ends the text (the stream below reads it as the end too).
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Pruner pruner;
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(text.data(), text.size());
    // Iterative: no recursion, whatever the nesting before the depth check refuses it.
    const auto result =
        reader.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(stream, pruner);
    if (result.IsError()) return std::nullopt;
    return pruner.take();
}

}  // namespace quorla::diagnostics::crash_files
