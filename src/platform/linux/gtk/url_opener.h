#pragma once
// External URLs, handed to the user's default handler through GIO.

#include <string_view>

#include "core/result.h"

namespace quorla::platform::gtk {

// Whether the URL is one the application may hand out (see is_openable_url).
bool is_external_url(std::string_view url);

// Opens an external URL with the user's default handler. Other schemes are refused.
Status open_external_url(std::string_view url);

}  // namespace quorla::platform::gtk
