// The catalogue's cache file: one per credential scope, replaced whole through a rename.
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "ai/catalog.h"
#include "core/ids.h"
#include "core/regular_file.h"

namespace quorla::ai {

namespace {

constexpr std::uintmax_t kMaxCacheBytes = 4'194'304;

// A missing key or null is none; any other non-string makes the file invalid.
bool read_optional_text(const Json& object, const char* key, std::optional<std::string>& out) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    if (!found->is_string()) return false;
    out = found->get<std::string>();
    return true;
}

// One malformed entry rejects the whole file, so load fetches again rather than serve a partial
// list. models and stale are required; the three texts may be missing, and unknown keys are
// ignored.
std::optional<ModelCatalog> catalog_from_json(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    auto models = json.find("models");
    auto stale = json.find("stale");
    if (models == json.end() || !models->is_array() || stale == json.end() || !stale->is_boolean()) return std::nullopt;
    ModelCatalog catalog;
    for (const Json& entry : *models) {
        if (!entry.is_object()) return std::nullopt;
        auto id = entry.find("id");
        auto name = entry.find("name");
        auto created = entry.find("created");
        if (id == entry.end() || !id->is_string() || name == entry.end() || !name->is_string() ||
            created == entry.end() || !created->is_number_integer())
            return std::nullopt;
        // Integers above the signed maximum are held as unsigned, and converting one would wrap:
        // 9223372036854775808 would become a negative time. Negative numbers are not held as
        // unsigned and skip this test.
        if (created->is_number_unsigned() &&
            created->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        catalog.models.push_back({id->get<std::string>(), name->get<std::string>(), created->get<std::int64_t>()});
    }
    catalog.stale = stale->get<bool>();
    if (!read_optional_text(json, "recommended_id", catalog.recommended_id) ||
        !read_optional_text(json, "fetched_at", catalog.fetched_at) ||
        !read_optional_text(json, "error", catalog.error))
        return std::nullopt;
    return catalog;
}

}  // namespace

// Must stay in step with catalog_from_json: if models, stale or an entry's key changes on one side
// only, cached rejects the file and load goes to the network again.
void to_json(Json& out, const ModelCatalog& catalog) {
    Json models = Json::array();
    for (const auto& model : catalog.models) {
        Json entry = Json::object();
        entry["id"] = model.id;
        entry["name"] = model.name;
        entry["created"] = model.created;
        models.push_back(std::move(entry));
    }
    out = Json::object();
    out["models"] = std::move(models);
    out["recommended_id"] = catalog.recommended_id;
    out["fetched_at"] = catalog.fetched_at;
    out["stale"] = catalog.stale;
    out["error"] = catalog.error;
}

namespace catalog {

// Hashing gives a plain file name of fixed length. The API key is not part of it, so a new key for
// the same scope sees the old list until that ages, is invalidated or is refreshed by force.
std::filesystem::path cache_path(const std::filesystem::path& data_dir, const AiRoute& route) {
    return data_dir / "model-catalogs" / (sha256_hex(route.credential_scope()) + ".json");
}

void invalidate(const std::filesystem::path& data_dir, const AiRoute& route) {
    std::error_code ignored;
    std::filesystem::remove(cache_path(data_dir, route), ignored);
}

ModelCatalog cached(const std::filesystem::path& data_dir, const AiRoute& route) {
    const auto path = cache_path(data_dir, route);
    auto text = read_regular_file(path, kMaxCacheBytes);
    if (!text) return {};
    auto json = parse_json(*text);
    if (!json) return {};
    // The empty catalogue has no fetched_at, so load does not take it for fresh.
    return catalog_from_json(*json).value_or(ModelCatalog{});
}

// The temporary name is the cache file's with a fresh UUID, so concurrent writers never
// share one.
void store(const std::filesystem::path& data_dir, const AiRoute& route, const ModelCatalog& catalog) {
    const auto path = cache_path(data_dir, route);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return;
    Json json;
    to_json(json, catalog);
    const std::string text = to_compact_json(json);
    auto temporary = path;
    // Replaces .json with the UUID and .tmp in the same folder, so the rename does not have to
    // cross file systems, where it would fail.
    temporary.replace_extension("." + new_uuid_v4() + ".tmp");
    bool written = false;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            // Closed explicitly so that a flush error, such as a full disk, shows in fail(); the
            // destructor would drop it.
            out.close();
            written = !out.fail();
        }
    }
    // The target is touched only after a complete write, so a failed one leaves the earlier cache
    // in place.
    if (written) std::filesystem::rename(temporary, path, error);
    // After a successful rename the temporary name is gone and this does nothing; otherwise it
    // clears the leftover file.
    std::filesystem::remove(temporary, error);
}

}  // namespace catalog
}  // namespace quorla::ai
