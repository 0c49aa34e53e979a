/*
 * Checks the catalog rules that need no server, by calling them directly. A JSON entry goes
 * through parse_model, which drops it or turns it into a ModelOption for the given provider and
 * day, and recommend then picks one id from a list of such options. The last test takes a catalog
 * through store, cached and invalidate in a temporary directory. The day is passed in as text, so
 * the results do not depend on the real date.
 */
#include "ai/catalog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/temp_dir.h"

namespace quorla::ai::catalog {
namespace {

// The ids kept from `entries` for `provider`, in their order.
std::vector<std::string> kept_ids(const Json& entries, Provider provider, std::string_view today = "2026-05-01") {
    std::vector<std::string> ids;
    for (const Json& entry : entries)
        if (auto model = parse_model(entry, provider, today)) ids.push_back(model->id);
    return ids;
}

// The name repeats the id, so the models of a list differ just in id and creation time.
std::vector<ModelOption> models_of(std::initializer_list<std::pair<const char*, std::int64_t>> entries) {
    std::vector<ModelOption> models;
    for (const auto& [id, created] : entries) models.push_back({id, id, created});
    return models;
}

// Entries are parsed one by one, so the kept ids stay in the order given; sorting is not part of
// this step. "Claude-Haiku-5" is kept with its capitals, so the provider's filter does not depend
// on case.
TEST(Catalog, ProvidersKeepTheirTextModels) {
    const Json openai = Json::parse(R"([{"id":"gpt-6.1-terra"},{"id":"gpt-6.1-mini"},{"id":"gpt-6.1-nano"},
        {"id":"gpt-4o-audio-preview"},{"id":"o3"},{"id":"text-embedding-3-large"},{"id":"dall-e-3"},
        {"id":"GPT-5-Codex"},{"id":"gpt-4o-realtime"},{"id":"o4-mini-deep-research"},{"id":"gpt-3.5-turbo-instruct"}])");
    EXPECT_EQ(kept_ids(openai, Provider::OpenAi),
              (std::vector<std::string>{"gpt-6.1-terra", "gpt-6.1-mini", "gpt-6.1-nano", "o3"}));
    const Json anthropic = Json::parse(R"([{"id":"claude-opus-5"},{"id":"Claude-Haiku-5"},{"id":"gpt-6.1-terra"}])");
    EXPECT_EQ(kept_ids(anthropic, Provider::Anthropic), (std::vector<std::string>{"claude-opus-5", "Claude-Haiku-5"}));
    // The custom provider has no filter by name: all 11 entries stay, even the image and embedding
    // models.
    EXPECT_EQ(kept_ids(openai, Provider::Custom).size(), openai.size());
}

// Uses the custom provider, so that an entry is dropped for its fields and not for its model name.
TEST(Catalog, EntriesThatAreDropped) {
    const std::string id201(201, 'g');
    struct Case {
        const char* name;
        Json entry;
        bool kept;
    };
    // Shutdown dates behave as in plain string order: "2026-05-01" equals today and is dropped,
    // while "2026-05-01T00:00:00Z" is longer, sorts after today and is kept until tomorrow. The id
    // limit is 200 bytes, and a no-break space is trimmed like an ordinary one, which leaves the
    // blank id empty.
    const Case cases[] = {
        {"deprecated", {{"id", "gpt-6"}, {"lifecycle", "deprecated"}}, false},
        {"retired", {{"id", "gpt-6"}, {"lifecycle", "retired"}}, false},
        {"active lifecycle", {{"id", "gpt-6"}, {"lifecycle", "active"}}, true},
        {"shut down yesterday", {{"id", "gpt-6"}, {"shutdown_date", "2026-04-30"}}, false},
        {"shut down today", {{"id", "gpt-6"}, {"shutdown_date", "2026-05-01"}}, false},
        {"timestamp on today's date", {{"id", "gpt-6"}, {"shutdown_date", "2026-05-01T00:00:00Z"}}, true},
        {"shut down tomorrow", {{"id", "gpt-6"}, {"shutdown_date", "2026-05-02"}}, true},
        {"id of 200 bytes", {{"id", std::string(200, 'g')}}, true},
        {"id of 201 bytes", {{"id", id201}}, false},
        {"tab inside the id", {{"id", "gpt\t6"}}, false},
        {"numeric id", {{"id", 6}}, false},
        {"blank id", {{"id", " \u00a0"}}, false},
        {"no id", {{"name", "x"}}, false},
        {"not an object", "gpt-6", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_model(c.entry, Provider::Custom, "2026-05-01").has_value(), c.kept);
    }
}

TEST(Catalog, FieldsOfAKeptModel) {
    const std::string long_name(250, 'n');
    // This is 201 characters but 203 bytes, as "é" takes two bytes in UTF-8. A cut after 200 bytes
    // would split the first "é"; a cut after 200 characters keeps it whole and drops the second.
    const std::string accented_name = std::string(199, 'a') + "éé";
    struct Case {
        const char* name;
        Json entry;
        ModelOption want;
    };
    // Each wanted option is id, name, creation time. The name falls back from display_name to name
    // to the id. The time falls back from created to created_at to 0: midnight of 2026-05-01 is
    // 1777593600 in Unix seconds, and ten seconds later gives 1777593610. The largest unsigned
    // 64-bit number does not fit the signed field and also gives 0.
    const Case cases[] = {
        {"trimmed id, case kept", {{"id", "  GPT-6  "}}, {"GPT-6", "GPT-6", 0}},
        {"display name first",
         {{"id", "m"}, {"display_name", "Model M"}, {"name", "other"}, {"created", 7}},
         {"m", "Model M", 7}},
        {"then name", {{"id", "m"}, {"name", "Named"}, {"created", -3}}, {"m", "Named", -3}},
        {"created_at as a fallback",
         {{"id", "m"}, {"created_at", "2026-05-01T00:00:10+00:00"}},
         {"m", "m", 1777593610}},
        {"created that is not an integer", {{"id", "m"}, {"created", 1.5}, {"created_at", "bad"}}, {"m", "m", 0}},
        {"created past 64 bits", {{"id", "m"}, {"created", 18446744073709551615u}}, {"m", "m", 0}},
        {"name cut to 200 characters", {{"id", "m"}, {"display_name", long_name}}, {"m", std::string(200, 'n'), 0}},
        {"characters, not bytes", {{"id", "m"}, {"name", accented_name}}, {"m", std::string(199, 'a') + "é", 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A dropped entry gives an empty optional, which equals no option, so this also checks
        // that the entry was kept.
        EXPECT_EQ(parse_model(c.entry, Provider::Custom, "2026-05-01"), c.want);
    }
}

// Each case isolates one step of the ranking by making the models equal, or the loser better, in
// the other respects.
TEST(Catalog, Suggestions) {
    struct Case {
        const char* name;
        Provider provider;
        std::vector<ModelOption> models;
        std::optional<std::string> want;
    };
    // Version goes before age: "claude-sonnet-5-5" beats "claude-sonnet-5" although it is older.
    // Numbers of a date do not count, so "gpt-4o-2024-08-06-mini" ranks below 4.1 despite its
    // later creation. At equal versions the later creation time wins, then the shorter id, then
    // the later place in the list, so the order of the input matters for full ties.
    const Case cases[] = {
        {"terra beats mini at equal versions", Provider::OpenAi,
         models_of({{"gpt-6.1-terra", 1}, {"gpt-6.1-mini", 1}, {"gpt-6.1-nano", 1}, {"o3", 1}}), "gpt-6.1-terra"},
        {"higher version wins", Provider::OpenAi, models_of({{"gpt-5-mini", 5}, {"gpt-5.1-luna", 5}, {"gpt-5", 9}}),
         "gpt-5.1-luna"},
        {"nano only as a fallback", Provider::OpenAi, models_of({{"gpt-4-nano", 1}, {"o3", 2}}), "gpt-4-nano"},
        {"no gpt model", Provider::OpenAi, models_of({{"o3", 1}, {"o4-mini", 2}}), std::nullopt},
        {"dates are not versions", Provider::OpenAi, models_of({{"gpt-4o-2024-08-06-mini", 9}, {"gpt-4.1-mini", 1}}),
         "gpt-4.1-mini"},
        {"later created wins", Provider::OpenAi, models_of({{"gpt-6-mini-a", 1}, {"gpt-6-mini-b", 2}}), "gpt-6-mini-b"},
        {"shorter id wins", Provider::OpenAi, models_of({{"gpt-6-mini-x", 1}, {"gpt-6-mini", 1}}), "gpt-6-mini"},
        {"equal keys: the later one", Provider::OpenAi, models_of({{"gpt-6-mini-a", 1}, {"gpt-6-mini-b", 1}}),
         "gpt-6-mini-b"},
        {"sonnet preferred", Provider::Anthropic,
         models_of({{"claude-opus-6", 9}, {"claude-sonnet-5-5", 1}, {"claude-sonnet-5", 2}}), "claude-sonnet-5-5"},
        {"without sonnet, among all", Provider::Anthropic, models_of({{"claude-haiku-5", 1}, {"claude-opus-6", 1}}),
         "claude-opus-6"},
        {"custom suggests nothing", Provider::Custom, models_of({{"gpt-6.1-terra", 1}}), std::nullopt},
        {"empty list", Provider::Anthropic, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recommend(c.provider, c.models), c.want);
    }
}

// The steps share one directory and build on each other: the file is looked for, stored,
// overwritten with bad contents, and at last removed.
TEST(Catalog, CacheFilePerScopeAndWhatCountsAsNoCache) {
    testing::TempDir temp;
    AiRoute openai;
    AiRoute anthropic;
    anthropic.provider = Provider::Anthropic;
    anthropic.protocol = Protocol::AnthropicMessages;
    // Pins the file name for a default route. If the name were derived differently, caches already
    // on disk would no longer be found.
    EXPECT_EQ(cache_path(temp.path(), openai),
              temp / "model-catalogs" / "7d3194f79e645c42e4396dda38be04766810ec6a00d00aced3ffc2a0a1f1a9ef.json");
    // A missing file is not an error; it reads as an empty catalog.
    EXPECT_EQ(cached(temp.path(), openai), ModelCatalog{});

    const ModelCatalog catalog{models_of({{"gpt-6.1-terra", 3}}), "gpt-6.1-terra", "2026-05-01T08:00:00+00:00", false,
                               std::nullopt};
    store(temp.path(), openai, catalog);
    EXPECT_EQ(cached(temp.path(), openai), catalog);
    // The other route has a file of its own, so it must not see the catalog just stored.
    EXPECT_EQ(cached(temp.path(), anthropic), ModelCatalog{});
    std::ifstream in(cache_path(temp.path(), openai));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Compares the exact bytes: the key order is fixed, and a missing error is written as null
    // instead of being left out.
    EXPECT_EQ(
        text,
        R"({"models":[{"id":"gpt-6.1-terra","name":"gpt-6.1-terra","created":3}],)"
        R"("recommended_id":"gpt-6.1-terra","fetched_at":"2026-05-01T08:00:00+00:00","stale":false,"error":null})");
    // Only the cache file remains: the temporary one was renamed over it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp / "model-catalogs"), {}), 1);

    // Writes past store, straight into the file, so the directory must exist by now. The temporary
    // stream closes at the end of the statement, so the text is on disk before cached reads it.
    auto write = [&](const std::string& body) {
        std::ofstream(cache_path(temp.path(), openai), std::ios::trunc) << body;
    };
    // The oversized body is otherwise well formed and has the needed keys, so its size alone makes
    // it unusable.
    const std::pair<const char*, std::string> unusable[] = {
        {"no stale", R"({"models":[]})"},
        {"model without created", R"({"models":[{"id":"a","name":"a"}],"stale":false})"},
        {"recommended_id of the wrong type", R"({"models":[],"stale":false,"recommended_id":3})"},
        {"not JSON", "{"},
        {"larger than 4 MiB", R"({"models":[],"stale":false,"error":")" + std::string(4'194'304, 'x') + "\"}"},
    };
    for (const auto& [name, body] : unusable) {
        SCOPED_TRACE(name);
        write(body);
        EXPECT_EQ(cached(temp.path(), openai), ModelCatalog{});
    }
    // Optional keys may be missing; unknown keys are ignored.
    write(R"({"models":[{"id":"a","name":"A","created":1,"x":0}],"stale":true,"other":1})");
    // The absent recommended_id, fetched_at and error come back empty, while the stored stale mark
    // is kept as it was.
    const ModelCatalog minimal{{{"a", "A", 1}}, std::nullopt, std::nullopt, true, std::nullopt};
    EXPECT_EQ(cached(temp.path(), openai), minimal);
    invalidate(temp.path(), openai);
    EXPECT_FALSE(std::filesystem::exists(cache_path(temp.path(), openai)));
    invalidate(temp.path(), openai);  // nothing to remove: no error
}

}  // namespace
}  // namespace quorla::ai::catalog
