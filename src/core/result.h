#pragma once
// Helpers for std::expected<T, Error>, where the error is text a user can read, with the kind
// of the few failures that callers branch on beside it.
// g++ 12 has std::expected but not its monadic members, hence these macros.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace quorla {

// The failures whose callers decide what happens next: a write the meeting database refused
// (another program holds it; the disk is full), a run the user cancelled, a meeting deleted
// meanwhile, and a recording start that lacked microphone access, meeting-audio access or a
// microphone at all (the interface points to the setting that helps), a stop that came after its
// recording had ended, a download the server refused or whose file was wrong (no connection
// would cure it), and work left for later because the program is closing. Every other failure
// is Other; its text is all there is to it.
enum class ErrorKind {
    Other,
    StoreBusy,
    StoreFull,
    Canceled,
    MeetingGone,
    MicrophoneRefused,
    SystemAudioRefused,
    NoMicrophone,
    AlreadyStopped,
    BadDownload,
    Exiting,
};

// The kind's name where the interface reads it ("store-busy", ...); empty for Other.
std::string_view error_kind_name(ErrorKind kind);

// A failure's text and its kind. It is the text to everything that reads it as text; a caller's
// prefix (`"Failed to save: " + error`) keeps the kind.
class Error : public std::string {
public:
    Error() = default;
    Error(std::string text, ErrorKind kind = ErrorKind::Other) : std::string(std::move(text)), m_kind(kind) {}
    Error(const char* text) : std::string(text) {}

    ErrorKind kind() const { return m_kind; }

private:
    ErrorKind m_kind = ErrorKind::Other;
};

inline Error operator+(const std::string& prefix, const Error& error) {
    return Error(prefix + static_cast<const std::string&>(error), error.kind());
}
inline Error operator+(std::string&& prefix, const Error& error) {
    return Error(std::move(prefix) + static_cast<const std::string&>(error), error.kind());
}
inline Error operator+(const char* prefix, const Error& error) { return std::string(prefix) + error; }

template <class T>
using Result = std::expected<T, Error>;

// The value of a fallible call that returns nothing.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error message) { return std::unexpected(std::move(message)); }
inline std::unexpected<Error> fail(ErrorKind kind, std::string_view message) {
    return std::unexpected(Error(std::string(message), kind));
}

}  // namespace quorla

#define QUORLA_CONCAT_INNER(a, b) a##b
#define QUORLA_CONCAT(a, b) QUORLA_CONCAT_INNER(a, b)

// Returns the error of `expr` from the enclosing function.
#define TRY(expr)                                                                 \
    do {                                                                          \
        if (auto r_ = (expr); !r_) return std::unexpected(std::move(r_).error()); \
    } while (false)

// Declares `decl` from the value of `expr`, or returns its error.
#define TRY_ASSIGN(decl, expr) TRY_ASSIGN_IMPL(QUORLA_CONCAT(try_r_, __LINE__), decl, expr)
#define TRY_ASSIGN_IMPL(tmp, decl, expr)                      \
    auto tmp = (expr);                                        \
    if (!tmp) return std::unexpected(std::move(tmp).error()); \
    decl = std::move(*tmp)

// Like TRY, with `prefix` put in front of the error text.
#define TRY_CTX(expr, prefix)                                                                \
    do {                                                                                     \
        if (auto r_ = (expr); !r_) return std::unexpected(std::string(prefix) + r_.error()); \
    } while (false)
