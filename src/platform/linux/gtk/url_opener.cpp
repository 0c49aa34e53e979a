/*
 * Hands a link to GIO only after is_openable_url accepts it, and turns a refusal or a GError into
 * a failed Status.
 */
#include "platform/linux/gtk/url_opener.h"

#include <string>

#include <gio/gio.h>

#include "platform/linux/gtk/gobject_ptr.h"
#include "platform/shell_grant.h"

namespace quorla::platform::gtk {

bool is_external_url(std::string_view url) { return is_openable_url(url); }

Status open_external_url(std::string_view url) {
    if (!is_external_url(url)) return fail("Only http and https links can be opened");
    GError* raw = nullptr;
    // GIO reads up to a terminating null, which a string_view does not promise, so the text is
    // copied.
    std::string text(url);
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw)) {
        GErrorPtr error(raw);
        return fail(error ? error->message : "the link could not be opened");
    }
    return {};
}

}  // namespace quorla::platform::gtk
