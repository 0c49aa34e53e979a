/*
 * Installs the scripted tools in a private folder, points the process environment at them, and
 * reads back the files that their calls leave in the record folder. `FakeTools` saves each
 * variable before its first change and restores it on destruction. The free functions look into
 * `/proc` to tell whether processes or whole process groups have ended, polling because a killed
 * process does not vanish at once. The environment belongs to the whole process, so two live
 * `FakeTools` would overwrite each other's variables.
 */
#include "support/fake_tools.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/poll.h"

namespace quorla::testing {

namespace {

std::filesystem::path fake_tool_source() {
    // Without the variable the path is relative to the working directory, which must then be the
    // source root.
    const char* source = std::getenv("QUORLA_SOURCE_DIR");
    return std::filesystem::path(source ? source : ".") / "tests/fixtures/assistant/fake_tool";
}

// Returns the pieces that end in a NUL. Empty pieces are kept and an unterminated tail is dropped:
// "run", NUL, NUL, "x" gives "run" and an empty string.
std::vector<std::string> split_nul(const std::string& bytes) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at = bytes.find('\0'); at != std::string::npos; at = bytes.find('\0', start)) {
        out.push_back(bytes.substr(start, at - start));
        start = at + 1;
    }
    return out;
}

// The stat line's fields after the command name: state is [0], process group is [2].
std::vector<std::string> stat_fields(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return {};
    // The command name may itself contain spaces and parentheses, so the last ')' ends it. From
    // "12 (a) b) S 1 7" the fields are "S", "1" and "7".
    auto close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

}  // namespace

// One script is copied under both names. PATH is replaced rather than extended, so tools installed
// on the machine are not found in place of the fakes.
FakeTools::FakeTools()
    : m_bin(m_dir / "bin"), m_home(m_dir / "home"), m_tmp(m_dir / "tmp"), m_record(m_dir / "record") {
    for (const auto& folder : {m_bin, m_home, m_tmp, m_record}) std::filesystem::create_directories(folder);
    for (const char* name : {"codex", "claude"}) {
        std::filesystem::copy_file(fake_tool_source(), m_bin / name);
        std::filesystem::permissions(m_bin / name, std::filesystem::perms(0755));
    }
    set("PATH", m_bin.string());
    set("TMPDIR", m_tmp.string());
    set("HOME", m_home.string());
    set("FAKE_RECORD", m_record.string());
}

FakeTools::~FakeTools() {
    for (const auto& [name, value] : m_saved) {
        // A saved value of nothing means the variable did not exist, so it is removed rather than
        // set to an empty string.
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
}

void FakeTools::set(const std::string& name, const std::string& value) {
    // Only the first change saves the old value. If PATH is set twice, the second call must not
    // save the first call's value as the original.
    if (!m_saved.contains(name)) {
        const char* old = std::getenv(name.c_str());
        m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    setenv(name.c_str(), value.c_str(), 1);
}

void FakeTools::unset(const std::string& name) {
    // Saves under the same rule as `set`, so the two can be mixed on one variable.
    if (!m_saved.contains(name)) {
        const char* old = std::getenv(name.c_str());
        m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    unsetenv(name.c_str());
}

std::optional<FakeCall> FakeTools::call(const std::string& tool, const std::string& mode) const {
    auto dir = m_record / (tool + "-" + mode);
    auto argv = read_file(dir / "argv");
    // The argv file decides whether the call took place. Other files that are missing just leave
    // their fields empty, or the pid at 0.
    if (!argv) return std::nullopt;
    FakeCall call;
    call.argv = split_nul(*argv);
    for (const auto& entry : split_nul(read_file(dir / "env").value_or(""))) {
        auto eq = entry.find('=');
        // Splits at the first '=', so "A=b=c" gives "A" the value "b=c".
        call.environment[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    call.cwd = read_file(dir / "cwd").value_or("");
    call.cwd_mode = read_file(dir / "cwd_mode").value_or("");
    if (!call.cwd_mode.empty() && call.cwd_mode.back() == '\n') call.cwd_mode.pop_back();
    call.stdin_bytes = read_file(dir / "stdin").value_or("");
    call.signals = read_file(dir / "signals").value_or("");
    call.pid = std::atoi(read_file(dir / "pid").value_or("0").c_str());
    return call;
}

pid_t FakeTools::wait_started(const std::string& tool, const std::string& mode) const {
    std::optional<std::string> pid;
    // The pid file marks the start. `EXPECT_TRUE` records a timeout without leaving the function,
    // so 0 can still be returned.
    EXPECT_TRUE(poll_until([&] { return (pid = read_file(m_record / (tool + "-" + mode) / "pid")).has_value(); },
                           std::chrono::seconds(30)))
        << "the fake " << tool << " did not start its " << mode;
    return pid ? std::atoi(pid->c_str()) : 0;
}

std::vector<std::string> FakeTools::tmp_entries() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(m_tmp)) out.push_back(entry.path().filename());
    return out;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool process_gone(pid_t pid) {
    return static_cast<bool>(poll_until(
        [&] {
            auto fields = stat_fields(pid);
            // No fields means the process has no stat entry left. A zombie has ended too, but
            // stays listed until its parent collects it.
            return fields.empty() || fields[0] == "Z";
        },
        std::chrono::seconds(5)));
}

namespace {

// Whether `pid` runs with this test's FAKE_RECORD. Process ids are few (pid_max may be 32768)
// and parallel tests start many processes, so a dead fake's id may already name another
// test's process in a group of its own; the fakes and whatever they start carry our record.
bool started_by_this_test(pid_t pid) {
    const char* record = std::getenv("FAKE_RECORD");
    // With no record folder set there is nothing to compare, so the group alone decides.
    if (!record) return true;
    auto environ = read_file("/proc/" + std::to_string(pid) + "/environ");
    // An environment that cannot be read counts as foreign, for instance when the process has just
    // ended or belongs to another user.
    if (!environ) return false;
    const std::string wanted = std::string("FAKE_RECORD=") + record;
    size_t at = 0;
    while (at < environ->size()) {
        size_t end = environ->find('\0', at);
        if (end == std::string::npos) end = environ->size();
        // Compares whole entries, so a record folder "/tmp/a" does not match a process that has
        // "/tmp/ab".
        if (environ->compare(at, end - at, wanted) == 0) return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

std::vector<pid_t> group_members(pid_t group) {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // `/proc` also holds entries that are not processes; those for processes have names made
        // of digits alone.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = std::atoi(name.c_str());
        auto fields = stat_fields(pid);
        // The size check also drops a process that ended after it was listed. The environment is
        // read last, for live members of the group alone.
        if (fields.size() > 2 && fields[0] != "Z" && fields[2] == std::to_string(group) && started_by_this_test(pid))
            out.push_back(pid);
    }
    return out;
}

bool group_gone(pid_t group) {
    return static_cast<bool>(poll_until([&] { return group_members(group).empty(); }, std::chrono::seconds(5)));
}

}  // namespace quorla::testing
