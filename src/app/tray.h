#pragma once
// The tray icon and its menu: show the window, start or stop a recording, open Settings, quit.
// The tray never starts or stops a recording itself; it asks the interface through events so
// that recording always goes through the interface's own flow. The record item's label
// follows the recording state the interface (or a capture that stopped by itself) reports.
//
// Threading: create_tray, show_main_window and the menu events run on the main thread, and
// never wait for the recording mutex, they only try it. set_recording_label may be called from
// any thread; refresh_recording_menu too (it only posts work to the main thread).

#include <string_view>

#include "core/result.h"
#include "platform/tray.h"

namespace quorla::app {

class App;

namespace tray {

inline constexpr std::string_view kTooltip = "Quorla";
inline constexpr std::string_view kStartRecording = "Start Recording";
inline constexpr std::string_view kStopRecording = "Stop Recording";

// Builds the icon and its menu through `factory` and makes the record item the App's tray.
// Returns the shell's error when the icon cannot be built.
Status create_tray(App& app, const platform::TrayFactory& factory);

// "Stop Recording" when `recording`, else "Start Recording". Succeeds doing nothing before the
// tray exists; a failure is "Failed to update tray menu: " and the shell's text.
Status set_recording_label(App& app, bool recording);

// Sets the label from the recording state on the main thread, unless the recording mutex is
// busy at that moment. Returns at once.
void refresh_recording_menu(App& app);

// Shows, un-minimizes and focuses the window `main`, when it exists.
void show_main_window(App& app);

// What choosing the item `id` does.
void handle_menu_event(App& app, std::string_view id);

}  // namespace tray
}  // namespace quorla::app
