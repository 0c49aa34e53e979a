#pragma once
// The real program's starts as the desktop benchmarks make them: on one private X display, one
// data folder, one cache folder and one session bus, as a user's second and later starts find
// them (WebKit's shader and resource caches included, and the session's services, such as the
// accessibility bus, that a first start had the bus launch).

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support/percentile.h"
#include "core/result.h"
#include "desktop_support/child_process.h"
#include "desktop_support/x_display.h"
#include "support/temp_dir.h"

namespace quorla::bench {

class PrivateDesktop {
public:
    // `environment` is added to every start's.
    static Result<std::unique_ptr<PrivateDesktop>> open(std::map<std::string, std::string> environment = {});
    ~PrivateDesktop();
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    const std::filesystem::path& temp() const { return m_temp.path(); }
    // The program's data folder.
    std::filesystem::path data() const { return m_temp / "data"; }
    const testing::XDisplay& display() const { return *m_display; }

    // Starts `argv` (with `environment` added) and waits for its window titled `title`; the
    // program started before is stopped first.
    Result<testing::WindowInfo> start(const std::vector<std::string>& argv, const std::string& title,
                                      const std::map<std::string, std::string>& environment = {});
    // Stops the program started last, if it still runs.
    void stop();

    // The process id of the program started last, while it runs.
    std::optional<pid_t> program_pid() const;

    struct Times {
        double shown_ms = 0;
        double drawn_ms = 0;
        double still_ms = 0;  // start_to_still only
    };
    // One start of `argv`, whose window is titled `title`, until the page's card colour covers a
    // good part of it, then stopped: none when it could not be made or measured.
    std::optional<Times> start_to_drawn(const std::vector<std::string>& argv, const std::string& title);
    // One start of `argv` (with `environment` added) until its window is drawn, as above, and
    // then nothing in the window changes for `quiet`: `still_ms` is when the window was last
    // seen to change. `while_running` is called before the program is stopped (to ask its page
    // what it shows); none when nothing settled within 30 s.
    std::optional<Times> start_to_still(const std::vector<std::string>& argv, const std::string& title,
                                        const std::map<std::string, std::string>& environment,
                                        std::chrono::milliseconds quiet,
                                        const std::function<void()>& while_running = {});

private:
    PrivateDesktop() = default;

    testing::TempDir m_temp;
    std::unique_ptr<testing::XDisplay> m_display;
    std::unique_ptr<testing::ChildProcess> m_bus;
    std::unique_ptr<testing::ChildProcess> m_program;
    std::map<std::string, std::string> m_environment;
};

}  // namespace quorla::bench
