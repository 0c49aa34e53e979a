#pragma once
// The scripted stand-ins for the assistant tools (tests/fixtures/assistant/fake_tool) installed
// as `codex` and `claude` in a PATH folder of the test's own, with TMPDIR and HOME pointed at
// fresh folders, and what each call recorded.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quorla::testing {

// What one call of a fake tool saw.
struct FakeCall {
    std::vector<std::string> argv;  // after the program name
    std::map<std::string, std::string> environment;
    std::string cwd;
    std::string cwd_mode;  // octal, as stat prints it
    std::string stdin_bytes;
    std::string signals;  // "SigBlk: ...\nSigIgn: ...\n", as /proc lists them
    pid_t pid = 0;
};

class FakeTools {
public:
    FakeTools();
    // Restores the environment it changed.
    ~FakeTools();
    FakeTools(const FakeTools&) = delete;
    FakeTools& operator=(const FakeTools&) = delete;

    // Sets an environment variable for the rest of the test (the fakes read FAKE_*).
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

    const std::filesystem::path& bin() const { return m_bin; }
    const std::filesystem::path& home() const { return m_home; }
    const std::filesystem::path& tmp() const { return m_tmp; }
    const std::filesystem::path& record_dir() const { return m_record; }
    // The call of `tool` ("codex" or "claude") in `mode` ("status", "login", "run"), if any.
    std::optional<FakeCall> call(const std::string& tool, const std::string& mode) const;
    // Waits until `tool` has started in `mode` and returns its pid (0 and a failure after thirty
    // seconds, longer under hang_guard).
    pid_t wait_started(const std::string& tool, const std::string& mode) const;
    // The entries of the temporary folder (workspaces left behind would show here).
    std::vector<std::string> tmp_entries() const;

private:
    TempDir m_dir;
    std::filesystem::path m_bin, m_home, m_tmp, m_record;
    std::map<std::string, std::optional<std::string>> m_saved;
};

// The bytes of a file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
// Whether a process is gone or a zombie, waiting up to five seconds (hang_guard) for it.
bool process_gone(pid_t pid);
// The processes of this test whose process group is `group` (from /proc), zombies left out.
std::vector<pid_t> group_members(pid_t group);
// Whether the group has no live member left, waiting up to five seconds (hang_guard) for killed
// members to die.
bool group_gone(pid_t group);

}  // namespace quorla::testing
