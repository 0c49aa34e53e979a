#include "platform/linux/gtk/navigation_policy.h"

#include <string_view>

#include "core/log.h"
#include "platform/linux/gtk/app_scheme.h"
#include "platform/linux/gtk/url_opener.h"
#include "platform/shell_grant.h"

namespace quorla::platform::gtk {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(target)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Only the user's own click on a web link, in the window or to a new one (a middle click),
    // opens it in the default browser. What a page does by itself (a script's navigation,
    // window.open, a synthetic click) and links of other schemes (a mail link can carry
    // attachments and hidden recipients) open nothing.
    webkit_policy_decision_ignore(decision);
    const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                         webkit_navigation_action_is_user_gesture(action);
    if (clicked && is_web_url(target)) {
        if (auto opened = open_external_url(target); !opened)
            log::warn("Could not open link", {{"error", opened.error()}});
    }
    return TRUE;
}

}  // namespace

void keep_navigation_on_app_pages(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace quorla::platform::gtk
