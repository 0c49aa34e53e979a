/*
 * Fills in the window's settings, the content policy and an index of the embedded files by path,
 * failing on a table the shell could not start from.
 */
#include "app/app_context.h"

#include <string>

namespace quorla::app {

Result<platform::AppContext> build_app_context(std::span<const platform::EmbeddedAsset> assets) {
    platform::AppContext context;
    context.window = {.label = "main",
                      .title = "Quorla",
                      .width = 1120,
                      .height = 780,
                      .min_width = 600,
                      .min_height = 500,
                      .icons = {"/icons/32x32.png", "/icons/128x128.png", "/icons/128x128@2x.png"}};
    context.policy_directives = {
        "default-src 'self'",   "script-src 'self'", "connect-src 'self'", "style-src 'self' 'unsafe-inline'",
        "img-src 'self' data:", "object-src 'none'", "frame-src 'none'",   "base-uri 'none'",
        "form-action 'none'",
    };
    // The index stores pointers to the table's entries, so the table must outlive the context.
    // `emplace` leaves an existing path in place and reports it, which is how a duplicate is
    // noticed.
    for (const auto& asset : assets) {
        if (!context.assets.emplace(asset.path, &asset).second)
            return fail("the asset table names " + std::string(asset.path) + " twice");
    }
    if (!context.assets.contains("/index.html")) return fail("the asset table has no /index.html");
    return context;
}

}  // namespace quorla::app
