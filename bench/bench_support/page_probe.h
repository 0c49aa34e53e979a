#pragma once
// The bench's way into a page that page_probe_shim.c was preloaded into: scripts written to the
// shim's named pipe run in the page, and the page's reports (one JSON object a line, each with a
// `kind` and a `name`) are read from the shim's file.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace quorla::bench {

class PageProbe {
public:
    // The pipe and the file live in `folder`; `shim` is the library to preload and `script` the
    // probe it runs in the page.
    PageProbe(const std::filesystem::path& folder, std::filesystem::path shim, std::filesystem::path script);
    ~PageProbe();
    PageProbe(const PageProbe&) = delete;
    PageProbe& operator=(const PageProbe&) = delete;

    // What a program's environment needs for its page to be probed.
    std::map<std::string, std::string> environment() const;

    // Runs `script` in the page.
    void run(const std::string& script) const;

    // A name for the reports of one request, never given before: a late report of an earlier
    // request is never taken for a later one's.
    std::string fresh(std::string_view base);

    // The next report of this kind and name (an error report of that name ends the wait): none
    // after `limit`, with error() saying why.
    std::optional<Json> next(std::string_view kind, std::string_view name,
                             std::chrono::milliseconds limit = std::chrono::seconds(60));

    const std::string& error() const { return m_error; }

private:
    std::filesystem::path m_shim;
    std::filesystem::path m_script;
    std::filesystem::path m_pipe;
    std::filesystem::path m_reports;
    int m_fd = -1;
    std::size_t m_read = 0;
    int m_requests = 0;
    std::string m_error;
};

}  // namespace quorla::bench
