#pragma once
// Holds what a test's core sends to the event catalogue: an event the catalogue lacks, or an
// object payload with a key its line does not name, ends the test program with a message
// naming both. The interface reads payloads by those keys, so a key renamed on the core's
// side alone would reach no listener; this is where a test sees it.

#include <string_view>

#include "core/json.h"

namespace quorla::platform {

// The first fault of `payload` against the catalogue's line for `name` ("" when none).
std::string catalogue_fault(std::string_view name, const Json& payload);

// Aborts, naming the fault, when there is one.
void hold_to_catalogue(std::string_view name, const Json& payload);

}  // namespace quorla::platform
