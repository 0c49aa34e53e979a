#pragma once
// The program's one catch boundary. Every thread, task, GLib or libcurl callback and command runs
// inside it: what the work throws becomes a value, never unwinds out of the thread or through a
// C library's frames. docs/ARCHITECTURE.md ("Catching") says where else a catch may stand.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace quorla {

// What guarded work threw: the standard exception's message, or nothing for any other throw.
struct Thrown {
    std::optional<std::string> message;
    // The message, or "unknown exception".
    std::string reason() const { return message.value_or("unknown exception"); }
};

// Runs `work`; returns what it threw, nothing when it completed.
template <class Work>
std::optional<Thrown> guarded(Work&& work) noexcept {
    try {
        std::forward<Work>(work)();
        return std::nullopt;
    } catch (const std::exception& e) {
        try {
            return Thrown{std::string(e.what())};
        } catch (...) {
            return Thrown{};
        }
    } catch (...) {
        return Thrown{};
    }
}

// Logs at ERROR what `name` threw: "<name> failed" with the reason.
void log_thrown(std::string_view name, const Thrown& thrown) noexcept;

// Runs `task`, logging at ERROR what it throws as "<name> failed" with the reason. Returns
// whether it completed.
bool run_guarded(std::string_view name, const std::function<void()>& task) noexcept;

// Runs `work`, which returns a Result or a Status. What it throws is logged as run_guarded logs
// it and becomes the failure `instead`, a sentence of the caller's (the exception's own text is
// not for the user).
template <class Work>
auto guarded_result(std::string_view name, std::string_view instead, Work&& work) -> decltype(work()) {
    std::optional<decltype(work())> result;
    if (const std::optional<Thrown> thrown = guarded([&] { result.emplace(std::forward<Work>(work)()); })) {
        log_thrown(name, *thrown);
        return fail(Error(std::string(instead)));
    }
    return std::move(*result);
}

}  // namespace quorla
