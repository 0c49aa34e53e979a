#pragma once
// The app's own URI scheme: the embedded interface and the shell's script interface, served with
// the pages' content policy.

#include <string_view>

#include <webkit2/webkit2.h>

#include "platform/app_context.h"

namespace quorla::platform::gtk {

inline constexpr const char* kStartUri = "quorla://localhost/";

// Whether `uri` is one of the app's own pages.
bool is_app_uri(std::string_view uri);

// Serves the scheme in `web_context`, as a secure origin that may share with itself. `context`
// must outlive the web context.
void register_app_scheme(WebKitWebContext* web_context, const AppContext& context);

}  // namespace quorla::platform::gtk
