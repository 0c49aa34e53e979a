#pragma once
// The page's tooltips (an element's title, drawn by GTK in a window of its own below the
// pointer) let clicks through: a tooltip resting over the next control never takes the click
// the user aims at that control.

#include <webkit2/webkit2.h>

namespace quorla::platform::gtk {

void let_clicks_through_tooltips(WebKitWebView* view);

}  // namespace quorla::platform::gtk
