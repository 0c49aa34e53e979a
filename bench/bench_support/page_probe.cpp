/*
 * Talks to a probed page over two files: scripts go out through a named pipe, and reports come
 * back as lines appended to a plain file. A program has to be started with environment() for
 * either to work. Reading keeps an offset into the report file, so each complete line is looked at
 * once, and waiting for a report is a matter of polling from that offset.
 */
#include "bench_support/page_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <fmt/core.h>

namespace quorla::bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

PageProbe::PageProbe(const std::filesystem::path& folder, std::filesystem::path shim, std::filesystem::path script)
    : m_shim(std::move(shim)),
      m_script(std::move(script)),
      m_pipe(folder / "probe-commands"),
      m_reports(folder / "probe-reports") {
    ::mkfifo(m_pipe.c_str(), 0600);
    // Creates the file, or empties an old one, to match the read offset that starts at 0.
    std::ofstream(m_reports).flush();
    // Read and write, so that opening never waits for the reader.
    m_fd = ::open(m_pipe.c_str(), O_RDWR | O_CLOEXEC);
}

PageProbe::~PageProbe() {
    if (m_fd >= 0) ::close(m_fd);
}

std::map<std::string, std::string> PageProbe::environment() const {
    return {{"LD_PRELOAD", m_shim.string()},
            {"QUORLA_PROBE_SCRIPT", m_script.string()},
            {"QUORLA_PROBE_COMMANDS", m_pipe.string()},
            {"QUORLA_PROBE_REPORTS", m_reports.string()}};
}

void PageProbe::run(const std::string& script) const {
    const std::string line = script + "\n";
    (void)!::write(m_fd, line.data(), line.size());
}

// One counter serves all bases: "open" and then "scroll" give open-1 and scroll-2.
std::string PageProbe::fresh(std::string_view base) { return fmt::format("{}-{}", base, ++m_requests); }

// Reports that do not match are passed over for good, because the offset moves beyond them. Wait
// for several reports in the order the page writes them.
std::optional<Json> PageProbe::next(std::string_view kind, std::string_view name, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        std::ifstream in(m_reports);
        in.seekg(static_cast<std::streamoff>(m_read));
        std::string line;
        while (std::getline(in, line)) {
            // The offset has not moved yet, so the next pass reads this line again from its start.
            if (in.eof()) break;  // a line still being written
            // The 1 is for the newline that getline drops: a line of 40 bytes moves the offset by
            // 41.
            m_read += line.size() + 1;
            auto report = parse_json(line);
            if (!report || !report->is_object() || (*report)["name"] != name) continue;
            if ((*report)["kind"] == "error") {
                m_error = (*report)["message"].is_string() ? (*report)["message"].get<std::string>() : line;
                return std::nullopt;
            }
            if ((*report)["kind"] == kind) return *report;
        }
        // The page's reports are timed by the page: how soon they are read changes nothing.
        std::this_thread::sleep_for(5ms);
    }
    m_error = fmt::format("no {} report for {}", kind, name);
    return std::nullopt;
}

}  // namespace quorla::bench
