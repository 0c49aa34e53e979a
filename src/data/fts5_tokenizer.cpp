/*
 * Borrows a named FTS5 tokenizer through its function table and asks it whether a text yields a
 * token. open() looks up the functions, creates an instance and hands both to the returned object,
 * which deletes the instance when it is destroyed.
 */
#include "data/fts5_tokenizer.h"

#include <climits>

#include <fmt/core.h>

#include "data/fts5_api.h"

namespace quorla::data {

struct Fts5Tokenizer::Impl {
    fts5::TokenizerMethods methods{};
    fts5::TokenizerInstance* instance = nullptr;

    // When the lookup in open() fails, `instance` is still null and there may be no `xDelete` to
    // call.
    ~Impl() {
        if (instance) methods.xDelete(instance);
    }
};

Fts5Tokenizer::Fts5Tokenizer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete Impl to
// delete it.
Fts5Tokenizer::Fts5Tokenizer(Fts5Tokenizer&&) noexcept = default;
Fts5Tokenizer& Fts5Tokenizer::operator=(Fts5Tokenizer&&) noexcept = default;
Fts5Tokenizer::~Fts5Tokenizer() = default;

Result<Fts5Tokenizer> Fts5Tokenizer::open(sqlite::Database& db, const char* name) {
    TRY_ASSIGN(auto* api, fts5::api(db.handle()));
    auto impl = std::make_unique<Impl>();
    void* user_data = nullptr;
    if (api->xFindTokenizer(api, name, &user_data, &impl->methods) != SQLITE_OK)
        return fail(fmt::format("no full-text tokenizer named {}", name));
    if (int rc = impl->methods.xCreate(user_data, nullptr, 0, &impl->instance); rc != SQLITE_OK)
        return fail(sqlite3_errstr(rc));
    return Fts5Tokenizer(std::move(impl));
}

Result<bool> Fts5Tokenizer::has_token(std::string_view text) const {
    // The tokenizer takes its length as an int, so a larger size would not survive the cast below.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return fail("the text is too long to tokenize");
    bool found = false;
    auto on_token = [](void* context, int, const char*, int, int, int) -> int {
        *static_cast<bool*>(context) = true;
        return SQLITE_DONE;  // one token settles it; stops the tokenizer
    };
    const int rc = m_impl->methods.xTokenize(m_impl->instance, &found, fts5::kTokenizeQuery, text.data(),
                                             static_cast<int>(text.size()), on_token);
    // SQLITE_DONE is the callback's own stop signal, so it counts as success only if a token was
    // seen.
    if (rc != SQLITE_OK && !(found && rc == SQLITE_DONE)) return fail(sqlite3_errstr(rc));
    return found;
}

}  // namespace quorla::data
