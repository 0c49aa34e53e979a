// Finding the tools and preparing their environment.

#include "assistant/tools.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/fake_tools.h"

namespace quorla::assistant_runtime {
namespace {

namespace fs = std::filesystem;
using testing::FakeTools;

// Builds folder trees holding fake claude and codex files, points PATH at them through FakeTools,
// and checks which path discover returns for each client. The search cases go from PATH entries to
// the home folder's .local/bin, then to relative entries that have to be passed over. The last
// test sets the provider variables and checks what command leaves in the environment of the spec
// it returns. The cases change PATH and the working folder, which belong to the whole process.
void write_tool(const fs::path& path, fs::perms mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    // A file created by ofstream has no execute bit, so the mode is set explicitly afterwards;
    // this also makes it exact whatever the umask.
    fs::permissions(path, mode);
}

TEST(Discover, TakesTheFirstExecutableRegularFileAlongPathThenTheUsualFolders) {
    FakeTools tools;
    const fs::path root = tools.tmp().parent_path() / "search";
    write_tool(root / "plain/claude", fs::perms(0644));
    // A folder normally carries execute bits too, so a check of the permission bits alone would
    // take this one.
    fs::create_directories(root / "folder/claude");
    write_tool(root / "real/claude", fs::perms(0700));
    fs::create_directories(root / "linked");
    fs::create_symlink(root / "real/claude", root / "linked/claude");
    write_tool(root / "group/claude", fs::perms(0610));

    struct Case {
        const char* name;
        std::string path;
        std::optional<fs::path> want;
    };
    const Case cases[] = {
        {"no execute bit, then a folder, then a link to an executable",
         (root / "plain").string() + ":" + (root / "folder").string() + ":" + (root / "linked").string(),
         root / "linked/claude"},
        {"a group execute bit counts", (root / "group").string(), root / "group/claude"},
        {"nothing on PATH: the home folder's .local/bin", (root / "plain").string(),
         tools.home() / ".local/bin/claude"},
    };
    // The fallback exists during all the cases, so the first two also show that a match on PATH
    // comes before it.
    write_tool(tools.home() / ".local/bin/claude", fs::perms(0755));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tools.set("PATH", c.path);
        EXPECT_EQ(discover(tools.home(), AssistantClient::Claude), c.want);
    }
    tools.unset("PATH");
    EXPECT_EQ(discover(tools.home(), AssistantClient::Claude), tools.home() / ".local/bin/claude");
}

TEST(Discover, SkipsRelativePathEntries) {
    FakeTools tools;
    // A planted tool in the application's working folder and in a relative "bin".
    const fs::path work = tools.tmp().parent_path() / "work";
    write_tool(work / "codex", fs::perms(0755));
    write_tool(work / "bin/codex", fs::perms(0755));
    // The working folder is restored at the end; the checks between are EXPECT, which carry on
    // after a failure and so reach that line.
    const fs::path old = fs::current_path();
    fs::current_path(work);
    // An empty PATH entry traditionally means the current folder, and the last string has one at
    // each end.
    for (const char* path : {"", ".", "bin", ":.:bin:"}) {
        SCOPED_TRACE(path);
        tools.set("PATH", path);
        EXPECT_EQ(discover(tools.home(), AssistantClient::ChatGpt), std::nullopt);
    }
    // A relative entry is passed over without ending the search.
    tools.set("PATH", "bin:" + tools.bin().string());
    EXPECT_EQ(discover(tools.home(), AssistantClient::ChatGpt), tools.bin() / "codex");
    fs::current_path(old);
}

TEST(Command, RemovesTheProviderVariablesAndAddsNothing) {
    FakeTools tools;
    const char* removed[] = {"OPENAI_API_KEY",         "CODEX_API_KEY",           "CODEX_ACCESS_TOKEN",
                             "OPENAI_BASE_URL",        "ANTHROPIC_API_KEY",       "ANTHROPIC_AUTH_TOKEN",
                             "ANTHROPIC_BASE_URL",     "CLAUDE_CODE_OAUTH_TOKEN", "CLAUDE_CODE_USE_BEDROCK",
                             "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY"};
    for (const char* name : removed) tools.set(name, "secret");
    // Begins with a removed name, so removal by bare prefix would lose it.
    tools.set("OPENAI_API_KEYS", "kept");
    auto spec = command(tools.bin() / "codex");
    EXPECT_EQ(spec.executable, tools.bin() / "codex");
    EXPECT_TRUE(spec.args.empty());
    EXPECT_FALSE(spec.working_dir);
    for (const char* name : removed)
        for (const auto& entry : spec.environment) EXPECT_FALSE(entry.starts_with(std::string(name) + "=")) << entry;
    EXPECT_NE(std::find(spec.environment.begin(), spec.environment.end(), "OPENAI_API_KEYS=kept"),
              spec.environment.end());
}

}  // namespace
}  // namespace quorla::assistant_runtime
