#pragma once
// The interface files compiled into the program (generated at build time from the built
// interface, see scripts/embed_assets.py).

#include <span>

#include "platform/app_context.h"

namespace quorla::platform {

std::span<const EmbeddedAsset> embedded_assets();

}  // namespace quorla::platform
