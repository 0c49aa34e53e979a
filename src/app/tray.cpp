#include "app/tray.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/app.h"
#include "app/data_folder.h"
#include "platform/events.h"
#include "app/tray_icon.h"

namespace quorla::app::tray {

namespace {

// How long a label change from another thread waits for the main thread.
constexpr std::chrono::seconds kMainThreadWait{5};

// The record item as commands see it. The icon is touched on the main thread only; calls from
// other threads hop there and wait for the answer.
class RecordItem final : public TrayMenu {
public:
    RecordItem(platform::Shell& shell, std::unique_ptr<platform::TrayIcon> icon)
        : m_shell(shell), m_icon(std::move(icon)), m_main_thread(std::this_thread::get_id()) {}

    Status set_recording_label(bool is_recording) override {
        std::string_view label = is_recording ? kStopRecording : kStartRecording;
        if (std::this_thread::get_id() == m_main_thread) return m_icon->set_label("record", label);
        auto answer = std::make_shared<std::promise<Status>>();
        auto result = answer->get_future();
        m_shell.post_to_main([this, answer, label] { answer->set_value(m_icon->set_label("record", label)); });
        if (result.wait_for(kMainThreadWait) != std::future_status::ready)
            return fail("the tray did not answer in time");
        return result.get();
    }

    bool is_shown() const override { return m_icon->is_shown(); }

private:
    platform::Shell& m_shell;
    std::unique_ptr<platform::TrayIcon> m_icon;
    std::thread::id m_main_thread;
};

// Inside the data folder, so that nothing the program writes lies outside it.
std::filesystem::path icon_folder(App& app) {
    const AppState* state = app.try_state();
    return state && !state->data_dir.empty() ? tray_icon_dir(state->data_dir) : std::filesystem::path();
}

}  // namespace

Status create_tray(App& app, const platform::TrayFactory& factory) {
    platform::TraySpec spec{
        .icon_png = tray_icon_png(),
        .icon_folder = icon_folder(app),
        .tooltip = std::string(kTooltip),
        .menu = {{"show", "Show Quorla"},
                 {},
                 {"record", std::string(kStartRecording)},
                 {"settings", "Settings…"},
                 {},
                 {"quit", "Quit Quorla"}},
        .on_menu = [&app](std::string_view id) { handle_menu_event(app, id); },
    };
    TRY_ASSIGN(auto icon, factory(std::move(spec)));
    app.set_tray(std::make_shared<RecordItem>(app.shell(), std::move(icon)));
    return {};
}

Status set_recording_label(App& app, bool recording) {
    auto item = app.tray();
    if (!item) return {};
    TRY_CTX(item->set_recording_label(recording), "Failed to update tray menu: ");
    return {};
}

void refresh_recording_menu(App& app) {
    app.shell().post_to_main([&app] {
        AppState* state = app.try_state();
        if (!state) return;
        // Never wait on the main thread: a busy mutex leaves the label as it is.
        if (auto recording = state->recording->try_lock()) (void)set_recording_label(app, (*recording)->is_recording);
    });
}

void show_main_window(App& app) {
    platform::Window* window = app.shell().window("main");
    if (!window) return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
}

void handle_menu_event(App& app, std::string_view id) {
    if (id == "show") {
        show_main_window(app);
    } else if (id == "record") {
        bool recording = false;
        if (AppState* state = app.try_state())
            if (auto guard = state->recording->try_lock()) recording = (*guard)->is_recording;
        // While the mutex is busy the interface is asked to start; its own flow sorts it out.
        app.emit(recording ? events::kTrayStopRecording : events::kTrayStartRecording, nullptr);
    } else if (id == "settings") {
        app.emit(events::kTrayOpenSettings, nullptr);
        show_main_window(app);
    } else if (id == "quit") {
        app.shell().quit_by_user(0);
    }
}

}  // namespace quorla::app::tray
