#pragma once
// The full-text engine's own tokenizer, borrowed from a connection, so that text can be judged
// exactly as the index splits it (which characters make tokens is the tokenizer's business, and
// it differs from any locale's idea of letters).
//
// Threading: like the connection it came from; the caller serializes all use.

#include <memory>
#include <string_view>

#include "core/result.h"
#include "data/sqlite.h"

namespace quorla::data {

class Fts5Tokenizer {
public:
    // An instance of the tokenizer registered under `name` ("unicode61") on `db`, with its
    // default options. It must not outlive `db`.
    static Result<Fts5Tokenizer> open(sqlite::Database& db, const char* name);

    Fts5Tokenizer(Fts5Tokenizer&&) noexcept;
    Fts5Tokenizer& operator=(Fts5Tokenizer&&) noexcept;
    ~Fts5Tokenizer();

    // Whether `text`, tokenized as a query term, yields at least one token.
    Result<bool> has_token(std::string_view text) const;

private:
    struct Impl;
    explicit Fts5Tokenizer(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
};

}  // namespace quorla::data
