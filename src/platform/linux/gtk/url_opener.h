#pragma once
// External URLs, handed to the user's default handler through GIO.

#include <string_view>

#include "core/result.h"

namespace quorla::platform::gtk {

// Whether the URL's scheme is one the application may hand out: mailto, tel, http, https.
bool is_external_url(std::string_view url);

// Opens an external URL with the user's default handler. Other schemes are refused.
Status open_external_url(std::string_view url);

}  // namespace quorla::platform::gtk
