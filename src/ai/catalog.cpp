// Fetching a provider's model list, and answering from the cache while it is fresh.
#include <algorithm>
#include <array>
#include <chrono>
#include <unordered_set>

#include "ai/catalog.h"
#include "ai/provider.h"
#include "core/form_urlencoded.h"
#include "core/url.h"

namespace quorla::ai::catalog {

namespace {

constexpr int kMaxPages = 20;
constexpr std::size_t kMaxModels = 2'000;
constexpr std::int64_t kFreshSeconds = 86'400;
constexpr std::chrono::milliseconds kRequestTimeout{30'000};

// Only the Anthropic protocol gets paging parameters, and after_id is left out while there is no
// cursor. Other routes ask for the same plain address whatever the cursor is.
std::string page_url(const AiRoute& route, const std::optional<std::string>& cursor) {
    std::string url = route.base_url + "/models";
    if (route.protocol != Protocol::AnthropicMessages) return url;
    std::array<FormPair, 2> pairs{FormPair{"limit", "100"}, FormPair{}};
    std::size_t count = 1;
    if (cursor) pairs[count++] = {"after_id", *cursor};
    return url + "?" + form_urlencoded(std::span<const FormPair>(pairs.data(), count));
}

}  // namespace

std::vector<ModelOption> ordered_unique(std::vector<ModelOption> models) {
    // Both keys sort downwards, so the newest entry of a repeated id comes first and survives the
    // pass below: a at 5, b at 5 and a at 3 sort to b, a, a and leave b, a.
    std::stable_sort(models.begin(), models.end(), [](const ModelOption& a, const ModelOption& b) {
        if (a.created != b.created) return a.created > b.created;
        return a.id > b.id;
    });
    std::unordered_set<std::string> seen;
    std::vector<ModelOption> unique;
    unique.reserve(models.size());
    for (auto& model : models)
        if (seen.insert(model.id).second) unique.push_back(std::move(model));
    return unique;
}

Result<std::vector<ModelOption>> fetch(const AiRoute& route, std::string_view key, SystemTime now) {
    TRY_ASSIGN(HttpClient client, provider::http_client());
    const std::string today = format_utc_date(now);
    std::vector<ModelOption> kept;
    std::optional<std::string> cursor;
    for (int page = 0; page < kMaxPages; ++page) {
        std::string url = page_url(route, cursor);
        if (!parse_url(url)) return fail("Invalid model catalogue URL.");
        HttpRequest request = provider::authenticated("GET", std::move(url), route, key);
        request.total_timeout = kRequestTimeout;
        TRY_ASSIGN(provider::ProviderAnswer answer,
                   provider::read_response(client, std::move(request),
                                           "Could not refresh models. Check your connection and API base URL."));
        if (answer.status < 200 || answer.status > 299)
            return fail(provider::api_error(static_cast<std::uint16_t>(answer.status)));
        auto body = parse_json(answer.body);
        if (!body) return fail("The endpoint returned an invalid model catalogue.");
        auto data = body->is_object() ? body->find("data") : body->end();
        if (!body->is_object() || data == body->end() || !data->is_array())
            return fail("This endpoint does not provide a /models catalogue. Enter a model ID in Advanced.");
        for (const Json& entry : *data)
            if (auto model = parse_model(entry, route.provider, today)) kept.push_back(std::move(*model));

        auto has_more = body->find("has_more");
        // A has_more that is absent or not true ends the list, so endpoints without paging finish
        // after one request.
        if (has_more == body->end() || !has_more->is_boolean() || !has_more->get<bool>()) break;
        // Reached only when the twentieth page still promises more; failing avoids passing off a
        // cut list as the full one.
        if (page == kMaxPages - 1)
            return fail("Model catalogue exceeded the pagination limit. Enter an exact model ID in Advanced.");
        auto last_id = body->find("last_id");
        if (last_id == body->end() || !last_id->is_string() || last_id->get_ref<const std::string&>().empty())
            return fail("Incomplete model catalogue pagination.");
        // The first page has no cursor to match. A route whose address ignores the cursor can get
        // the same page again, and then stops here on its second request. Only the previous cursor
        // is compared; a longer cycle ends at the page or model limit.
        if (cursor == last_id->get_ref<const std::string&>())
            return fail("Model catalogue pagination did not advance.");
        cursor = last_id->get<std::string>();
        // Counts usable models before duplicates are dropped, and only when another page is to
        // follow.
        if (kept.size() > kMaxModels) return fail("The endpoint returned too many model entries.");
    }
    kept = ordered_unique(std::move(kept));
    // An empty list is an error, so load keeps the stored catalogue instead of replacing it with
    // nothing.
    if (kept.empty())
        return fail(
            "No relevant text models were returned. Your selected model is unchanged; enter a model ID in Advanced if "
            "needed.");
    return kept;
}

ModelCatalog load(const std::filesystem::path& data_dir, const AiRoute& route, std::string_view key, bool force,
                  SystemTime now) {
    // Read even when force is set, because it is also the answer if the fetch fails.
    ModelCatalog stored = cached(data_dir, route);
    if (!force && stored.fetched_at) {
        if (auto fetched = parse_rfc3339(*stored.fetched_at)) {
            // Whole seconds toward zero: a fetch half a second ahead still has age 0.
            const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *fetched).count();
            // A negative age means the stored time is ahead of now, for example after the clock
            // was set back, and leads to a fetch. An age of 86,399 seconds is still served; 86,400
            // is not.
            if (age >= 0 && age < kFreshSeconds) return stored;
        }
    }
    auto models = fetch(route, key, now);
    if (!models) {
        // The copy keeps its old fetched_at and is not written back, so the error is not cached
        // and the next load judges the file afresh.
        stored.stale = true;
        stored.error = models.error();
        return stored;
    }
    ModelCatalog fresh;
    // Must run before the next line moves the models away.
    fresh.recommended_id = recommend(route.provider, *models);
    fresh.models = std::move(*models);
    fresh.fetched_at = format_rfc3339(now);
    store(data_dir, route, fresh);
    return fresh;
}

}  // namespace quorla::ai::catalog
