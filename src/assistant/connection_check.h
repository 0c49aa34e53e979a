#pragma once
// The connection check: starts this program in bridge mode exactly as the assistants are told
// to, sends the protocol handshake and a tool listing, and judges the replies.
//
// Threading: blocks the calling thread until the bridge has ended or was stopped (at most the
// time limit, plus a short grace for its output pipe); uses one reader thread of its own.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/json.h"
#include "core/result.h"

namespace quorla::assistant_setup {

struct ConnectionCheck {
    bool healthy = false;
    std::size_t tool_count = 0;
    std::string message;
};
Json to_json(const ConnectionCheck& check);

// The three request lines, 278 bytes.
extern const std::string_view kCheckRequest;

struct CheckOptions {
    // How long the bridge may run after the request was written, and how often it is asked.
    std::chrono::milliseconds limit{8000};
    std::chrono::milliseconds poll{20};
    // How long the reader may go on after the bridge ended (a process that left its group can
    // hold the output open).
    std::chrono::milliseconds reader_grace{2000};
    // Called with the bridge's process id after it started, before the request is written.
    // Tests only.
    std::function<void(pid_t)> before_write;
};

Result<ConnectionCheck> check(const std::filesystem::path& executable, const std::filesystem::path& data_dir,
                              const CheckOptions& options = {});

// The judgement of the bridge's output (at most 65,536 bytes of it).
ConnectionCheck judge(std::string_view output);

}  // namespace quorla::assistant_setup
