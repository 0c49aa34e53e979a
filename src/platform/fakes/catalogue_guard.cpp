/*
 * Looks the event up by name, then tests the payload's keys, and turns the first mismatch into a
 * message that ends the process.
 */
#include "platform/fakes/catalogue_guard.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/events.h"

namespace quorla::platform {

std::string catalogue_fault(std::string_view name, const Json& payload) {
    const events::Event* event = events::find(name);
    if (!event) return "event \"" + std::string(name) + "\" is not in the catalogue";
    // A text or null payload has no keys to check, so it passes even when the event's line names
    // some.
    if (!payload.is_object()) return {};
    // Only the top-level keys are looked at; what their values hold is not.
    for (const auto& [key, value] : payload.items())
        if (!event->allows_key(key))
            return "event \"" + std::string(name) + "\" has the payload key \"" + key +
                   "\", which its line in platform/events.h does not name";
    return {};
}

void hold_to_catalogue(std::string_view name, const Json& payload) {
    const std::string fault = catalogue_fault(name, payload);
    if (fault.empty()) return;
    std::fprintf(stderr, "the core sent what the event catalogue lacks: %s\n", fault.c_str());
    std::abort();
}

}  // namespace quorla::platform
