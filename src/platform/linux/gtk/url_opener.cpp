#include "platform/linux/gtk/url_opener.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <gio/gio.h>

#include "platform/linux/gtk/gobject_ptr.h"

namespace quorla::platform::gtk {

bool is_external_url(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(url.substr(0, colon));
    std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme == "mailto" || scheme == "tel" || scheme == "http" || scheme == "https";
}

Status open_external_url(std::string_view url) {
    if (!is_external_url(url)) return fail("Only mailto:, tel:, http: and https: links can be opened");
    GError* raw = nullptr;
    std::string text(url);
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw)) {
        GErrorPtr error(raw);
        return fail(error ? error->message : "the link could not be opened");
    }
    return {};
}

}  // namespace quorla::platform::gtk
