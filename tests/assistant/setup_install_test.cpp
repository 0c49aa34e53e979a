// Plans and installations of the assistant configuration on a temporary home folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "assistant/setup.h"
#include "support/oracle.h"
#include "support/temp_dir.h"

namespace quorla::assistant_setup {
namespace {

namespace fs = std::filesystem;
using quorla::testing::TempDir;
using quorla::testing::write_file;

// Exercises plan, install, read_config and private_write on real files below a temporary home
// folder. In the usual course a test builds inputs, gets a revision from plan, and hands both to
// install, which writes only while that revision still describes the file. An optional third
// argument to install is a function called in the middle of saving; the tests use it to change the
// file, throw or kill the process at that moment. Afterwards they look at the file's bytes, its
// permission bits and the names beside it, which reveal a backup or a temporary file left behind.
constexpr const char* kSaved =
    "Setup saved. Restart your desktop assistant, then enable Quorla and select meetings below.";
// The refusal when the revision handed to install is already out of date. A change that happens
// during the save gets a different message, so a test can tell which of the two checks caught it.
constexpr const char* kChanged =
    "The assistant configuration changed. Refresh setup before saving; no changes were made.";

// Opened in binary mode so that carriage returns and byte order marks are compared too. A file
// that cannot be opened gives an empty string, not an error.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Keeps only the permission bits and drops the file type. The structure starts zeroed, so a failed
// stat gives 0 and cannot pass for 0600. It follows symbolic links.
unsigned mode(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// GoogleTest makes a new fixture object for each test, so each has its own home folder. The
// expected file locations are spelled out in config rather than taken from config_path, so a wrong
// location in the code under test shows up as a mismatch.
class SetupInstall : public ::testing::Test {
protected:
    // The program and data paths need not exist; they are only written into the entry. They are
    // repeated in kCommandLine, kArgsValue and the layout script. codex_home is set inside the
    // temporary home, while Claude's file falls back to .config there.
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
        // The iterator throws if the folder does not exist, so callers need it created first. The
        // order of the names is unspecified, and a test that expects several has to sort them.
        for (const auto& entry : fs::directory_iterator(config(client).parent_path()))
            if (entry.path() != config(client)) out.push_back(entry.path().filename().string());
        return out;
    }

    TempDir home;
};

// Goes through the life of one entry for each client: nothing there, installed, recognised as
// installed, and refused for a program at another path.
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
        // There was no earlier file, so there is nothing to back up and backup_path is null.
        EXPECT_EQ(to_json(*done), Json::parse(std::string(R"({"backup_path":null,"message":")") + kSaved + "\"}"));
        EXPECT_EQ(mode(config(client)), 0600u);
        EXPECT_TRUE(others(client).empty());
        // Claude's snippet ends without a line feed and the file gets one; the TOML snippet
        // already ends with one. The snippet equals the whole file only because there were no
        // earlier contents to keep.
        EXPECT_EQ(read(config(client)),
                  client == AssistantClient::Claude ? first->configuration + "\n" : first->configuration);

        auto again = plan(in);
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->configured);
        EXPECT_TRUE(again->replacing);
        // Installing over a matching entry is an error and not a silent success, although the
        // revision is current.
        EXPECT_EQ(install(in, again->revision).error(),
                  "This copy of Quorla is already configured. Restart the assistant to load it.");
        // A moved application makes the earlier revision stale.
        auto moved = in;
        moved.executable = "/moved/quorla";
        EXPECT_EQ(install(moved, again->revision).error(), kChanged);
    }
}

// The file starts out readable by others and with CRLF lines. The backup must keep the bytes but
// not the permissions: both it and the new file end up as 0600.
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
    // With no server table in the old text, the entry is added after it, so the old bytes remain
    // as a prefix of the new file.
    EXPECT_TRUE(read(config(in.client)).starts_with(before));
    // Exactly one neighbour is expected, which also shows that the temporary file is gone.
    EXPECT_EQ(others(in.client), std::vector<std::string>{backup.filename().string()});
}

// Covers both moments of change. An edit made before install is caught by the revision; one made
// by the function passed to install is caught later, just before the file would be replaced. In
// both cases the other writer's contents must remain.
TEST_F(SetupInstall, ChangesAfterThePlanOrDuringTheWriteAreRefused) {
    const auto in = inputs(AssistantClient::Claude);
    fs::create_directories(config(in.client).parent_path());
    write_file(config(in.client), "{}");
    auto planned = plan(in);
    ASSERT_TRUE(planned);

    // The added space leaves the JSON value the same. It is still refused, because the revision
    // covers the bytes and not their meaning.
    write_file(config(in.client), "{ }");
    EXPECT_EQ(install(in, planned->revision).error(), kChanged);
    EXPECT_EQ(read(config(in.client)), "{ }");

    planned = plan(in);
    // The function runs after the revision has been accepted, so it stands for another program
    // that writes at the worst moment.
    auto raced = install(in, planned->revision, [&] { write_file(config(in.client), "{\"other\": 1}"); });
    ASSERT_FALSE(raced);
    EXPECT_EQ(raced.error(), "The assistant configuration changed while setup was saving. Refresh and retry.");
    EXPECT_EQ(read(config(in.client)), "{\"other\": 1}");
    EXPECT_TRUE(others(in.client).empty());  // no backup, no .quorla-*.tmp

    // Removed meanwhile, and appeared meanwhile.
    planned = plan(in);
    // The file still holds the other writer's text when this plan is made, and is then removed
    // during the save. The next case is the reverse: it is planned without a file, and one
    // appears. Both count as changes.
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
    // This link points at nothing. A check that follows links would report no file at all, and
    // set-up would then go ahead; it has to be refused as a link instead.
    fs::create_symlink(folder / "nowhere", folder / "broken.toml");
    ::mkfifo((folder / "fifo.toml").c_str(), 0600);
    // The limit is inclusive: exactly kMaxConfigBytes is read, and one byte more is refused.
    write_file(folder / "max.toml", std::string(kMaxConfigBytes, '#'));
    write_file(folder / "over.toml", std::string(kMaxConfigBytes + 1, '#'));
    const std::string link_text =
        "The assistant configuration is managed through a link or special file. Use the manual setup below; no changes "
        "were made.";
    // A plain blocking open of a FIFO for reading waits until somebody opens it for writing, so
    // the refusal must come without such a wait, or the test would hang.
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
    // Two questions in one: whether reading succeeded, and whether there was a file. The same
    // result type says "no file" in the loop below through a success without contents.
    ASSERT_TRUE(max && *max);
    EXPECT_EQ((*max)->size(), kMaxConfigBytes);
    // A parent folder that does not exist and a parent that is a regular file both mean that there
    // is no configuration yet; neither is an error.
    for (const char* absent : {"missing/config.toml", "target.toml/config.toml"}) {
        auto got = read_config(folder / absent);
        ASSERT_TRUE(got) << got.error();
        EXPECT_FALSE(*got);
    }

    // Through a plan and an installation: the link stays as it is.
    auto in = inputs(AssistantClient::ChatGpt);
    in.environment.codex_home = folder.string();
    // A rename moves the link itself and not its target, so the configuration path is now a
    // symbolic link.
    fs::rename(folder / "link.toml", folder / "config.toml");
    EXPECT_EQ(plan(in).error(), link_text);
    // This revision did not come from a plan, yet the error is about the link and not about a
    // change: the file is examined before revisions are compared.
    EXPECT_EQ(install(in, std::string(64, '0')).error(), link_text);
    EXPECT_TRUE(fs::is_symlink(folder / "config.toml"));
}

// Both threads hold the same valid revision. Once one has written, the file exists and the
// revision no longer fits, so the other must get the ordinary refusal for a change and not write a
// second time.
TEST_F(SetupInstall, TwoInstallationsWithOneRevisionWriteOnce) {
    const auto in = inputs(AssistantClient::ChatGpt);
    auto planned = plan(in);
    ASSERT_TRUE(planned);
    // Both start as failures only to have a value. Each thread writes its own element and both are
    // joined before the results are read, so the array needs no lock.
    Result<SetupResult> results[2] = {fail(""), fail("")};
    std::thread first([&] { results[0] = install(in, planned->revision); });
    std::thread second([&] { results[1] = install(in, planned->revision); });
    first.join();
    second.join();
    // Unequal flags mean that exactly one of the two succeeded. The next line picks the one that
    // failed and checks its message.
    EXPECT_NE(results[0].has_value(), results[1].has_value());
    EXPECT_EQ((results[0] ? results[1] : results[0]).error(), kChanged);
    EXPECT_TRUE(others(in.client).empty());
}

// After an exception escapes from a save, later installations in the same process are refused even
// with a valid revision. The child process reports by exit code: 0 only if the second call failed
// with that very message. Running it in a child keeps this state away from the other tests.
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
    // The child worked on the same folder on disk, so a temporary file that it had failed to
    // remove while the exception passed through would be seen here.
    EXPECT_TRUE(others(in.client).empty());
}

// The entry's lines as the installation writes them for this fixture.
const std::string kCommandLine = "command = \"/opt/Quorla/quorla\"";
// Kept apart from its key because the same array follows args, quorla.args or
// mcp_servers.quorla.args, depending on the layout.
const std::string kArgsValue = "[\"--mcp\", \"--data-dir\", \"/data/quorla\"]";
// Built at run time from the two strings above, and used by kLayouts below, so the order of these
// definitions matters.
const std::string kEntryLines = kCommandLine + "\nargs = " + kArgsValue + "\n";

// The name becomes a file name in the script's folder, followed by .before or the number of the
// round, so it must be unique.
struct Layout {
    const char* name;
    std::string before;
    // The text after the first installation, which later attempts must leave alone. An entry begun
    // with dotted keys goes on with dotted keys, as TOML forbids defining such a table again by a
    // header. An entry with only an env sub-table gets its own header above that one, below the
    // comment. An array of two quorla tables becomes a single table. Text inside multi-line
    // strings that looks like a header is not taken for one.
    std::string after;
};

// Every way TOML lets the server table and the entry be written, with what the first
// installation makes of each: only the entry's own lines change.
const Layout kLayouts[] = {
    {"sub_table_only", "model = \"o3\"\n\n# its environment\n[mcp_servers.quorla.env]\nRUST_LOG = \"info\"\n",
     "model = \"o3\"\n\n# its environment\n[mcp_servers.quorla]\n" + kEntryLines +
         "\n[mcp_servers.quorla.env]\nRUST_LOG = \"info\"\n"},
    {"sub_tables_then_header",
     "[mcp_servers.quorla.env]\nA = \"1\"\n\n[mcp_servers.quorla.tools.x]\nb = 2\n\n[mcp_servers.quorla]\n"
     "command = \"/old\"\n",
     "[mcp_servers.quorla.env]\nA = \"1\"\n\n[mcp_servers.quorla.tools.x]\nb = 2\n\n[mcp_servers.quorla]\n" +
         kEntryLines},
    {"dotted_beside_sub_table",
     "[mcp_servers]\nquorla.command = \"/old/quorla\"\nquorla.enabled = false\nother.command = \"npx\"\n\n"
     "[mcp_servers.quorla.env]\nRUST_LOG = \"info\"\n",
     "[mcp_servers]\nquorla.command = \"/opt/Quorla/quorla\"\nquorla.args = " + kArgsValue +
         "\nother.command = \"npx\"\n\n[mcp_servers.quorla.env]\nRUST_LOG = \"info\"\n"},
    {"top_dotted_beside_sub_table",
     "mcp_servers.quorla.startup_timeout_sec = 30\n\n[mcp_servers.quorla.env]\nA = \"1\"\n",
     "mcp_servers.quorla.startup_timeout_sec = 30\nmcp_servers.quorla.command = \"/opt/Quorla/quorla\"\n"
     "mcp_servers.quorla.args = " +
         kArgsValue + "\n\n[mcp_servers.quorla.env]\nA = \"1\"\n"},
    {"inline_entry",
     "[mcp_servers]\nquorla = { command = \"/old\", args = [\"x\"], env = { A = \"1\" } } # mine\n"
     "other = { command = \"npx\" }\n",
     "[mcp_servers]\nquorla = { command = \"/opt/Quorla/quorla\", args = " + kArgsValue +
         ", env = { A = \"1\" } } # mine\nother = { command = \"npx\" }\n"},
    {"inline_servers",
     "mcp_servers = { quorla = { command = \"/old\", tool_timeout_sec = 9.5 }, other = {} }\nmodel = \"o3\"\n",
     "model = \"o3\"\n\n[mcp_servers]\nquorla = { command = \"/opt/Quorla/quorla\", tool_timeout_sec = 9.5, args = " +
         kArgsValue + " }\nother = {}\n"},
    {"arrays_of_tables_elsewhere",
     "[[profiles.list]]\nname = \"a\"\n\n[[mcp_servers.other.tools]]\nname = \"t1\"\n\n[[mcp_servers.other.tools]]\n"
     "name = \"t2\"\n\n[[profiles.list]]\nname = \"b\"\n",
     "[[profiles.list]]\nname = \"a\"\n\n[[mcp_servers.other.tools]]\nname = \"t1\"\n\n[[mcp_servers.other.tools]]\n"
     "name = \"t2\"\n\n[mcp_servers.quorla]\n" +
         kEntryLines + "\n[[profiles.list]]\nname = \"b\"\n"},
    {"entry_as_array_of_tables",
     "[[mcp_servers.quorla]]\ncommand = \"a\"\n\n[[mcp_servers.quorla]]\ncommand = \"b\"\n\n[x]\ny = 1\n",
     "[mcp_servers.quorla]\n" + kEntryLines + "\n[x]\ny = 1\n"},
    {"comments",
     "# Codex\n[mcp_servers.quorla] # ours\n# the program\ncommand = \"/old\" # moved since\n# end\n\n[z]\n",
     "# Codex\n[mcp_servers.quorla] # ours\n# the program\ncommand = \"/opt/Quorla/quorla\" # moved since\nargs = " +
         kArgsValue + "\n# end\n\n[z]\n"},
    {"crlf", "model = \"o3\"\r\n\r\n[mcp_servers.quorla.env]\r\nA = \"1\"\r\n",
     "model = \"o3\"\r\n\r\n[mcp_servers.quorla]\r\ncommand = \"/opt/Quorla/quorla\"\r\nargs = " + kArgsValue +
         "\r\n\r\n[mcp_servers.quorla.env]\r\nA = \"1\"\r\n"},
    {"bom", "\xEF\xBB\xBF# mine\n[mcp_servers.quorla]\ncommand = \"/old\"\n",
     "\xEF\xBB\xBF# mine\n[mcp_servers.quorla]\n" + kEntryLines},
    {"bom_only", "\xEF\xBB\xBF", "\xEF\xBB\xBF[mcp_servers]\n\n[mcp_servers.quorla]\n" + kEntryLines},
    {"headers_in_strings",
     "notes = \"\"\"\n[mcp_servers.quorla]\ncommand = \"fake\"\n\"\"\"\nraw = '''\n[[mcp_servers.quorla]]\n'''\n"
     "odd = [\"[mcp_servers]\", \"\"\"\n[x]\"\"\"]\n\n[mcp_servers.other]\ncommand = \"x\"\n",
     "notes = \"\"\"\n[mcp_servers.quorla]\ncommand = \"fake\"\n\"\"\"\nraw = '''\n[[mcp_servers.quorla]]\n'''\n"
     "odd = [\"[mcp_servers]\", \"\"\"\n[x]\"\"\"]\n\n[mcp_servers.other]\ncommand = \"x\"\n\n[mcp_servers.quorla]\n" +
         kEntryLines},
    {"special_floats", "a = nan\nb = -0.0\nc = -inf\n",
     "a = nan\nb = -0.0\nc = -inf\n\n[mcp_servers]\n\n[mcp_servers.quorla]\n" + kEntryLines},
};

// Reads every layout's files as Codex's own kind of reader would: each parses, the entry is
// this installation's, and every other value is the same as before.
const char* kLayoutOracle = R"PY(
import json, math, os, sys, tomllib
folder = sys.argv[1]
ARGS = ["--mcp", "--data-dir", "/data/quorla"]
def load(path):
    # A byte order mark is not TOML; a reader that takes one skips it.
    return tomllib.loads(open(path, encoding="utf-8-sig", newline="").read())
def same(a, b):
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and isinstance(b, float):
        return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))
    return type(a) == type(b) and a == b
for name in json.load(open(os.path.join(folder, "names.json"))):
    old = load(os.path.join(folder, name + ".before"))
    old_entry = old.setdefault("mcp_servers", {}).pop("quorla", None)
    kept = {}
    if isinstance(old_entry, dict):
        kept = {k: v for k, v in old_entry.items() if k not in ("command", "args") and not (k == "enabled" and v is False)}
    for round in range(3):
        try:
            new = load(os.path.join(folder, f"{name}.{round}"))
        except Exception as e:
            print(name, round, "does not parse:", e); continue
        entry = new["mcp_servers"].pop("quorla")
        if entry.get("command") != "/opt/Quorla/quorla" or entry.get("args") != ARGS or entry.get("enabled") is False:
            print(name, round, "entry:", entry)
        if not same(kept, {k: v for k, v in entry.items() if k not in ("command", "args")}):
            print(name, round, "the entry's other keys changed:", kept, entry)
        if not same(old, new):
            print(name, round, "other values changed:", old, new)
)PY";

// Each layout goes through three rounds on the same file. Round 0 writes the entry; rounds 1 and 2
// must find it and refuse, leaving the bytes as they are. That shows that an entry written in any
// of these forms is recognised again. The files of all rounds are then read by the script.
TEST_F(SetupInstall, EveryCodexLayoutTakesTheEntryOnceAndKeepsEveryOtherByte) {
    const auto in = inputs(AssistantClient::ChatGpt);
    const fs::path file = config(in.client);
    fs::create_directories(file.parent_path());
    // A separate folder, because the configuration's own folder is emptied for each layout and the
    // names in it are counted.
    TempDir oracle;
    Json names = Json::array();
    for (const auto& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        // Removes the previous layout's file and backup, so that the count of one neighbour below
        // holds for each layout.
        for (const auto& entry : fs::directory_iterator(file.parent_path())) fs::remove(entry.path());
        write_file(file, layout.before);
        write_file(oracle / (std::string(layout.name) + ".before"), layout.before);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            auto planned = plan(in);
            ASSERT_TRUE(planned) << planned.error();
            EXPECT_EQ(planned->configured, round > 0);
            auto done = install(in, planned->revision);
            if (round == 0) EXPECT_TRUE(done) << done.error();
            else
                EXPECT_EQ(done.error(), "This copy of Quorla is already configured. Restart the assistant to load it.");
            const std::string now = read(file);
            EXPECT_EQ(now, layout.after);
            std::string_view body = now;
            // Skips the three bytes of the byte order mark, so that the parser gets only the text
            // after it. The view points into now, which must outlive the parse.
            if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
            toml::parse_result parsed = toml::parse(body);
            EXPECT_TRUE(parsed.get("mcp_servers"));
            // Saved even for the refused rounds, since the script expects files numbered 0 to 2
            // for each name.
            write_file(oracle / fmt::format("{}.{}", layout.name, round), now);
        }
        // Round 0 makes the one backup; the two refused rounds must not add another.
        EXPECT_EQ(others(in.client).size(), 1u);  // the backup, no temporary file
        names.push_back(layout.name);
    }
    write_file(oracle / "names.json", names.dump());
    auto verdict =
        quorla::testing::run_oracle(quorla::testing::kSystemPython, oracle.path(), "check.py", kLayoutOracle);
    ASSERT_TRUE(verdict) << verdict.error();
    EXPECT_EQ(*verdict, "");
}

// Where the entry cannot take the two keys as TOML stands (one of them already a table),
// nothing is written.
TEST_F(SetupInstall, AnEditThatWouldNotReadBackAsIntendedWritesNothing) {
    const auto in = inputs(AssistantClient::ChatGpt);
    const fs::path file = config(in.client);
    fs::create_directories(file.parent_path());
    // In each text args or command is already a table, made by a header or by a dotted key.
    // Assigning a value to it would define the same key twice, which TOML does not allow.
    for (const char* before : {"[mcp_servers.quorla.args]\nx = 1\n", "[mcp_servers]\nquorla.command.x = 1\n",
                               "[mcp_servers.quorla]\nargs.first = \"--mcp\"\n"}) {
        SCOPED_TRACE(before);
        write_file(file, before);
        auto planned = plan(in);
        ASSERT_FALSE(planned);
        EXPECT_EQ(planned.error(), "Could not prepare ChatGPT setup");
        // With no plan to supply a revision, the test computes the right one for the present
        // contents. Install therefore gets past the check for changes and fails at the edit
        // itself.
        EXPECT_EQ(install(in, fingerprint(std::string(before), file, in.executable, in.data_dir)).error(),
                  "Could not prepare ChatGPT setup");
        EXPECT_EQ(read(file), before);
        EXPECT_TRUE(others(in.client).empty());
    }
}

// SIGKILL cannot be caught, so no clean-up runs in the killed process, unlike the case of an
// exception above. The next installation has to remove the remains, and only those.
TEST_F(SetupInstall, AKilledInstallationsTemporaryFileGoesAtTheNextOne) {
    const auto in = inputs(AssistantClient::ChatGpt);
    const fs::path folder = config(in.client).parent_path();
    fs::create_directories(folder);
    write_file(config(in.client), "model = \"o3\"\n");
    auto planned = plan(in);
    ASSERT_TRUE(planned);
    // Killed between writing its temporary file and the rename.
    EXPECT_EXIT((void)install(in, planned->revision, [] { std::raise(SIGKILL); }), ::testing::KilledBySignal(SIGKILL),
                "");
    auto left = others(in.client);
    // Only the temporary file is there: at the point where the process was killed, no backup had
    // been made yet.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(".config.toml.quorla-") && left[0].ends_with(".tmp")) << left[0];
    EXPECT_EQ(read(config(in.client)), "model = \"o3\"\n");

    // One that a live installation (here: the test) holds stays; so do the user's own files.
    const std::string live = ".config.toml.quorla-0b7c3f1e2d4a.tmp";
    write_file(folder / live, "x");
    // A flock lock belongs to the open file and not to the process. An attempt by install to lock
    // the file through its own descriptor therefore conflicts with this one, although both are in
    // the same process. The descriptor must stay open until install returns.
    const int held = ::open((folder / live).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Ends in .tmp but lacks the .config.toml.quorla- beginning, so it must be left alone.
    write_file(folder / ".quorla-notes.tmp", "mine");
    // The revision from before the kill is still good, because the killed process never touched
    // the configuration itself.
    auto done = install(in, planned->revision);
    ::close(held);
    ASSERT_TRUE(done) << done.error();
    left = others(in.client);
    // Sorting makes the order definite: the dot comes before letters, and .config before .quorla,
    // so the backup is last.
    std::sort(left.begin(), left.end());
    // The locked file, the notes and the new backup. The file left by the killed process is no
    // longer among them.
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0], live);
    EXPECT_EQ(left[1], ".quorla-notes.tmp");
    EXPECT_TRUE(left[2].starts_with("config.toml.quorla-backup-"));
}

TEST(PrivateWrite, CreatesNewPrivateFilesOnly) {
    TempDir folder;
    ASSERT_TRUE(private_write(folder / "a", "bytes"));
    EXPECT_EQ(read(folder / "a"), "bytes");
    EXPECT_EQ(mode(folder / "a"), 0600u);
    // The target does not exist. An ordinary create would follow the link and make the file there,
    // so the last check looks for it; exclusive creation fails on the link itself.
    fs::create_symlink(folder / "elsewhere", folder / "link");
    for (const char* name : {"a", "link"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(private_write(folder / name, "new").error(),
                  "Could not create the setup file. No existing configuration was overwritten.");
    }
    // The refused attempt must also leave the old contents uncut, which opening with truncation
    // would not.
    EXPECT_EQ(read(folder / "a"), "bytes");
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}

}  // namespace
}  // namespace quorla::assistant_setup
