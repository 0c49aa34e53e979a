#pragma once
// The program's one catch boundary. Every thread, task, GLib or libcurl callback and command runs
// inside it: what the work throws becomes a value, never unwinds out of the thread or through a
// C library's frames.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// Runs `task`, logging at ERROR what it throws as "<name> failed" with the reason. Returns
// whether it completed.
bool run_guarded(std::string_view name, const std::function<void()>& task) noexcept;

}  // namespace quorla
