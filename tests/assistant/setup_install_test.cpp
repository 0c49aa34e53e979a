// Plans and installations of the assistant configuration on a temporary home folder.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "assistant/setup.h"
#include "support/oracle.h"
#include "support/temp_dir.h"

namespace quorla::assistant_setup {
namespace {

namespace fs = std::filesystem;
using quorla::testing::TempDir;
using quorla::testing::write_file;

constexpr const char* kSaved = "Setup saved. Restart your desktop assistant, then enable Quorla and select meetings below.";
constexpr const char* kChanged =
    "The assistant configuration changed. Refresh setup before saving; no changes were made.";

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

unsigned mode(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

class SetupInstall : public ::testing::Test {
protected:
    SetupInputs inputs(AssistantClient client) const {
        SetupInputs out;
        out.home = home.path();
        out.environment.codex_home = (home / "codex-home").string();
        out.client = client;
        out.executable = "/opt/Quorla/quorla";
        out.data_dir = "/data/quorla";
        return out;
    }
    fs::path config(AssistantClient client) const {
        return client == AssistantClient::Claude ? home / ".config/Claude/claude_desktop_config.json"
                                                 : home / "codex-home/config.toml";
    }
    // Everything in the configuration's folder but the file itself.
    std::vector<std::string> others(AssistantClient client) const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(config(client).parent_path()))
            if (entry.path() != config(client)) out.push_back(entry.path().filename().string());
        return out;
    }

    TempDir home;
};

TEST_F(SetupInstall, FirstInstallThenConfiguredForBothClients) {
    for (auto client : {AssistantClient::ChatGpt, AssistantClient::Claude}) {
        const auto in = inputs(client);
        auto first = plan(in);
        ASSERT_TRUE(first) << first.error();
        EXPECT_FALSE(first->configured);
        EXPECT_FALSE(first->replacing);
        EXPECT_FALSE(first->app_installed);
        EXPECT_EQ(first->config_path, config(client).string());
        auto done = install(in, first->revision);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(to_json(*done), Json::parse(std::string(R"({"backup_path":null,"message":")") + kSaved + "\"}"));
        EXPECT_EQ(mode(config(client)), 0600u);
        EXPECT_TRUE(others(client).empty());
        EXPECT_EQ(read(config(client)), client == AssistantClient::Claude ? first->configuration + "\n"
                                                                          : first->configuration);

        auto again = plan(in);
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->configured);
        EXPECT_TRUE(again->replacing);
        EXPECT_EQ(install(in, again->revision).error(),
                  "This copy of Quorla is already configured. Restart the assistant to load it.");
        // A moved application makes the earlier revision stale.
        auto moved = in;
        moved.executable = "/moved/quorla";
        EXPECT_EQ(install(moved, again->revision).error(), kChanged);
    }
}

TEST_F(SetupInstall, AnExistingFileLeavesAByteIdenticalPrivateBackup) {
    const auto in = inputs(AssistantClient::ChatGpt);
    fs::create_directories(config(in.client).parent_path());
    const std::string before = "# mine\r\nmodel = \"o3\"\r\n";
    write_file(config(in.client), before);
    ::chmod(config(in.client).c_str(), 0644);
    auto planned = plan(in);
    ASSERT_TRUE(planned);
    auto done = install(in, planned->revision);
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(done->backup_path);
    const fs::path backup = *done->backup_path;
    EXPECT_EQ(backup.parent_path(), config(in.client).parent_path());
    EXPECT_TRUE(backup.filename().string().starts_with("config.toml.quorla-backup-"));
    EXPECT_EQ(read(backup), before);
    EXPECT_EQ(mode(backup), 0600u);
    EXPECT_EQ(mode(config(in.client)), 0600u);
    EXPECT_TRUE(read(config(in.client)).starts_with(before));
    EXPECT_EQ(others(in.client), std::vector<std::string>{backup.filename().string()});
}

TEST_F(SetupInstall, ChangesAfterThePlanOrDuringTheWriteAreRefused) {
    const auto in = inputs(AssistantClient::Claude);
    fs::create_directories(config(in.client).parent_path());
    write_file(config(in.client), "{}");
    auto planned = plan(in);
    ASSERT_TRUE(planned);

    write_file(config(in.client), "{ }");
    EXPECT_EQ(install(in, planned->revision).error(), kChanged);
    EXPECT_EQ(read(config(in.client)), "{ }");

    planned = plan(in);
    auto raced = install(in, planned->revision, [&] { write_file(config(in.client), "{\"other\": 1}"); });
    ASSERT_FALSE(raced);
    EXPECT_EQ(raced.error(), "The assistant configuration changed while setup was saving. Refresh and retry.");
    EXPECT_EQ(read(config(in.client)), "{\"other\": 1}");
    EXPECT_TRUE(others(in.client).empty());  // no backup, no .quorla-*.tmp

    // Removed meanwhile, and appeared meanwhile.
    planned = plan(in);
    EXPECT_EQ(install(in, planned->revision, [&] { fs::remove(config(in.client)); }).error(),
              "The assistant configuration changed while setup was saving. Refresh and retry.");
    planned = plan(in);
    EXPECT_EQ(install(in, planned->revision, [&] { write_file(config(in.client), "{}"); }).error(),
              "The assistant configuration changed while setup was saving. Refresh and retry.");
    EXPECT_TRUE(others(in.client).empty());
}

TEST_F(SetupInstall, ReadingRefusesLinksSpecialFilesAndLargeFiles) {
    const fs::path folder = home / "files";
    fs::create_directories(folder);
    write_file(folder / "target.toml", "a = 1\n");
    fs::create_symlink(folder / "target.toml", folder / "link.toml");
    fs::create_symlink(folder / "nowhere", folder / "broken.toml");
    ::mkfifo((folder / "fifo.toml").c_str(), 0600);
    write_file(folder / "max.toml", std::string(kMaxConfigBytes, '#'));
    write_file(folder / "over.toml", std::string(kMaxConfigBytes + 1, '#'));
    const std::string link_text =
        "The assistant configuration is managed through a link or special file. Use the manual setup below; no changes "
        "were made.";
    const std::pair<const char*, std::string> refused[] = {
        {"link.toml", link_text},
        {"broken.toml", link_text},
        {"fifo.toml", link_text},
        {"", link_text},  // the folder itself
        {"over.toml", "The assistant configuration is too large for automatic setup. Use manual setup instead."},
    };
    for (const auto& [name, message] : refused) {
        SCOPED_TRACE(name);
        auto got = read_config(folder / name);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), message);
    }
    auto max = read_config(folder / "max.toml");
    ASSERT_TRUE(max && *max);
    EXPECT_EQ((*max)->size(), kMaxConfigBytes);
    for (const char* absent : {"missing/config.toml", "target.toml/config.toml"}) {
        auto got = read_config(folder / absent);
        ASSERT_TRUE(got) << got.error();
        EXPECT_FALSE(*got);
    }

    // Through a plan and an installation: the link stays as it is.
    auto in = inputs(AssistantClient::ChatGpt);
    in.environment.codex_home = folder.string();
    fs::rename(folder / "link.toml", folder / "config.toml");
    EXPECT_EQ(plan(in).error(), link_text);
    EXPECT_EQ(install(in, std::string(64, '0')).error(), link_text);
    EXPECT_TRUE(fs::is_symlink(folder / "config.toml"));
}

TEST_F(SetupInstall, TwoInstallationsWithOneRevisionWriteOnce) {
    const auto in = inputs(AssistantClient::ChatGpt);
    auto planned = plan(in);
    ASSERT_TRUE(planned);
    Result<SetupResult> results[2] = {fail(""), fail("")};
    std::thread first([&] { results[0] = install(in, planned->revision); });
    std::thread second([&] { results[1] = install(in, planned->revision); });
    first.join();
    second.join();
    EXPECT_NE(results[0].has_value(), results[1].has_value());
    EXPECT_EQ((results[0] ? results[1] : results[0]).error(), kChanged);
    EXPECT_TRUE(others(in.client).empty());
}

TEST_F(SetupInstall, AnInstallationEndedByAnExceptionLeavesSetupUnavailable) {
    const auto in = inputs(AssistantClient::ChatGpt);
    auto planned = plan(in);
    ASSERT_TRUE(planned);
    // In a child process: the lock is the whole process's.
    EXPECT_EXIT(
        {
            try {
                (void)install(in, planned->revision, [] { throw std::runtime_error("internal"); });
            } catch (const std::runtime_error&) {
            }
            auto next = install(in, planned->revision);
            std::_Exit(!next && next.error() == "Setup is temporarily unavailable" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(others(in.client).empty());
}

TEST(PrivateWrite, CreatesNewPrivateFilesOnly) {
    TempDir folder;
    ASSERT_TRUE(private_write(folder / "a", "bytes"));
    EXPECT_EQ(read(folder / "a"), "bytes");
    EXPECT_EQ(mode(folder / "a"), 0600u);
    fs::create_symlink(folder / "elsewhere", folder / "link");
    for (const char* name : {"a", "link"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(private_write(folder / name, "new").error(),
                  "Could not create the setup file. No existing configuration was overwritten.");
    }
    EXPECT_EQ(read(folder / "a"), "bytes");
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}

}  // namespace
}  // namespace quorla::assistant_setup
