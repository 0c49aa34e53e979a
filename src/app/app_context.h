#pragma once
// The application context the shell is built from: the window `main`, the content security
// policy and the embedded interface files.

#include <span>

#include "core/result.h"
#include "platform/app_context.h"

namespace quorla::app {

// Indexes `assets` (the build's generated table) into the context. Fails when the table has
// no "/index.html" or names a file twice.
Result<platform::AppContext> build_app_context(std::span<const platform::EmbeddedAsset> assets);

}  // namespace quorla::app
