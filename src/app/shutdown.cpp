#include "app/shutdown.h"

#include <cctype>
#include <chrono>
#include <thread>

#include "app/app.h"
#include "app/page_process_report.h"
#include "assistant/runs.h"
#include "detection/meeting_detector.h"

namespace quorla::app {

void handle_window_event(App& app, platform::Window& window, platform::WindowEvent& event) {
    if (event.kind != platform::WindowEvent::Kind::CloseRequested) return;
    event.prevent_close = true;
    if (auto tray = app.tray(); tray && tray->is_shown()) {
        (void)window.hide();  // a window that cannot hide stays as it is
        return;
    }
    // Nothing on the desktop would bring a hidden window back: closing it quits, through the
    // same path as the system's quit (a running recording is stopped and saved first).
    app.shell().quit_by_user(std::nullopt);
}

namespace {

// Asked before the user's quit while some notes are kept nowhere (the disk is full).
constexpr std::string_view kUnsavedDraftsQuestion =
    "Some notes are not saved yet, not even as a local draft. Keep Quorla open and they are saved by themselves "
    "once the disk has space again; quitting now loses them.";
// Asked while the core keeps edits the store refused; the list names them.
constexpr std::string_view kKeptEditsQuestionEnd =
    ". Keep Quorla open and they are saved by themselves once the meeting database is free and the disk has "
    "space; quitting now loses them.";
// The same, while the file of unsaved edits holds them all.
constexpr std::string_view kKeptOnDiskQuestionEnd =
    ". Keep Quorla open and they are saved by themselves once the meeting database is free and the disk has "
    "space; if you quit, they stay kept on this computer and are saved at the next start.";

// What a quit would lose now, as the question says it; nothing when nothing is unsaved.
std::optional<std::string> unsaved_only_question(const AppState& state) {
    if (std::string kept = state.kept_edits.unsaved_summary(); !kept.empty())
        return "Not saved yet: " + kept +
               std::string(state.kept_edits.kept_on_disk() ? kKeptOnDiskQuestionEnd : kKeptEditsQuestionEnd);
    if (state.unsaved_drafts.load() > 0) return std::string(kUnsavedDraftsQuestion);
    return std::nullopt;
}

// A running assistant job is stopped by the quit: said beside what would be lost.
std::optional<std::string> unsaved_question(const AppState& state) {
    std::optional<std::string> question = unsaved_only_question(state);
    std::string jobs = assistant_runtime::running_jobs();
    if (jobs.empty()) return question;
    jobs[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(jobs[0])));
    const bool one = jobs.find(" and ") == std::string::npos;
    std::string sentence = jobs +
                           (one ? " is still running; quitting stops it" : " are still running; quitting stops them") +
                           " and keeps your saved work.";
    return question ? *question + " " + sentence : sentence;
}

void stop_detector(AppState& state) {
    if (state.detector) state.detector->stop();
}

void handle_exit_request(App& app, platform::RunEvent& event) {
    AppState* state = app.try_state();
    if (!state) return;
    if (auto unsaved = event.by_user && !state->exiting.load() ? unsaved_question(*state) : std::nullopt) {
        event.prevent_exit = true;
        event.ask_first = platform::QuitQuestion{.title = "Quit Quorla?",
                                                 .message = std::move(*unsaved),
                                                 .quit_label = "Quit anyway",
                                                 .stay_label = "Keep Quorla Open",
                                                 .current = [state] { return unsaved_question(*state); }};
        return;
    }
    // The application's own second request (the tray's Quit, or the waiter) ends it at once.
    if (event.exit_code && state->exiting.load()) {
        stop_detector(*state);
        return;
    }
    auto recording = state->recording->lock();
    if (recording->pipeline_sessions.empty()) {
        state->exiting.store(true);
        stop_detector(*state);
        return;
    }
    event.prevent_exit = true;
    if (state->exiting.exchange(true)) return;
    if (recording->is_recording) (void)recording->request_stop();
    spawn_thread("Exit waiter", [&app] { exit_waiter(app); });
}

void reopen(App& app, const platform::RunEvent& event) {
    if (event.has_visible_windows) return;
    platform::Window* window = app.shell().window("main");
    if (!window) return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
}

}  // namespace

void handle_run_event(App& app, platform::RunEvent& event) {
    switch (event.kind) {
        case platform::RunEvent::Kind::ExitRequested: handle_exit_request(app, event); break;
        case platform::RunEvent::Kind::Reopen: reopen(app, event); break;
        case platform::RunEvent::Kind::PageProcessEnded: report_page_process_end(app, event.page_process_reason); break;
    }
}

void exit_waiter(App& app) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + app.exit_timing().deadline;
    for (;;) {
        std::size_t running = app.state().recording->lock()->pipeline_sessions.size();
        if (running == 0 || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(app.exit_timing().poll);
    }
    app.shell().request_exit(0);
}

}  // namespace quorla::app
