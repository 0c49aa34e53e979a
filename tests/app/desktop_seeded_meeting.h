#pragma once
// The desktop tests' start of the real program over a store that holds one ready meeting: a
// private X display, a returning user's data folder with the meeting in it, and the program
// started inside its own session bus with its meetings list open.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/desktop_program.h"
#include "data/repository.h"
#include "desktop_support/x_display.h"
#include "support/temp_dir.h"

namespace quorla::app {

// The first row of the meetings list in the 1120 × 780 window, from its top-left corner.
inline constexpr Point kFirstMeetingRow{560, 165};

// A meeting that ended by itself: started `ago` before now and `length` long.
struct ReadyMeeting {
    std::string id;
    std::string title;
    std::chrono::minutes ago;
    std::chrono::minutes length;
};

class SeededMeetingRun {
public:
    // Starts the display and seeds `folder` (the data folder unless given) as a returning user's
    // holding `meeting`; `more` adds what the test shows (a summary, a transcript) to its store.
    void seed(const ReadyMeeting& meeting, const std::function<void(data::Repository&)>& more = {},
              const std::filesystem::path& folder = {});
    // Starts the program with environment() and opens its meetings list.
    void open_meetings();

    const testing::TempDir& temp() const { return m_temp; }
    const std::filesystem::path& data() const { return m_data; }
    // The program's environment, private to the test's folder once seeded; a test may add to it
    // before open_meetings.
    std::map<std::string, std::string>& environment() { return m_environment; }
    const testing::XDisplay& screen() const { return *m_display; }
    const testing::WindowInfo& window() const { return m_run.window(); }
    DesktopRun& run() { return m_run; }

private:
    // Declared first so it goes last: the program ends before its display and its folder go.
    std::unique_ptr<testing::XDisplay> m_display;
    testing::TempDir m_temp;
    std::filesystem::path m_data = m_temp / "data";
    std::map<std::string, std::string> m_environment;
    DesktopRun m_run;
};

}  // namespace quorla::app
