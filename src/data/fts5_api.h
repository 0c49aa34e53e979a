#pragma once
// The parts of SQLite's FTS5 interface that the store uses: its tokenizers and its auxiliary
// functions. Debian ships the library with FTS5 but not fts5.h; these layouts are the library's
// stable public ABI (fts5_api version 2 and later, Fts5ExtensionApi version 2 and later start
// with these members in this order).

#include <sqlite3.h>

#include "core/result.h"

namespace quorla::data::fts5 {

extern "C" {
struct TokenizerInstance;  // Fts5Tokenizer
struct Context;            // Fts5Context
struct PhraseIter {        // Fts5PhraseIter
    const unsigned char* a;
    const unsigned char* b;
};
using TokenCallback = int (*)(void* context, int flags, const char* token, int token_size, int start, int end);

struct TokenizerMethods {  // fts5_tokenizer
    int (*xCreate)(void* user_data, const char** args, int arg_count, TokenizerInstance** out);
    void (*xDelete)(TokenizerInstance* tokenizer);
    int (*xTokenize)(TokenizerInstance* tokenizer, void* context, int flags, const char* text, int text_size,
                     TokenCallback on_token);
};

struct ExtensionApi {  // Fts5ExtensionApi; members after xColumnSize are not used
    int iVersion;
    void* (*xUserData)(Context*);
    int (*xColumnCount)(Context*);
    int (*xRowCount)(Context*, sqlite3_int64* rows);
    int (*xColumnTotalSize)(Context*, int column, sqlite3_int64* tokens);
    int (*xTokenize)(Context*, const char* text, int text_size, void* context, TokenCallback on_token);
    int (*xPhraseCount)(Context*);
    int (*xPhraseSize)(Context*, int phrase);
    int (*xInstCount)(Context*, int* count);
    int (*xInst)(Context*, int index, int* phrase, int* column, int* offset);
    sqlite3_int64 (*xRowid)(Context*);
    int (*xColumnText)(Context*, int column, const char** text, int* size);
    int (*xColumnSize)(Context*, int column, int* tokens);
};

using ExtensionFunction = void (*)(const ExtensionApi* api, Context* fts, sqlite3_context* result, int arg_count,
                                   sqlite3_value** args);

struct Api {  // fts5_api
    int iVersion;
    int (*xCreateTokenizer)(Api* api, const char* name, void* user_data, TokenizerMethods* methods,
                            void (*destroy)(void*));
    int (*xFindTokenizer)(Api* api, const char* name, void** user_data, TokenizerMethods* methods);
    int (*xCreateFunction)(Api* api, const char* name, void* user_data, ExtensionFunction function,
                           void (*destroy)(void*));
};
}

constexpr int kTokenizeQuery = 0x0001;     // FTS5_TOKENIZE_QUERY
constexpr int kTokenizeDocument = 0x0004;  // FTS5_TOKENIZE_DOCUMENT
constexpr int kTokenColocated = 0x0001;    // FTS5_TOKEN_COLOCATED

// The connection's FTS5 interface, reached the documented way: SELECT fts5(?1) with a pointer
// bound under the type "fts5_api_ptr". It lives as long as the connection.
Result<Api*> api(sqlite3* db);

}  // namespace quorla::data::fts5
