#include "data/fts5_tokenizer.h"

#include <climits>

#include <fmt/core.h>

namespace quorla::data {

namespace {

// The parts of SQLite's fts5.h used here. Debian ships the library with FTS5 but not that
// header; these layouts are the stable public ABI (fts5_api version 2 and later start with
// these members in this order).
extern "C" {
struct Fts5TokenizerInstance;  // Fts5Tokenizer
using Fts5TokenCallback = int (*)(void* context, int flags, const char* token, int token_size, int start, int end);
struct Fts5TokenizerMethods {  // fts5_tokenizer
    int (*xCreate)(void* user_data, const char** args, int arg_count, Fts5TokenizerInstance** out);
    void (*xDelete)(Fts5TokenizerInstance* tokenizer);
    int (*xTokenize)(Fts5TokenizerInstance* tokenizer, void* context, int flags, const char* text, int text_size,
                     Fts5TokenCallback on_token);
};
struct Fts5Api {  // fts5_api; xCreateFunction and later members are not used
    int iVersion;
    int (*xCreateTokenizer)(Fts5Api* api, const char* name, void* user_data, Fts5TokenizerMethods* methods,
                            void (*destroy)(void*));
    int (*xFindTokenizer)(Fts5Api* api, const char* name, void** user_data, Fts5TokenizerMethods* methods);
};
}

constexpr int kTokenizeQuery = 0x0001;  // FTS5_TOKENIZE_QUERY

// The documented way to reach the FTS5 API of a connection: SELECT fts5(?1) with a pointer
// bound under the type "fts5_api_ptr".
Result<Fts5Api*> fts5_api(sqlite3* db) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &raw, nullptr);
    sqlite::StatementPtr statement(raw);
    if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db));
    Fts5Api* api = nullptr;
    if (sqlite3_bind_pointer(statement.get(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr) != SQLITE_OK)
        return fail(sqlite3_errmsg(db));
    if (sqlite3_step(statement.get()) != SQLITE_ROW) return fail(sqlite3_errmsg(db));
    if (!api || api->iVersion < 2) return fail("the full-text engine offers no tokenizer API");
    return api;
}

}  // namespace

struct Fts5Tokenizer::Impl {
    Fts5TokenizerMethods methods{};
    Fts5TokenizerInstance* instance = nullptr;

    ~Impl() {
        if (instance) methods.xDelete(instance);
    }
};

Fts5Tokenizer::Fts5Tokenizer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Fts5Tokenizer::Fts5Tokenizer(Fts5Tokenizer&&) noexcept = default;
Fts5Tokenizer& Fts5Tokenizer::operator=(Fts5Tokenizer&&) noexcept = default;
Fts5Tokenizer::~Fts5Tokenizer() = default;

Result<Fts5Tokenizer> Fts5Tokenizer::open(sqlite::Database& db, const char* name) {
    TRY_ASSIGN(auto* api, fts5_api(db.handle()));
    auto impl = std::make_unique<Impl>();
    void* user_data = nullptr;
    if (api->xFindTokenizer(api, name, &user_data, &impl->methods) != SQLITE_OK)
        return fail(fmt::format("no full-text tokenizer named {}", name));
    if (int rc = impl->methods.xCreate(user_data, nullptr, 0, &impl->instance); rc != SQLITE_OK)
        return fail(sqlite3_errstr(rc));
    return Fts5Tokenizer(std::move(impl));
}

Result<bool> Fts5Tokenizer::has_token(std::string_view text) const {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return fail("the text is too long to tokenize");
    bool found = false;
    auto on_token = [](void* context, int, const char*, int, int, int) -> int {
        *static_cast<bool*>(context) = true;
        return SQLITE_DONE;  // one token settles it; stops the tokenizer
    };
    const int rc = m_impl->methods.xTokenize(m_impl->instance, &found, kTokenizeQuery, text.data(),
                                             static_cast<int>(text.size()), on_token);
    if (rc != SQLITE_OK && !(found && rc == SQLITE_DONE)) return fail(sqlite3_errstr(rc));
    return found;
}

}  // namespace quorla::data
