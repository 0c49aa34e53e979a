// The assistant set-up's edits of the two configuration files, their snippets and revision,
// checked against outside readers: Python's tomllib and tomlkit, Node's JSON.parse, hashlib.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "assistant/codex_config.h"
#include "assistant/setup.h"
#include "support/oracle.h"
#include "support/temp_dir.h"

namespace quorla::assistant_setup {
namespace {

using quorla::testing::kSystemPython;
using quorla::testing::run_oracle;
using quorla::testing::TempDir;
using quorla::testing::write_file;

const std::filesystem::path kExe = "/opt/Quorla/quorla";
const std::filesystem::path kData = "/home/ana/.local/share/com.velmoquint.app";
// The entry's lines for kExe and kData, in the order in which a new entry gets them. The two paths
// also stand as literals in the case tables and in the Python and Node scripts, so changing kExe
// or kData means changing those as well.
const std::string kEntryToml =
    "command = \"/opt/Quorla/quorla\"\nargs = [\"--mcp\", \"--data-dir\", "
    "\"/home/ana/.local/share/com.velmoquint.app\"]\n";

// One TOML edit to check. The test itself compares configured and replacing with render's result,
// while in_place and lines_only travel to the script in cases.json. The name doubles as the stem
// of the .before and .after files, so it has to be unique and usable as a file name.
struct CodexCase {
    const char* name;
    const char* before;
    // True only when command and args already match and enabled is not the boolean false. The case
    // disabled_with_env_and_timeouts has the right command and args but expects false;
    // enabled_string holds "no", which is not the boolean, and expects true.
    bool configured;
    // True as soon as a quorla key is there in some form, even as a plain string. It is
    // independent of configured: an entry that already matches has both set.
    bool replacing;
    // Must be false for a case without an entry, because the script's tomlkit_edit looks up
    // servers["quorla"] and that lookup raises when the key is absent.
    bool in_place;    // tomlkit makes the same edit, byte for byte
    // False for inline_servers alone: its one-line table is turned into a [mcp_servers] section,
    // so the line holding the other server changes too and the script's ENTRY_LINE pattern would
    // report it.
    bool lines_only;  // the diff touches only the entry's lines
};

// Before and after files; the oracle below checks every one.
const CodexCase kCodexCases[] = {
    {"comments_and_other_servers",
     "# Codex settings\nmodel = \"o3\"  # the default\n\n[mcp_servers.other]\ncommand = \"npx\"\nargs = [\"-y\", "
     "\"other\"]\n"
     "\n# profiles below\n[profiles.fast]\nmodel = \"mini\"\n",
     false, false, false, true},
    {"disabled_with_env_and_timeouts",
     "[mcp_servers.quorla]\ncommand = \"/opt/Quorla/quorla\" # set by Quorla\n"
     "args = [\"--mcp\", \"--data-dir\", \"/home/ana/.local/share/com.velmoquint.app\"]\nenabled = false\n"
     "startup_timeout_sec = 30\ntool_timeout_sec = 120.5\n\n[mcp_servers.quorla.env]\nRUST_LOG = \"info\"\n",
     false, true, true, true},
    {"enabled_true",
     "[mcp_servers.quorla]\ncommand = \"/opt/Quorla/quorla\"\n"
     "args = [\"--mcp\", \"--data-dir\", \"/home/ana/.local/share/com.velmoquint.app\"]\nenabled = true\n",
     true, true, true, true},
    {"enabled_string",
     "[mcp_servers.quorla]\ncommand = \"/opt/Quorla/quorla\"\n"
     "args = [\"--mcp\", \"--data-dir\", \"/home/ana/.local/share/com.velmoquint.app\"]\nenabled = \"no\"\n",
     true, true, true, true},
    {"number_in_args",
     "[mcp_servers.quorla]\ncommand = \"/opt/Quorla/quorla\"\nargs = [\"--mcp\", 3, \"/home/ana\"]\n\n[x]\ny = 1\n",
     false, true, true, true},
    {"missing_args_no_final_line_feed", "[mcp_servers.quorla]\ncommand = '/old/quorla'", false, true, true, true},
    {"multi_line_args_and_comments",
     "[mcp_servers.quorla]\ncommand = \"/old\"\nargs = [\n  \"--mcp\", # first\n  \"--data-dir\",\n]\n"
     "enabled = false # off\n",
     false, true, true, true},
    {"crlf",
     "# c\r\n[mcp_servers.quorla]\r\ncommand = \"/old\"\r\nargs = []\r\nenabled = false\r\n\r\n[x]\r\ny = 1\r\n", false,
     true, true, true},
    {"crlf_new_entry", "model = \"o3\"\r\n\r\n[mcp_servers.other]\r\ncommand = \"x\"\r\n", false, false, false, true},
    {"inline_servers", "mcp_servers = { other = { command = \"npx\", args = [\"x\"] } }\nmodel = \"o3\"\n", false,
     false, false, false},
    {"dotted",
     "model = \"o3\"\nmcp_servers.quorla.command = \"/old\"\nmcp_servers.quorla.enabled = false\n"
     "mcp_servers.quorla.env.A = \"1\"\n\n[profiles.p]\nx = 1\n",
     false, true, false, true},
    {"dotted_under_servers", "[mcp_servers]\nquorla.command = \"/old\"\nquorla.args = [\"a\"]\nother.command = \"x\"\n",
     false, true, false, true},
    {"dotted_servers_only", "mcp_servers.other.command = \"x\"\nmodel = \"o3\"\n", false, false, false, true},
    {"inline_entry", "[mcp_servers]\nquorla = { command = \"/old\", enabled = false, env = { A = \"1\" } }\n", false,
     true, false, true},
    {"entry_is_a_string", "[mcp_servers]\nquorla = \"x\"\nother = 1\n", false, true, false, true},
    {"no_servers", "model = \"o3\"\n[profiles.p]\nx = 1", false, false, false, true},
    {"empty", "", false, false, false, true},
};

// Reads every case's before and after files and checks them; prints one line per failure.
const char* kCodexOracle = R"PY(
import difflib, json, os, re, sys, tomllib, tomlkit
folder = sys.argv[1]
cases = json.load(open(os.path.join(folder, "cases.json")))
EXE, DATA = "/opt/Quorla/quorla", "/home/ana/.local/share/com.velmoquint.app"
ARGS = ["--mcp", "--data-dir", DATA]
def tomlkit_edit(text):
    doc = tomlkit.parse(text)
    if "mcp_servers" not in doc:
        doc["mcp_servers"] = tomlkit.table()
    servers = doc["mcp_servers"]
    entry = servers["quorla"]
    entry["command"] = EXE
    entry["args"] = ARGS
    if entry.get("enabled") is False:
        del entry["enabled"]
    return tomlkit.dumps(doc)
ENTRY_LINE = re.compile(r'^\s*((mcp_servers\.)?quorla\.)?(command|args|enabled)\s*=|^\[mcp_servers(\.quorla)?\]$|^\s*quorla\s*=|^\s*\]?$|^\s*"--')
for case in cases:
    name = case["name"]
    before = open(os.path.join(folder, name + ".before"), newline="").read()
    after = open(os.path.join(folder, name + ".after"), newline="").read()
    try:
        old, new = tomllib.loads(before), tomllib.loads(after)
    except Exception as e:
        print(name, "does not parse:", e); continue
    entry = new["mcp_servers"]["quorla"]
    if entry.get("command") != EXE or entry.get("args") != ARGS or entry.get("enabled") is False:
        print(name, "entry wrong:", entry)
    old_entry = old.get("mcp_servers", {}).pop("quorla", None)
    new["mcp_servers"].pop("quorla")
    if "mcp_servers" not in old and not new["mcp_servers"]:
        del new["mcp_servers"]
    if old != new:
        print(name, "other keys changed:", old, new)
    if isinstance(old_entry, dict):
        kept = {k: v for k, v in old_entry.items() if k not in ("command", "args") and not (k == "enabled" and v is False)}
        rest = {k: v for k, v in entry.items() if k not in ("command", "args")}
        if kept != rest:
            print(name, "entry's other keys changed:", kept, rest)
    if case["in_place"] and tomlkit_edit(before) != after:
        print(name, "differs from tomlkit:", repr(tomlkit_edit(before)), repr(after))
    if case["lines_only"]:
        a, b = before.splitlines(), after.splitlines()
        for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, a, b).get_opcodes():
            if tag != "equal":
                for line in a[i1:i2] + b[j1:j2]:
                    if not ENTRY_LINE.search(line):
                        print(name, "diff touches", repr(line))
)PY";

// The loop only collects files; one script run at the end judges them together. The script takes
// the entry out of both parsed documents and requires the rest to be equal, forgiving an
// mcp_servers table that the edit had to create. Inside the entry, keys other than command and
// args must survive, except enabled = false, which the edit removes. Two further checks compare
// with tomlkit's output and scan a line diff, where the case asks for them.
TEST(CodexConfig, EditsOnlyTheEntryAsTheOutsideReadersSeeIt) {
    TempDir folder;
    Json cases = Json::array();
    for (const auto& c : kCodexCases) {
        SCOPED_TRACE(c.name);
        auto edit = render(AssistantClient::ChatGpt, std::string(c.before), kExe, kData);
        // An assertion here leaves the whole test, so the script never runs on a folder with some
        // of its files absent.
        ASSERT_TRUE(edit) << edit.error();
        EXPECT_EQ(edit->configured, c.configured);
        EXPECT_EQ(edit->replacing, c.replacing);
        // The script opens these files with newline="", which keeps carriage returns. With
        // Python's default translation the CRLF cases would look the same as LF ones, and a wrong
        // line end would go unnoticed.
        write_file(folder / (std::string(c.name) + ".before"), c.before);
        write_file(folder / (std::string(c.name) + ".after"), edit->text);
        // A braced list of pairs that each start with a string becomes a JSON object, which the
        // script reads as case["name"] and so on.
        cases.push_back({{"name", c.name}, {"in_place", c.in_place}, {"lines_only", c.lines_only}});
    }
    write_file(folder / "cases.json", cases.dump());
    auto verdict = run_oracle(kSystemPython, folder.path(), "check.py", kCodexOracle);
    // The two checks tell two failures apart: this one reports that the script could not be run,
    // the next shows the mismatches it printed.
    ASSERT_TRUE(verdict) << verdict.error();
    EXPECT_EQ(*verdict, "");
}

// Parsers cannot settle where a new table goes or how it is spaced, since several layouts read
// back alike. These cases therefore fix the bytes themselves.
TEST(CodexConfig, ExactTextsOfTheEditsThatAreOurOwnChoice) {
    struct Case {
        const char* before;
        std::string after;
    };
    // With dotted keys the enabled = false line goes and args follows command with the same
    // prefix. In an inline entry, command keeps its place and args is added last, after env. An
    // inline mcp_servers line is removed together with its comment, and its members return as
    // lines under a [mcp_servers] header after model. In the last case the first line ends in LF
    // and the second in CRLF; the added lines take LF.
    const Case cases[] = {
        {"", "[mcp_servers]\n\n[mcp_servers.quorla]\n" + kEntryToml},
        {"model = \"o3\"", "model = \"o3\"\n\n[mcp_servers]\n\n[mcp_servers.quorla]\n" + kEntryToml},
        {"mcp_servers.quorla.command = \"/old\"\nmcp_servers.quorla.enabled = false\n[p]\n",
         "mcp_servers.quorla.command = \"/opt/Quorla/quorla\"\nmcp_servers.quorla.args = [\"--mcp\", \"--data-dir\", "
         "\"/home/ana/.local/share/com.velmoquint.app\"]\n[p]\n"},
        {"[mcp_servers]\nquorla = { command = \"/old\", enabled = false, env = { A = \"1\" } }\n",
         "[mcp_servers]\nquorla = { command = \"/opt/Quorla/quorla\", env = { A = \"1\" }, args = [\"--mcp\", "
         "\"--data-dir\", \"/home/ana/.local/share/com.velmoquint.app\"] }\n"},
        {"[mcp_servers]\nquorla = {}\n",
         "[mcp_servers]\nquorla = { command = \"/opt/Quorla/quorla\", args = [\"--mcp\", \"--data-dir\", "
         "\"/home/ana/.local/share/com.velmoquint.app\"] }\n"},
        {"mcp_servers = { other = { command = \"npx\" } } # mine\nmodel = \"o3\"\n",
         "model = \"o3\"\n\n[mcp_servers]\nother = { command = \"npx\" }\n\n[mcp_servers.quorla]\n" + kEntryToml},
        {"[mcp_servers.other]\ncommand = \"x\"\r\n",
         "[mcp_servers.other]\ncommand = \"x\"\r\n\n[mcp_servers.quorla]\n" + kEntryToml},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        auto edit = render(AssistantClient::ChatGpt, std::string(c.before), kExe, kData);
        ASSERT_TRUE(edit) << edit.error();
        EXPECT_EQ(edit->text, c.after);
    }
    // A CRLF file gets CRLF lines.
    auto crlf = render(AssistantClient::ChatGpt, std::string("a = 1\r\n"), kExe, kData);
    ASSERT_TRUE(crlf);
    // The 24 characters are 7 for the old line with its CRLF, 2 for the blank line, 13 for the
    // header and 2 for its line end. Only this prefix is compared, which is enough to show that
    // both the blank line and the new header use CRLF.
    EXPECT_EQ(crlf->text.substr(0, 24), "a = 1\r\n\r\n[mcp_servers]\r\n");
}

TEST(CodexConfig, RefusesWhatItCannotEdit) {
    // Three kinds of refusal, each with its own message: valid TOML whose mcp_servers is a number,
    // a string or an array of tables; text that is not valid TOML, which includes a key defined
    // twice; and text that is not UTF-8. The byte 0xff cannot occur in UTF-8, and that case must
    // get the encoding message rather than the TOML one.
    const std::pair<const char*, const char*> cases[] = {
        {"mcp_servers = 3\n", "ChatGPT’s server list is not valid. No changes were made."},
        {"mcp_servers = \"x\"\n", "ChatGPT’s server list is not valid. No changes were made."},
        {"[[mcp_servers]]\nname = \"x\"\n", "ChatGPT’s server list is not valid. No changes were made."},
        {"[mcp_servers\n",
         "ChatGPT’s configuration is not valid TOML. Fix it before using automatic setup; no changes were made."},
        {"a = 1\na = 2\n",
         "ChatGPT’s configuration is not valid TOML. Fix it before using automatic setup; no changes were made."},
        {"a = \"\xff\"\n", "Assistant configuration is not UTF-8. Use manual setup; no changes were made."},
    };
    for (const auto& [before, message] : cases) {
        SCOPED_TRACE(before);
        auto edit = render(AssistantClient::ChatGpt, std::string(before), kExe, kData);
        // The message may be read only from a failed result, so this has to stop the test before
        // the next line when an edit was accepted.
        ASSERT_FALSE(edit);
        EXPECT_EQ(edit.error(), message);
    }
}

// One JSON edit to check: either after holds the full expected text, or after is empty and message
// holds the expected refusal. As above, name is also a file stem.
struct ClaudeCase {
    const char* name;
    const char* before;
    // This flag and the next are compared only for accepted texts; the loop moves on before
    // reaching them when a refusal is expected, so their values in those rows have no effect.
    bool configured;
    bool replacing;
    std::string after;  // empty: the message below
    const char* message = "";
};

// Starts without indentation and ends without a comma or line feed, so a case can put it between
// other members or last. The inner lines are indented for one fixed depth, inside mcpServers at
// the top level.
const std::string kEntryJson =
    "\"quorla\": {\n      \"command\": \"/opt/Quorla/quorla\",\n      \"args\": [\n        \"--mcp\",\n        "
    "\"--data-dir\",\n        \"/home/ana/.local/share/com.velmoquint.app\"\n      ]\n    }";
// Initialised at run time from kEntryJson. Such objects are set up in the order they are declared
// within a file, so kEntryJson must stay above this and kClaudeCases below it.
const std::string kFresh = "{\n  \"mcpServers\": {\n    " + kEntryJson + "\n  }\n}\n";

const ClaudeCase kClaudeCases[] = {
    {"empty", "", false, false, kFresh},
    {"blank", " \n\t ", false, false, kFresh},
    {"array", "[]", false, false, "", "Claude’s configuration must be a JSON object. No changes were made."},
    {"string", "\"x\"", false, false, "", "Claude’s configuration must be a JSON object. No changes were made."},
    {"null_servers", R"({"mcpServers": null})", false, false, "",
     "Claude’s server list is not valid. No changes were made."},
    {"entry_is_a_string", R"({"mcpServers": {"a": {}, "quorla": "old", "z": 1}})", false, true,
     "{\n  \"mcpServers\": {\n    \"a\": {},\n    " + kEntryJson + ",\n    \"z\": 1\n  }\n}\n"},
    {"configured_with_env",
     R"({"mcpServers": {"quorla": {"command": "/opt/Quorla/quorla", "env": {"A": "1"}, "args": ["--mcp", "--data-dir", "/home/ana/.local/share/com.velmoquint.app"]}}})",
     true, true,
     "{\n  \"mcpServers\": {\n    \"quorla\": {\n      \"command\": \"/opt/Quorla/quorla\",\n      \"env\": {\n        "
     "\"A\": \"1\"\n      },\n      \"args\": [\n        \"--mcp\",\n        \"--data-dir\",\n        "
     "\"/home/ana/.local/share/com.velmoquint.app\"\n      ]\n    }\n  }\n}\n"},
    {"moved_application",
     R"({"theme": "dark", "mcpServers": {"first": {"command": "x"}, "quorla": {"env": {}, "args": ["--mcp", "--data-dir", "/home/ana/.local/share/com.velmoquint.app"], "command": "/old/quorla"}, "last": true}, "z": [1.10, 12345678901234567890123, -0, 2E-3]})",
     false, true,
     "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n    \"first\": {\n      \"command\": \"x\"\n    },\n    "
     "\"quorla\": {\n"
     "      \"env\": {},\n      \"args\": [\n        \"--mcp\",\n        \"--data-dir\",\n        "
     "\"/home/ana/.local/share/com.velmoquint.app\"\n      ],\n      \"command\": \"/opt/Quorla/quorla\"\n    },\n    "
     "\"last\": true\n  },\n  \"z\": [\n    1.10,\n    12345678901234567890123,\n    -0,\n    2E-3\n  ]\n}\n"},
    {"no_servers_yet", R"({"b": "\u00e9\n/\"", "a": null})", false, false,
     "{\n  \"b\": \"é\\n/\\\"\",\n  \"a\": null,\n  \"mcpServers\": {\n    " + kEntryJson + "\n  }\n}\n"},
    {"trailing_comma", R"({"a": 1,})", false, false, "",
     "Claude’s configuration is not valid JSON. Fix it before using automatic setup; no changes were made."},
    {"comment", "{\"a\": 1 // note\n}", false, false, "",
     "Claude’s configuration is not valid JSON. Fix it before using automatic setup; no changes were made."},
    {"repeated_key", R"({"a": 1, "a": 2})", false, false, "",
     "Claude’s configuration is not valid JSON. Fix it before using automatic setup; no changes were made."},
};

TEST(ClaudeConfig, KeepsOrderAndNumbersAndRefusesWhatItCannotEdit) {
    TempDir folder;
    std::string names;
    for (const auto& c : kClaudeCases) {
        SCOPED_TRACE(c.name);
        auto edit = render(AssistantClient::Claude, std::string(c.before), kExe, kData);
        // An empty expected text selects the refusal branch. Its continue also keeps the name out
        // of names.txt, so Node is asked to read only files that were written.
        if (c.after.empty()) {
            ASSERT_FALSE(edit);
            EXPECT_EQ(edit.error(), c.message);
            continue;
        }
        ASSERT_TRUE(edit) << edit.error();
        EXPECT_EQ(edit->configured, c.configured);
        EXPECT_EQ(edit->replacing, c.replacing);
        // The comparison of exact text is what covers the long integer and -0. JSON.parse would
        // round the first, and the script looks only at elements 0 and 3 of z.
        EXPECT_EQ(edit->text, c.after);
        write_file(folder / (std::string(c.name) + ".json"), edit->text);
        names += std::string(c.name) + "\n";
    }
    // JSON.parse reads every result, with the entry's members and the document's in order.
    write_file(folder / "names.txt", names);
    // Node puts its own path and the script's first, so the folder is process.argv[2]. Key order
    // is checked for moved_application only, whose entry lists env, args and command in an order
    // that a rebuilt entry would not keep.
    auto verdict = run_oracle("node", folder.path(), "check.js", R"JS(
const fs = require("fs"), path = require("path");
const folder = process.argv[2];
for (const name of fs.readFileSync(path.join(folder, "names.txt"), "utf8").trim().split("\n")) {
  const doc = JSON.parse(fs.readFileSync(path.join(folder, name + ".json"), "utf8"));
  const entry = doc.mcpServers.quorla;
  if (entry.command !== "/opt/Quorla/quorla" || JSON.stringify(entry.args) !==
      JSON.stringify(["--mcp", "--data-dir", "/home/ana/.local/share/com.velmoquint.app"]))
    console.log(name, "entry", JSON.stringify(entry));
  if (name === "moved_application") {
    const order = [Object.keys(doc), Object.keys(doc.mcpServers), Object.keys(entry)].map(k => k.join(","));
    if (order.join(" ") !== "theme,mcpServers,z first,quorla,last env,args,command") console.log(name, order);
    if (doc.z[0] !== 1.1 || doc.z[3] !== 0.002) console.log(name, doc.z);
  }
}
)JS");
    ASSERT_TRUE(verdict) << verdict.error();
    EXPECT_EQ(*verdict, "");
}

// The brackets balance and the text is well-formed JSON, so depth is the only possible reason for
// the refusal. It gets the same message as a syntax error.
TEST(ClaudeConfig, NestingPastTheLimitIsRefused) {
    // One object around 200 arrays makes 201 levels.
    const std::string deep = "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}";
    auto edit = render(AssistantClient::Claude, deep, kExe, kData);
    ASSERT_FALSE(edit);
    EXPECT_EQ(edit.error(),
              "Claude’s configuration is not valid JSON. Fix it before using automatic setup; no changes were made.");
}

// Each path is checked twice: the snippets must match literal texts, and then both parsers must
// give back the same command. The second step shows that the escaping written in the literals is
// what the formats really mean.
TEST(SetupSnippets, GoldenTextsForAwkwardPathsReadBackByTomllibAndJsonParse) {
    struct Case {
        std::string exe;
        std::string json_command;  // as the JSON snippet writes it
        std::string toml_command;  // as the TOML snippet writes it
        // Equal to exe except in the last case. There the byte 0xff, which is not UTF-8, is shown
        // as the replacement character U+FFFD, whose UTF-8 form is the three bytes EF BF BD.
        std::string read_back;     // what both readers must give
    };
    const Case cases[] = {
        {"/opt/Q \"x\"/quorla", R"("/opt/Q \"x\"/quorla")", R"("/opt/Q \"x\"/quorla")", "/opt/Q \"x\"/quorla"},
        {"/opt/back\\slash/quorla", R"("/opt/back\\slash/quorla")", R"("/opt/back\\slash/quorla")",
         "/opt/back\\slash/quorla"},
        {"/opt/Çà/クォ/quorla", R"("/opt/Çà/クォ/quorla")", R"("/opt/Çà/クォ/quorla")", "/opt/Çà/クォ/quorla"},
        {"/opt/\xff/quorla", "\"/opt/\xEF\xBF\xBD/quorla\"", "\"/opt/\xEF\xBF\xBD/quorla\"",
         "/opt/\xEF\xBF\xBD/quorla"},
    };
    TempDir folder;
    std::string expected;
    // The index serves as the file name because the paths contain slashes and quotes. Both scripts
    // count in the same order, so their output lines match expected one for one.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.exe);
        const Snippets snippets = configurations(c.exe, "/data/x");
        // The JSON snippet ends without a line feed while the TOML one below ends with it.
        EXPECT_EQ(snippets.json, "{\n  \"mcpServers\": {\n    \"quorla\": {\n      \"command\": " + c.json_command +
                                     ",\n      \"args\": [\n        \"--mcp\",\n        \"--data-dir\",\n        "
                                     "\"/data/x\"\n      ]\n    }\n  }\n}");
        EXPECT_EQ(snippets.toml, "[mcp_servers]\n\n[mcp_servers.quorla]\ncommand = " + c.toml_command +
                                     "\nargs = [\"--mcp\", \"--data-dir\", \"/data/x\"]\n");
        write_file(folder / (std::to_string(i) + ".json"), snippets.json);
        write_file(folder / (std::to_string(i) + ".toml"), snippets.toml);
        expected += c.read_back + "\n";
    }
    write_file(folder / "count", std::to_string(std::size(cases)));
    // The command is written to sys.stdout.buffer as encoded bytes, so the result does not depend
    // on the encoding Python picks for its output from the locale.
    auto toml = run_oracle(kSystemPython, folder.path(), "read.py", R"PY(
import os, sys, tomllib
folder = sys.argv[1]
for i in range(int(open(os.path.join(folder, "count")).read())):
    entry = tomllib.load(open(os.path.join(folder, f"{i}.toml"), "rb"))["mcp_servers"]["quorla"]
    assert entry["args"] == ["--mcp", "--data-dir", "/data/x"]
    sys.stdout.buffer.write(entry["command"].encode() + b"\n")
)PY");
    ASSERT_TRUE(toml) << toml.error();
    EXPECT_EQ(*toml, expected);
    auto json = run_oracle("node", folder.path(), "read.js", R"JS(
const fs = require("fs"), path = require("path"), folder = process.argv[2];
const n = Number(fs.readFileSync(path.join(folder, "count"), "utf8"));
for (let i = 0; i < n; i++)
  process.stdout.write(JSON.parse(fs.readFileSync(path.join(folder, i + ".json"), "utf8")).mcpServers.quorla.command + "\n");
)JS");
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(*json, expected);

    // Claude's file cannot name a program whose path is not UTF-8; its snippet still shows it.
    auto claude = render(AssistantClient::Claude, std::nullopt, "/opt/\xff/quorla", "/data/x");
    ASSERT_FALSE(claude);
    EXPECT_EQ(claude.error(), "Could not prepare Claude setup");
}

// A stand-in for the Claude tool's two commands as the set-up's line uses them, keeping the one
// user entry in a file beside it: it removes only an entry it has and adds only a name it lacks,
// as the real tool does (test-assistant-clis runs the real one).
constexpr const char* kClaudeStandIn = R"SH(#!/bin/sh
entry="$(dirname "$0")/entry.json"
if [ "$*" = "mcp remove --scope user quorla" ]; then
  [ -e "$entry" ] || { echo "No user-scoped MCP server found with name: quorla" >&2; exit 1; }
  rm "$entry"; echo "Removed MCP server quorla from user config"; exit 0
fi
if [ $# -eq 6 ] && [ "$1 $2 $3 $4 $5" = "mcp add-json --scope user quorla" ]; then
  [ -e "$entry" ] && { echo "MCP server quorla already exists in user config" >&2; exit 1; }
  printf '%s' "$6" > "$entry"; echo "Added stdio MCP server quorla to user config"; exit 0
fi
echo "unexpected arguments: $*" >&2; exit 2
)SH";

// The command the Claude set-up shows, run by the shell as the user would paste it: the first
// time, and again after the program moved (an entry is there), it succeeds and leaves the tool
// the newest entry intact, whatever the paths hold.
TEST(ClaudeCliCommand, ReplacesAnyEarlierEntryAndHandsTheToolTheEntryIntact) {
    // The two commands are joined by a semicolon and not by &&, because the removal fails when
    // there is no entry yet and the addition must still run. Its complaint goes to /dev/null so
    // the user does not see an error the first time.
    EXPECT_EQ(claude_cli_command(kExe, kData),
              "claude mcp remove --scope user quorla 2>/dev/null; claude mcp add-json --scope user quorla "
              "'{\"command\":\"/opt/Quorla/quorla\",\"args\":[\"--mcp\",\"--data-dir\","
              "\"/home/ana/.local/share/com.velmoquint.app\"]}'");
    TempDir folder;
    write_file(folder / "claude", kClaudeStandIn);
    std::filesystem::permissions(folder / "claude", std::filesystem::perms::owner_all);
    const std::string path = "PATH='" + folder.path().string() + "':\"$PATH\"; export PATH; ";
    // A single quote would end the shell argument early; the dollar sign, backquotes, backslash
    // and double quotes would be expanded or dropped if the argument were not fully quoted. The
    // last path contains a line feed, which a JSON string can carry only in escaped form.
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/Quorla/quorla", "/home/ana/data"},
        {"/opt/it's here/quorla", "/home/o'neil/data"},
        {"/opt/$HOME `x` \\ \"q\"/quorla", "/data/a b/'';!"},
        {"/opt/Çà/クォ/quorla", "/data/\n"},
    };
    bool first = true;
    for (const auto& [exe, data] : cases) {
        SCOPED_TRACE(exe);
        // All cases share one folder, so the entry left by one is the earlier entry that the next
        // must replace. Only the first case starts with none.
        ASSERT_EQ(std::filesystem::exists(folder / "entry.json"), !first);
        const std::string shown = claude_cli_command(exe, data);
        // The status printed is that of the last command, the addition. For the first case the
        // failed removal leaves no trace in the output, because its message went to standard
        // error.
        const std::string printed = quorla::testing::output_of(path + shown + "; echo \"status $?\"");
        EXPECT_EQ(printed, std::string(first ? "" : "Removed MCP server quorla from user config\n") +
                               "Added stdio MCP server quorla to user config\nstatus 0\n");
        std::ifstream in(folder / "entry.json");
        // With exceptions turned off, malformed text gives a discarded value instead of throwing.
        const Json entry = Json::parse(in, nullptr, false);
        // Compared with the raw path, so both layers, shell quoting and JSON escaping, must have
        // been undone exactly.
        EXPECT_EQ(entry["command"], exe);
        EXPECT_EQ(entry["args"], Json::array({"--mcp", "--data-dir", data}));
        first = false;
    }
}

// The parts are the configuration path, the program, the data folder, the word exists or missing,
// and the file's bytes. Each is preceded by its length as eight little-endian bytes. Without the
// lengths, neighbouring parts such as "ab", "c" and "a", "bc" would hash alike.
TEST(SetupRevision, IsHashlibOverTheFiveLengthPrefixedParts) {
    TempDir folder;
    // Seven bytes, the last not valid UTF-8: the contents must be hashed as they are, while a path
    // is converted first.
    const std::string bytes = "a = 1\n\xff";
    const std::string with_file = fingerprint(bytes, "/h/.codex/config.toml", kExe, kData);
    // No file is hashed as missing with empty contents. An empty file would carry the word exists,
    // so the two give different revisions.
    const std::string without = fingerprint(std::nullopt, "/h/.codex/config.toml", kExe, kData);
    // The 0xff in the path is hashed as the three bytes of U+FFFD, as the third line of the script
    // does.
    const std::string lossy = fingerprint(std::nullopt, "/h/\xff/config.toml", kExe, kData);
    write_file(folder / "bytes", bytes);
    auto expected = run_oracle(kSystemPython, folder.path(), "hash.py", R"PY(
import hashlib, os, struct, sys
def revision(*parts):
    h = hashlib.sha256()
    for p in parts:
        h.update(struct.pack("<Q", len(p)) + p)
    return h.hexdigest()
data = open(os.path.join(sys.argv[1], "bytes"), "rb").read()
exe, folder = b"/opt/Quorla/quorla", b"/home/ana/.local/share/com.velmoquint.app"
print(revision(b"/h/.codex/config.toml", exe, folder, b"exists", data))
print(revision(b"/h/.codex/config.toml", exe, folder, b"missing", b""))
print(revision("/h/\ufffd/config.toml".encode(), exe, folder, b"missing", b""))
)PY");
    ASSERT_TRUE(expected) << expected.error();
    EXPECT_EQ(*expected, with_file + "\n" + without + "\n" + lossy + "\n");
    // The program's path is part of the hash, so a revision taken before the program moved no
    // longer fits, even though the file is unchanged.
    EXPECT_NE(fingerprint(bytes, "/h/.codex/config.toml", "/moved/quorla", kData), with_file);
}

// The two variables are treated differently. A relative codex_home is used as it stands, but a
// relative xdg_config_home is ignored in favour of .config under the home folder, as the XDG rules
// for base directories require. An empty codex_home counts as not set.
TEST(SetupPaths, EachClientsFileOnLinux) {
    const std::filesystem::path home = "/home/ana";
    EXPECT_EQ(config_path(home, {}, AssistantClient::ChatGpt), "/home/ana/.codex/config.toml");
    EXPECT_EQ(config_path(home, {.codex_home = "/nowhere/codex"}, AssistantClient::ChatGpt),
              "/nowhere/codex/config.toml");
    EXPECT_EQ(config_path(home, {.codex_home = "rel"}, AssistantClient::ChatGpt), "rel/config.toml");
    EXPECT_EQ(config_path(home, {.codex_home = ""}, AssistantClient::ChatGpt), "/home/ana/.codex/config.toml");
    EXPECT_EQ(config_path(home, {}, AssistantClient::Claude), "/home/ana/.config/Claude/claude_desktop_config.json");
    EXPECT_EQ(config_path(home, {.xdg_config_home = "/x/cfg"}, AssistantClient::Claude),
              "/x/cfg/Claude/claude_desktop_config.json");
    EXPECT_EQ(config_path(home, {.xdg_config_home = "relative"}, AssistantClient::Claude),
              "/home/ana/.config/Claude/claude_desktop_config.json");
    // The order matters: these are the arguments both writers put into the entry, and the tests
    // compare them as an ordered list.
    EXPECT_EQ(args("/data/x"), (std::vector<std::string>{"--mcp", "--data-dir", "/data/x"}));
}

}  // namespace
}  // namespace quorla::assistant_setup
