#pragma once
// Helpers for std::expected<T, std::string>, where the string is text a user can read.
// g++ 12 has std::expected but not its monadic members, hence these macros.

#include <expected>
#include <string>
#include <utility>

namespace quorla {

template <class T>
using Result = std::expected<T, std::string>;

// The value of a fallible call that returns nothing.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected(std::move(message));
}

}  // namespace quorla

#define QUORLA_CONCAT_INNER(a, b) a##b
#define QUORLA_CONCAT(a, b) QUORLA_CONCAT_INNER(a, b)

// Returns the error of `expr` from the enclosing function.
#define TRY(expr)                                                   \
    do {                                                            \
        if (auto r_ = (expr); !r_)                                  \
            return std::unexpected(std::move(r_).error());          \
    } while (false)

// Declares `decl` from the value of `expr`, or returns its error.
#define TRY_ASSIGN(decl, expr) TRY_ASSIGN_IMPL(QUORLA_CONCAT(try_r_, __LINE__), decl, expr)
#define TRY_ASSIGN_IMPL(tmp, decl, expr)                            \
    auto tmp = (expr);                                              \
    if (!tmp) return std::unexpected(std::move(tmp).error());       \
    decl = std::move(*tmp)

// Like TRY, with `prefix` put in front of the error text.
#define TRY_CTX(expr, prefix)                                       \
    do {                                                            \
        if (auto r_ = (expr); !r_)                                  \
            return std::unexpected(std::string(prefix) + r_.error()); \
    } while (false)
