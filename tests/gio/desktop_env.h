#pragma once
// The desktop this test binary sees: GLib reads the XDG folders once per process, so they are
// pointed into a fresh folder before main runs. It holds recorder handlers (each desktop entry
// runs a script that appends its name and the URI it got to a file), the MIME cache that makes
// GIO list them, the default choices and the .ics file pattern.
//
//   mail-default.desktop  Name "Mail Default" (Name[de] "Post"), default for mailto
//   mail-other.desktop    Name "Mail Other"
//   calendar.desktop      Name "Calendar Recorder", default for text/calendar
//   codex.desktop         Name "Codex Recorder", also in the system's applications (no URI)
//   com.anthropic.claudefordesktop.desktop  in the system's applications only (no URI)

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quorla::testing {

// The folder of this binary's desktop.
const std::filesystem::path& desktop_root();

// The lines the recorder handlers wrote so far: "<desktop id> <uri>".
std::vector<std::string> launches();

// Waits until there are `count` lines or `limit` passes; the lines.
std::vector<std::string> wait_for_launches(std::size_t count,
                                           std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace quorla::testing
