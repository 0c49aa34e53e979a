#pragma once
// The models a provider offers for summaries: fetched from the route's model list, filtered to
// text models that can write one, ordered newest first, de-duplicated, with one suggested; and
// kept for a day in a small cache file per credential scope in the data folder.
//
// Nothing is kept in memory between calls and there is no lock: each cache write goes through
// a temporary file of its own and a rename, so a reader sees the old or a new complete file.
// `fetch` and `load` block on the network: run them off the main thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_route.h"
#include "core/json.h"
#include "core/result.h"
#include "core/time.h"

namespace quorla::ai {

struct ModelOption {
    std::string id;    // as the provider wrote it, trimmed
    std::string name;  // at most 200 characters
    std::int64_t created = 0;

    bool operator==(const ModelOption&) const = default;
};

struct ModelCatalog {
    std::vector<ModelOption> models;
    std::optional<std::string> recommended_id;
    std::optional<std::string> fetched_at;
    bool stale = false;
    std::optional<std::string> error;

    bool operator==(const ModelCatalog&) const = default;
};

// {"models":[{"id","name","created"}…],"recommended_id","fetched_at","stale","error"}.
void to_json(Json& out, const ModelCatalog& catalog);

namespace catalog {

// <data>/model-catalogs/<sha256 of the credential scope>.json
std::filesystem::path cache_path(const std::filesystem::path& data_dir, const AiRoute& route);
// Removes the route's cache file; failures (a missing file included) are ignored.
void invalidate(const std::filesystem::path& data_dir, const AiRoute& route);
// The stored catalogue, or the empty one when the file is missing, unreadable, too large or
// not a catalogue. Never fails.
ModelCatalog cached(const std::filesystem::path& data_dir, const AiRoute& route);
// Writes `catalog` as the route's cache file through a temporary file of its own and a rename.
// Every failure is ignored: the cache is only an optimisation.
void store(const std::filesystem::path& data_dir, const AiRoute& route, const ModelCatalog& catalog);
// The answer for a key that was read: the cache while it is younger than a day (unless
// `force`), else a fresh fetch, written to the cache; a failed fetch gives the cache marked
// stale with the reason. `now` decides freshness, "today" and the new fetched_at. Never fails.
ModelCatalog load(const std::filesystem::path& data_dir, const AiRoute& route, std::string_view key, bool force,
                  SystemTime now);
// The route's models, filtered, ordered newest first and de-duplicated, or the reason there are
// none. At most 20 pages; `now` gives the day that retired models are compared with.
Result<std::vector<ModelOption>> fetch(const AiRoute& route, std::string_view key, SystemTime now);
// Orders `models` newest first (equal times by id, larger first; stable) and keeps the first
// model of each id.
std::vector<ModelOption> ordered_unique(std::vector<ModelOption> models);
// One entry of a provider's list, or none when it is not a usable text model. `today` is the
// UTC date "YYYY-MM-DD" that retired models are compared with.
std::optional<ModelOption> parse_model(const Json& entry, Provider provider, std::string_view today);
// The suggested model's id; none for custom endpoints and when nothing fits.
std::optional<std::string> recommend(Provider provider, const std::vector<ModelOption>& models);

}  // namespace catalog
}  // namespace quorla::ai
