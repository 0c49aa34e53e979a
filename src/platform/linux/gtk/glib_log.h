#pragma once
// GLib, GTK and WebKit log through GLib: their records go to the application's log lines.

namespace quorla::platform::gtk {

// Installs the writer that forwards GLib's records, under the application's filter (debug
// records are dropped). GLib accepts one writer per process: later calls do nothing.
void forward_glib_log();

}  // namespace quorla::platform::gtk
