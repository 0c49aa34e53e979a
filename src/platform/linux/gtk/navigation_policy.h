#pragma once
// Where the window may go: the app's own pages load in it; nothing else ever does, and a web
// link the user clicks opens in the default browser.

#include <webkit2/webkit2.h>

namespace quorla::platform::gtk {

void keep_navigation_on_app_pages(WebKitWebView* view);

}  // namespace quorla::platform::gtk
