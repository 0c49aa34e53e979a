/*
 * Answers requests for the app's pages from memory. register_app_scheme sets the scheme's rights
 * on the context's security manager and installs on_scheme_request, which runs serve under
 * run_guarded; serve gets the body from find_asset and finishes the request with a response or a
 * not-found error. The AppContext travels as the handler's untyped user pointer with no destroy
 * notifier, so nothing here keeps it alive.
 */
#include "platform/linux/gtk/app_scheme.h"

#include <optional>
#include <string>

#include "core/guarded.h"
#include "platform/linux/gtk/gobject_ptr.h"
#include "platform/linux/gtk/script_bridge.h"

namespace quorla::platform::gtk {

namespace {

constexpr const char* kScheme = "quorla";

// The bridge script's path is tested first, so it wins over whatever serve_asset holds under the
// same path; it goes out without a content policy.
std::optional<ServedAsset> find_asset(const AppContext& context, std::string_view path) {
    if (path == kIpcScriptPath) return ServedAsset{"text/javascript", std::string(kIpcScript), std::nullopt};
    return serve_asset(context, path);
}

void serve(WebKitURISchemeRequest* request, const AppContext& context) {
    std::optional<ServedAsset> asset = find_asset(context, webkit_uri_scheme_request_get_path(request));
    if (!asset) {
        GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // g_bytes_new copies the body: WebKit may still read the stream after `asset` is gone.
    GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
    GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GRef<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->body.size())));
    webkit_uri_scheme_response_set_content_type(response.get(), asset->mime_type.c_str());
    if (asset->content_security_policy) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", asset->content_security_policy->c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer context) {
    run_guarded("Serving the interface", [&] { serve(request, *static_cast<const AppContext*>(context)); });
}

}  // namespace

// The slash or the exact match keeps out hosts that merely begin alike, such as localhost2.
bool is_app_uri(std::string_view uri) { return uri.starts_with("quorla://localhost/") || uri == "quorla://localhost"; }

void register_app_scheme(WebKitWebContext* web_context, const AppContext& context) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    webkit_web_context_register_uri_scheme(web_context, kScheme, on_scheme_request, const_cast<AppContext*>(&context),
                                           nullptr);
}

}  // namespace quorla::platform::gtk
