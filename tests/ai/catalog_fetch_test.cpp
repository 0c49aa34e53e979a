// The model list against a provider on 127.0.0.1: paging and its limits, the provider's rules
// over real answers, and when the day-long cache answers instead of the network.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ai/catalog.h"
#include "support/mock_provider.h"
#include "support/temp_dir.h"

namespace quorla::ai::catalog {
namespace {

using namespace std::chrono_literals;
using testing::MockProvider;

// The one clock for these tests: it is passed to fetch and load, and cache ages are counted back
// from it, so shutdown dates and freshness give the same result on whatever day the tests run.
const SystemTime kNow = *parse_rfc3339("2026-05-01T12:00:00Z");

// Anthropic gets its own message protocol and the other providers share chat completions, so a
// test picks the headers and the paging style just by naming the provider. The mock has to be
// running already, because its base URL is taken here.
AiRoute route_to(const MockProvider& mock, Provider provider) {
    const Protocol protocol = provider == Provider::Anthropic ? Protocol::AnthropicMessages : Protocol::ChatCompletions;
    return {provider, protocol, "m", mock.base_url(), false, TokenField::MaxTokens};
}

// Serves `pages` in turn from the model list (the last one again once they run out).
void serve_pages(MockProvider& mock, std::vector<std::string> pages) {
    // The counter sits behind a shared pointer because an atomic cannot be copied, and a copied
    // handler must go on counting where the other left off.
    auto served = std::make_shared<std::atomic<std::size_t>>(0);
    mock.server().on("/v1/models", [pages = std::move(pages), served](const testing::ReceivedRequest&) {
        // With two pages, requests 0, 1 and 2 get pages 0, 1 and 1. `pages` must not be empty:
        // size() - 1 would wrap round to a huge number and the index would run past the end.
        const std::size_t at = std::min(served->fetch_add(1), pages.size() - 1);
        return testing::ScriptedResponse{
            .status = 200, .headers = {{"Content-Type", "application/json"}}, .body = pages[at]};
    });
}

// A null argument leaves its key out of the body, which lets a test tell a missing has_more from a
// false one. An empty string is not null, so an empty last_id is really sent. Both take any JSON
// value so that wrongly typed ones can be served too.
std::string page(const Json& data, const Json& has_more = Json(), const Json& last_id = Json()) {
    Json body = {{"data", data}};
    if (!has_more.is_null()) body["has_more"] = has_more;
    if (!last_id.is_null()) body["last_id"] = last_id;
    return to_compact_json(body);
}

// All entries share the creation time 5, so the order a test expects from them rests on the ids
// alone.
Json entries(std::initializer_list<const char*> ids) {
    Json data = Json::array();
    for (const char* id : ids) data.push_back({{"id", id}, {"created", 5}});
    return data;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// filtering.
std::vector<std::string> ids_of(const std::vector<ModelOption>& models) {
    std::vector<std::string> ids;
    for (const auto& model : models) ids.push_back(model.id);
    return ids;
}

// Runs whole answers through load, so that filtering, sorting, suggestion and time stamp are
// checked together for one provider at a time.
TEST(CatalogFetch, ListsAndSuggestionsOfEachProvider) {
    struct Case {
        const char* name;
        Provider provider;
        std::string body;
        std::vector<std::string> ids;
        std::optional<std::string> suggested;
    };
    // The expected ids are in the order load returns them: newest first, and at equal times by
    // descending id. Thus "gpt-5.1-luna" precedes "gpt-5-mini", as '.' sorts after '-', while the
    // haiku model of February precedes the opus model of January although its id sorts lower.
    const Case cases[] = {
        {"openai keeps its text models",
         Provider::OpenAi,
         page(entries({"gpt-6.1-terra", "gpt-6.1-mini", "gpt-6.1-nano", "gpt-4o-audio-preview", "o3",
                       "text-embedding-3-large", "dall-e-3"})),
         {"o3", "gpt-6.1-terra", "gpt-6.1-nano", "gpt-6.1-mini"},
         "gpt-6.1-terra"},
        {"luna over mini",
         Provider::OpenAi,
         page(entries({"gpt-5-mini", "gpt-5.1-luna", "gpt-5"})),
         {"gpt-5.1-luna", "gpt-5-mini", "gpt-5"},
         "gpt-5.1-luna"},
        {"nano only as the fallback",
         Provider::OpenAi,
         page(entries({"gpt-4-nano", "o3"})),
         {"o3", "gpt-4-nano"},
         "gpt-4-nano"},
        {"anthropic without a sonnet",
         Provider::Anthropic,
         page(Json::parse(R"([{"id":"claude-opus-5","created_at":"2026-01-01T00:00:00Z"},
                              {"id":"claude-haiku-5-1","created_at":"2026-02-01T00:00:00Z"},{"id":"gpt-6"}])")),
         {"claude-haiku-5-1", "claude-opus-5"},
         "claude-haiku-5-1"},
        {"custom keeps every valid id and suggests nothing",
         Provider::Custom,
         page(Json::parse(R"([{"id":" local-a "},{"id":"dall-e-3"},{"id":7},{"id":"a\tb"}])")),
         {"local-a", "dall-e-3"},
         std::nullopt},
        {"retired around today",
         Provider::Custom,
         page(Json::parse(R"([{"id":"gone","shutdown_date":"2026-05-01"},{"id":"going","shutdown_date":"2026-05-02"},
                              {"id":"old","lifecycle":"deprecated"},{"id":"late","shutdown_date":"2026-05-01T00:00:00Z"}])")),
         {"late", "going"},
         std::nullopt},
        {"a duplicate keeps the newer entry",
         Provider::Custom,
         page(Json::parse(R"([{"id":"m","created":1,"name":"old"},{"id":"m","created":9,"name":"new"},{"id":"M"}])")),
         {"m", "M"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory and server for each case keep it from meeting a catalog stored, or a
        // page counter advanced, by the case before.
        testing::TempDir temp;
        MockProvider mock;
        serve_pages(mock, {c.body});
        const ModelCatalog catalog = load(temp.path(), route_to(mock, c.provider), "k", false, kNow);
        EXPECT_EQ(catalog.error, std::nullopt);
        EXPECT_EQ(ids_of(catalog.models), c.ids);
        EXPECT_EQ(catalog.recommended_id, c.suggested);
        EXPECT_FALSE(catalog.stale);
        // The stamp is kNow itself, written with a numeric offset where the literal above has "Z".
        EXPECT_EQ(catalog.fetched_at, "2026-05-01T12:00:00+00:00");
    }
}

// Ids cannot show which of two equal entries survived, so this calls fetch directly and compares
// the name and creation time too.
TEST(CatalogFetch, TheNewerDuplicateKeepsItsName) {
    MockProvider mock;
    serve_pages(mock,
                {page(Json::parse(R"([{"id":"m","created":1,"name":"old"},{"id":"m","created":9,"name":"new"}])"))});
    auto models = fetch(route_to(mock, Provider::Custom), "", kNow);
    ASSERT_TRUE(models) << models.error();
    EXPECT_EQ(*models, (std::vector<ModelOption>{{"m", "new", 9}}));
    // A custom endpoint without a key gets no credential header.
    EXPECT_EQ(mock.requests().at(0).header("Authorization"), std::nullopt);
}

// The cursor is the last_id of the page before, form-encoded: the space becomes "+", the slash
// "%2F" and the plus "%2B". Left as it is, a plus would be read back as a space and name another
// cursor.
TEST(CatalogFetch, AnthropicPagesCarryLimitAndEncodedCursor) {
    MockProvider mock;
    // The second page says has_more is false, which ends the paging after two requests.
    serve_pages(mock, {page(entries({"claude-a"}), true, "cursor a/b+c"), page(entries({"claude-b"}), false)});
    auto models = fetch(route_to(mock, Provider::Anthropic), "sk-ant", kNow);
    ASSERT_TRUE(models) << models.error();
    // The models of both pages are sorted as one list: "claude-b" comes first although it arrived
    // last.
    EXPECT_EQ(ids_of(*models), (std::vector<std::string>{"claude-b", "claude-a"}));
    const auto requests = mock.requests();
    // Must stop the test on a wrong count, since the lines below index both requests.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v1/models?limit=100");
    EXPECT_EQ(requests[1].target, "/v1/models?limit=100&after_id=cursor+a%2Fb%2Bc");
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("x-api-key"), "sk-ant");
    EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");

    // Other protocols send no query, and follow has_more as well.
    MockProvider plain;
    // The second page has no has_more key at all, and that ends the paging just as false does.
    serve_pages(plain, {page(entries({"a"}), true, "a"), page(entries({"b"}))});
    ASSERT_TRUE(fetch(route_to(plain, Provider::Custom), "k", kNow));
    // The second request repeats the plain target without a cursor. The mock still moves on,
    // because it picks pages by counting requests.
    EXPECT_EQ(plain.requests().at(1).target, "/v1/models");
    EXPECT_EQ(plain.requests().at(0).header("Authorization"), "Bearer k");
}

// Checks the error text together with the number of requests, which shows at which page the fetch
// gave up or finished.
TEST(CatalogFetch, FailuresAndTheirTexts) {
    std::vector<std::string> twenty;
    // Every page has its own last_id, "id-0" to "id-19". A repeated one would end the fetch with
    // the "did not advance" error before the page limit is reached.
    for (int i = 0; i < 20; ++i) twenty.push_back(page(entries({"m"}), true, "id-" + std::to_string(i)));
    Json many = Json::array();
    // The two lists lie on either side of the limit: "m0" to "m2000" is one entry too many, "m0"
    // to "m1999" just fits.
    for (int i = 0; i < 2001; ++i) many.push_back({{"id", "m" + std::to_string(i)}});
    Json exactly = Json::array();
    for (int i = 0; i < 2000; ++i) exactly.push_back({{"id", "m" + std::to_string(i)}});
    struct Case {
        const char* name;
        std::vector<std::string> pages;
        std::optional<std::string> error;  // none: the fetch succeeds
        std::size_t requests;
    };
    // A has_more holding the string "true" does not count as more to come, so that fetch succeeds
    // after one request. The 2,000 models pass as well, even though the last page brings the total
    // to 2,001.
    const Case cases[] = {
        {"20 pages that all have more", twenty,
         "Model catalogue exceeded the pagination limit. Enter an exact model ID in Advanced.", 20},
        {"a repeated last_id",
         {page(entries({"a"}), true, "x"), page(entries({"b"}), true, "x")},
         "Model catalogue pagination did not advance.",
         2},
        {"has_more without last_id", {page(entries({"a"}), true)}, "Incomplete model catalogue pagination.", 1},
        {"an empty last_id", {page(entries({"a"}), true, "")}, "Incomplete model catalogue pagination.", 1},
        {"has_more that is not a boolean", {page(entries({"a"}), "true", "x")}, std::nullopt, 1},
        {"2,001 models while paging", {page(many, true, "x")}, "The endpoint returned too many model entries.", 1},
        {"2,000 models while paging", {page(exactly, true, "x"), page(entries({"b"}))}, std::nullopt, 2},
        {"no data",
         {R"({"error":{"message":"nope"}})"},
         "This endpoint does not provide a /models catalogue. Enter a model ID in Advanced.",
         1},
        {"an array body",
         {"[]"},
         "This endpoint does not provide a /models catalogue. Enter a model ID in Advanced.",
         1},
        {"not JSON", {"{"}, "The endpoint returned an invalid model catalogue.", 1},
        {"every entry filtered",
         {page(Json::parse(R"([{"id":7},{"id":" "}])"))},
         "No relevant text models were returned. Your selected model is unchanged; enter a model ID in Advanced if "
         "needed.",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MockProvider mock;
        serve_pages(mock, c.pages);
        auto models = fetch(route_to(mock, Provider::Custom), "k", kNow);
        if (c.error) {
            // On failure this leaves the whole test, so error() is not called on a result that
            // holds models.
            ASSERT_FALSE(models);
            EXPECT_EQ(models.error(), *c.error);
        } else {
            EXPECT_TRUE(models) << models.error();
        }
        EXPECT_EQ(mock.requests().size(), c.requests);
    }
}

// One route is asked repeatedly while the handler for its path is replaced, so each expected text
// belongs to the answer set just before it.
TEST(CatalogFetch, AnswersThatAreNotAList) {
    MockProvider mock;
    const AiRoute route = route_to(mock, Provider::Custom);
    mock.server().on("/v1/models", testing::ScriptedResponse{.status = 401, .body = R"({"error":"no"})"});
    EXPECT_EQ(fetch(route, "k", kNow).error(),
              "AI provider returned HTTP 401. Check this provider's API key and model permissions.");
    // One byte more than 4 MiB (4 x 1,048,576 = 4,194,304). The body is not valid JSON either, so
    // the expected text also shows that size is judged before parsing.
    mock.server().on("/v1/models", testing::ScriptedResponse{.status = 200, .body = std::string(4'194'305, ' ')});
    EXPECT_EQ(fetch(route, "k", kNow).error(), "The endpoint response exceeded 4 MB. No summary was saved.");
    // The byte 0xFF occurs nowhere in valid UTF-8. It has an error of its own, distinct from the
    // one for broken JSON.
    mock.server().on("/v1/models", testing::ScriptedResponse{.status = 200, .body = "{\"data\":[\"\xff\"]}"});
    EXPECT_EQ(fetch(route, "k", kNow).error(), "The endpoint returned invalid text.");

    AiRoute closed = route;
    // Port 1 is a valid port on which nothing is expected to listen, so the connection fails. Port
    // 99999 below is above the maximum of 65535, so the URL itself is refused.
    closed.base_url = "http://127.0.0.1:1/v1";
    EXPECT_EQ(fetch(closed, "k", kNow).error(), "Could not refresh models. Check your connection and API base URL.");
    closed.base_url = "http://127.0.0.1:99999/v1";
    EXPECT_EQ(fetch(closed, "k", kNow).error(), "Invalid model catalogue URL.");
}

// Gives each test its own directory, server and route. The stored catalog holds a model "old" that
// the servers here never send, so the answer reveals whether it came from disk or from the
// network.
class CatalogCache : public ::testing::Test {
protected:
    // Writes a catalog of the given age, replacing the one already stored for the route, and
    // returns it for comparison with what load answers.
    ModelCatalog stored_at(SystemTime fetched) {
        ModelCatalog catalog{{{"old", "Old", 1}}, "old", format_rfc3339(fetched), false, std::nullopt};
        store(temp.path(), route, catalog);
        return catalog;
    }
    std::string file_text() const {
        std::ifstream in(cache_path(temp.path(), route));
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Throws if the directory does not exist yet, so call it after something has been stored.
    std::size_t files() const {
        return std::distance(std::filesystem::directory_iterator(temp / "model-catalogs"), {});
    }

    testing::TempDir temp;
    MockProvider mock;
    // Members are initialised in the order they are declared, so the mock has to stay above the
    // route that takes its URL.
    AiRoute route = route_to(mock, Provider::Custom);
};

// The request count is the real proof of freshness: a cache hit must leave it unchanged.
TEST_F(CatalogCache, FreshForOneDayCountedInRequests) {
    serve_pages(mock, {page(entries({"new"}))});
    struct Case {
        const char* name;
        std::chrono::milliseconds age;
        bool force;
        bool refreshed;
    };
    const Case cases[] = {
        {"ten minutes old", 600s, false, false},
        {"86,399 s old", 86'399s, false, false},
        {"86,399.9 s old counts whole seconds", 86'399'900ms, false, false},
        {"86,400 s old", 86'400s, false, true},
        {"two minutes ahead", -120s, false, true},
        {"ten minutes old, forced", 600s, true, true},
    };
    // The mock lives through all cases, so the count is a running total: 0 for the first three,
    // then 1, 2 and 3.
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ModelCatalog old = stored_at(kNow - c.age);
        const ModelCatalog answer = load(temp.path(), route, "k", c.force, kNow);
        if (c.refreshed) ++sent;
        EXPECT_EQ(mock.requests().size(), sent);
        if (c.refreshed) {
            EXPECT_EQ(ids_of(answer.models), std::vector<std::string>{"new"});
            // What was answered after a refresh must also be what was written to disk.
            EXPECT_EQ(cached(temp.path(), route), answer);
        } else {
            // Compares the whole catalog, so a hit must keep the original fetched_at and must not
            // be marked stale.
            EXPECT_EQ(answer, old);
        }
        EXPECT_EQ(files(), 1u);  // no temporary file left beside the cache
    }
    // Half a second ahead is still age 0: fresh.
    stored_at(kNow + 500ms);
    load(temp.path(), route, "k", false, kNow);
    EXPECT_EQ(mock.requests().size(), sent);
}

// With a server that always fails, checks load first without a cache and then with an expired one.
TEST_F(CatalogCache, AFailedRefreshAnswersTheCacheMarkedStaleAndLeavesTheFile) {
    mock.server().on("/v1/models", testing::ScriptedResponse{.status = 500, .body = "{}"});
    const std::string error =
        "AI provider returned HTTP 500. Check endpoint compatibility and provider status. No automatic retry was made.";

    ModelCatalog empty = load(temp.path(), route, "k", false, kNow);
    // Without a cache there is nothing to fall back on: the list is empty, but it is still marked
    // stale and carries the error.
    EXPECT_EQ(empty, (ModelCatalog{{}, std::nullopt, std::nullopt, true, error}));
    // The failed answer must not be stored.
    EXPECT_FALSE(std::filesystem::exists(temp / "model-catalogs" / cache_path(temp.path(), route).filename()));

    ModelCatalog old = stored_at(kNow - 2 * 86'400s);
    const std::string before = file_text();
    ModelCatalog answer = load(temp.path(), route, "k", false, kNow);
    // The expected answer differs from the stored catalog in these two fields alone.
    old.stale = true;
    old.error = error;
    EXPECT_EQ(answer, old);
    // The stale mark and the error belong to the answer; the file keeps its bytes, and with them
    // its original fetch time.
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(files(), 1u);
}

}  // namespace
}  // namespace quorla::ai::catalog
