#pragma once
// Writers of records whose JSON form is their members under their own names, so that such a
// writer reads as its field list.

#include "core/json.h"

// Defines `void to_json(Json&, const Type&)`: an object of the named members, each under its
// own name, in the order given (an empty optional as null). For example
// QUORLA_JSON_FIELDS(TranscriptVersion, id, created_at, segment_count).
#define QUORLA_JSON_FIELDS(Type, ...)                                            \
    void to_json(::quorla::Json& nlohmann_json_j, const Type& nlohmann_json_t) { \
        nlohmann_json_j = ::quorla::Json::object();                              \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__)) \
    }
