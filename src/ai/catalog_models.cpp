// Which entries of a provider's model list are kept, and which one is suggested.
#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include "ai/catalog.h"
#include "core/utf8.h"

namespace quorla::ai::catalog {

namespace {

constexpr std::size_t kMaxIdBytes = 200;
constexpr std::size_t kMaxNameChars = 200;

// The id in lower case for the provider's prefix and fragment rules. Lower-casing the ASCII
// letters is enough: the only other characters whose lower case contains ASCII letters are
// U+212A (to "k") and U+0130 (to "i" and a combining dot), and no prefix or fragment below holds
// a "k" or ends in "i", so full Unicode lower-casing keeps and drops the same ids.
std::string lower_case(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Unicode general category Cc anywhere in the text.
bool has_control(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = utf8::next_code_point(text, at);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

bool contains(std::string_view text, std::string_view fragment) {
    return text.find(fragment) != std::string_view::npos;
}

bool passes_provider_rule(Provider provider, std::string_view lower_id) {
    switch (provider) {
        case Provider::Custom: return true;
        case Provider::Anthropic: return lower_id.starts_with("claude-");
        case Provider::OpenAi: {
            constexpr std::array<std::string_view, 4> kPrefixes = {"gpt-", "o1", "o3", "o4"};
            constexpr std::array<std::string_view, 14> kExcluded = {
                "audio",      "realtime", "live",  "transcrib", "tts",      "image",         "embedding",
                "moderation", "search",   "codex", "cyber",     "rosalind", "deep-research", "instruct"};
            if (std::none_of(kPrefixes.begin(), kPrefixes.end(), [&](auto p) { return lower_id.starts_with(p); }))
                return false;
            return std::none_of(kExcluded.begin(), kExcluded.end(), [&](auto f) { return contains(lower_id, f); });
        }
    }
    return false;
}

std::int64_t created_of(const Json& entry) {
    if (auto found = entry.find("created"); found != entry.end() && found->is_number_integer()) {
        if (found->is_number_unsigned()) {
            if (found->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return found->get<std::int64_t>();
        } else {
            return found->get<std::int64_t>();
        }
    }
    if (auto found = entry.find("created_at"); found != entry.end() && found->is_string())
        if (auto instant = parse_rfc3339(found->get_ref<const std::string&>())) return unix_seconds(*instant);
    return 0;
}

// The first `count` characters of `text`.
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t taken = 0; at < text.size() && taken < count; ++taken) utf8::next_code_point(text, at);
    return std::string(text.substr(0, at));
}

std::optional<std::string> string_member(const Json& entry, const char* key) {
    if (auto found = entry.find(key); found != entry.end() && found->is_string()) return found->get<std::string>();
    return std::nullopt;
}

// Up to three numbers read from the id's digit runs, stopping before a run of more than three
// digits (a date rather than a version).
std::vector<unsigned> version_numbers(std::string_view id) {
    std::vector<unsigned> numbers;
    std::size_t at = 0;
    while (at < id.size() && numbers.size() < 3) {
        if (!std::isdigit(static_cast<unsigned char>(id[at]))) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < id.size() && std::isdigit(static_cast<unsigned char>(id[end]))) ++end;
        if (end - at > 3) break;
        numbers.push_back(static_cast<unsigned>(std::stoul(std::string(id.substr(at, end - at)))));
        at = end;
    }
    return numbers;
}

struct RecommendKey {
    std::vector<unsigned> versions;
    bool terra = false;
    std::int64_t created = 0;
    std::int64_t shortness = 0;  // the id's length, negated: shorter is larger

    auto operator<=>(const RecommendKey&) const = default;
};

}  // namespace

std::optional<ModelOption> parse_model(const Json& entry, Provider provider, std::string_view today) {
    if (!entry.is_object()) return std::nullopt;
    auto raw_id = string_member(entry, "id");
    if (!raw_id) return std::nullopt;
    const std::string_view id = utf8::trim(*raw_id);
    if (id.empty() || id.size() > kMaxIdBytes || has_control(id)) return std::nullopt;
    if (auto lifecycle = string_member(entry, "lifecycle");
        lifecycle && (*lifecycle == "deprecated" || *lifecycle == "retired"))
        return std::nullopt;
    // Compared as text with the bare date: a full timestamp on today's date sorts after it.
    if (auto shutdown = string_member(entry, "shutdown_date"); shutdown && *shutdown <= today) return std::nullopt;
    if (!passes_provider_rule(provider, lower_case(id))) return std::nullopt;

    ModelOption model;
    model.id = std::string(id);
    model.created = created_of(entry);
    auto name = string_member(entry, "display_name");
    if (!name) name = string_member(entry, "name");
    model.name = first_chars(name ? *name : model.id, kMaxNameChars);
    return model;
}

std::optional<std::string> recommend(Provider provider, const std::vector<ModelOption>& models) {
    std::vector<const ModelOption*> candidates;
    auto pick = [&](auto&& fits) {
        for (const auto& model : models)
            if (fits(model.id)) candidates.push_back(&model);
    };
    switch (provider) {
        case Provider::Custom: return std::nullopt;
        case Provider::Anthropic:
            pick([](std::string_view id) { return contains(id, "sonnet"); });
            if (candidates.empty()) pick([](std::string_view) { return true; });
            break;
        case Provider::OpenAi:
            pick([](std::string_view id) {
                return id.starts_with("gpt-") &&
                       (contains(id, "terra") || contains(id, "mini") || contains(id, "luna")) && !contains(id, "nano");
            });
            if (candidates.empty()) pick([](std::string_view id) { return id.starts_with("gpt-"); });
            break;
    }
    const ModelOption* best = nullptr;
    RecommendKey best_key;
    for (const ModelOption* model : candidates) {
        RecommendKey key{version_numbers(model->id), contains(model->id, "terra"), model->created,
                         -static_cast<std::int64_t>(model->id.size())};
        // Equal keys: the later one in catalogue order wins.
        if (!best || key >= best_key) {
            best = model;
            best_key = std::move(key);
        }
    }
    if (!best) return std::nullopt;
    return best->id;
}

}  // namespace quorla::ai::catalog
