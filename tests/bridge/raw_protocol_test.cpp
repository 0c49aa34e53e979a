// The real `quorla --mcp` over pipes: exact reply lines for exact request lines, and how the
// process ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>

#include <fmt/core.h>

#include "bridge/bridge_store.h"
#include "bridge/golden.h"
#include "data/sqlite.h"
#include "support/piped_process.h"
#include "support/temp_dir.h"

namespace quorla::bridge {
namespace {

using namespace std::chrono_literals;
using quorla::testing::PipedProcess;

// The id is null because a line that cannot be parsed gives no id to echo.
constexpr const char* kInvalidJson = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Invalid JSON"}})";

// The id is pasted in as JSON text, so a string id must bring its own quotes and a number keeps
// its digits. The message is not escaped and must hold no quotes or backslashes. Doubled braces
// are fmt's way to write one brace.
std::string error_line(const std::string& id, int code, const std::string& message) {
    return fmt::format(R"({{"jsonrpc":"2.0","id":{},"error":{{"code":{},"message":"{}"}}}})", id, code, message);
}

// The result is JSON text as well, so a whole golden file can be put in as it stands.
std::string result_line(const std::string& id, const std::string& result) {
    return fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{}}})", id, result);
}

// Empty params leave the member out altogether: request("3", "tools/list") gives
// {"jsonrpc":"2.0","id":3,"method":"tools/list"}. An id is written in each case, so the tests
// spell out notifications by hand.
std::string request(const std::string& id, const std::string& method, const std::string& params = "") {
    return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"{}"{}}})", id, method,
                       params.empty() ? "" : ",\"params\":" + params);
}

// Starts the real executable on a data folder of its own. The expected replies rest on what SetUp
// stores: list_meetings must show m1, and propose_outcome must be refused as disabled.
class RawProtocol : public ::testing::Test {
protected:
    // The store handle is local, so it is gone before a test starts the bridge on the same folder.
    void SetUp() override {
        auto store = quorla::testing::open_store(dir.path());
        quorla::testing::add_meeting(*store, "m1", "2026-03-02T09:00:00+00:00", true);
        quorla::testing::set_bridge(*store, true, false);
    }

    std::vector<std::string> argv() const { return {QUORLA_BINARY, "--mcp", "--data-dir", dir.path().string()}; }

    // Gives the process 20 seconds. Without a result the failure is recorded and status -999
    // returned, so the caller's own comparisons fail instead of reading a missing value. An ASSERT
    // cannot stand here, since it needs a function that returns void.
    PipedProcess::Finished run(std::string input, PipedProcess::Options options = {}) {
        auto finished = PipedProcess::run(argv(), std::move(input), std::move(options), 20s);
        EXPECT_TRUE(finished) << finished.error();
        return finished ? *finished : PipedProcess::Finished{-999, "", ""};
    }

    // GoogleTest builds a new fixture object for each test, so no test sees another's database.
    quorla::testing::TempDir dir;
};

// One process gets the whole table, so the order of the lines is part of the test: each reply
// depends on the session state left by the lines before it. A line moved to another group may need
// another reply.
TEST_F(RawProtocol, AnswersEachLineExactly) {
    const std::string initialize = result_line("1", quorla::testing::golden("initialize_result.json"));
    const std::string tools = result_line("2", quorla::testing::golden("tools_list.json"));
    const std::string not_ready = "Initialize the MCP session first";
    struct Line {
        // Held without its line feed, which the loop below adds; the empty string of the first
        // entry is therefore an empty line.
        std::string request;
        std::string reply;  // empty: no reply
    };
    // Balanced arrays nested 60,000 deep. At 120,000 bytes the id stays far below the limit of
    // 1,048,576 bytes for a line, so the refusal comes from the nesting and not from the length.
    const std::string deep_id = std::string(60'000, '[') + std::string(60'000, ']');
    const std::vector<Line> lines = {
        // Lines that are not one JSON value; the process keeps serving.
        {"", kInvalidJson},
        {"   \r", kInvalidJson},
        {"{} {}", kInvalidJson},
        {R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})", kInvalidJson},
        {"{\"jsonrpc\":\"2.0\",\"id\":\"\xff\",\"method\":\"ping\"}", kInvalidJson},
        {R"({"jsonrpc":"2.0","id":"\ud800","method":"ping"})", kInvalidJson},
        {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping"})", kInvalidJson},
        {R"({"jsonrpc":"2.0","id":)" + deep_id + R"(,"method":"ping"})", kInvalidJson},
        {"{\"jsonrpc\":", kInvalidJson},
        // Requests that are not JSON-RPC 2.0.
        {"[]", error_line("null", -32600, "Invalid JSON-RPC request")},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", error_line("null", -32600, "Invalid JSON-RPC request")},
        {R"({"jsonrpc":"1.0","method":"ping"})", error_line("null", -32600, "Invalid JSON-RPC request")},
        {R"({"jsonrpc":"1.0","id":4,"method":"ping"})", error_line("4", -32600, "Invalid JSON-RPC request")},
        {R"({"id":5,"method":"ping"})", error_line("5", -32600, "Invalid JSON-RPC request")},
        {R"({"jsonrpc":"2.0","id":6})", error_line("6", -32600, "Invalid JSON-RPC request")},
        {R"({"jsonrpc":"2.0","id":7,"method":7})", error_line("7", -32600, "Invalid JSON-RPC request")},
        // Fresh: ping in any state, ids echoed as sent, notifications never answered.
        {request("null", "ping"), result_line("null", "{}")},
        {request(R"("abc")", "ping"), result_line(R"("abc")", "{}")},
        {request(R"({"k":[1,true,null]})", "ping"), result_line(R"({"k":[1,true,null]})", "{}")},
        {request("-3", "ping"), result_line("-3", "{}")},
        {request("2.5", "ping"), result_line("2.5", "{}")},
        // Numbers come back with the digits they were sent with, past 64 bits too.
        {request("12345678901234567890123", "ping"), result_line("12345678901234567890123", "{}")},
        {request("-12345678901234567890123", "ping"), result_line("-12345678901234567890123", "{}")},
        {request("18446744073709551615", "ping"), result_line("18446744073709551615", "{}")},
        {request("1.50", "ping"), result_line("1.50", "{}")},
        {request("1E+2", "ping"), result_line("1E+2", "{}")},
        {request(R"([0.10,{"n":98765432109876543210987,"s":"1e3"},7])", "ping"),
         result_line(R"([0.10,{"n":98765432109876543210987,"s":"1e3"},7])", "{}")},
        {request("12345678901234567890123", "tools/list"), error_line("12345678901234567890123", -32002, not_ready)},
        {R"({"jsonrpc":"2.0","method":"no/such/notification"})", ""},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
        {request("3", "tools/list"), error_line("3", -32002, not_ready)},
        {R"({"jsonrpc":"2.0","method":"initialize"})", ""},
        {request("3", "tools/call", R"({"name":"list_meetings"})"), error_line("3", -32002, not_ready)},
        {request("3", "unknown/method"), error_line("3", -32002, not_ready)},
        // Initialized, not ready.
        {request("1", "initialize", R"({"protocolVersion":"1999-01-01"})"), initialize},
        {request("8", "initialize"), error_line("8", -32600, "Already initialized")},
        {request("9", "tools/list"), error_line("9", -32002, not_ready)},
        {request("9", "notifications/initialized"), error_line("9", -32002, not_ready)},
        {request("10", "ping"), result_line("10", "{}")},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
        // Ready.
        {request("2", "tools/list"), tools},
        {request("11", "initialize"), error_line("11", -32600, "Already initialized")},
        {request("12", "notifications/initialized"), error_line("12", -32601, "Method not found")},
        {request("13", "resources/list"), error_line("13", -32601, "Method not found")},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
        {request("14", "tools/call"), error_line("14", -32602, "Unknown tool")},
        {request("15", "tools/call", R"({"name":"List_meetings"})"), error_line("15", -32602, "Unknown tool")},
        {request("16", "tools/call", R"({"name":5})"), error_line("16", -32602, "Unknown tool")},
        {request("17", "tools/call", R"({"name":"list_meetings","arguments":null})"),
         result_line("17",
                     R"({"content":[{"type":"text","text":"Tool arguments must be an object."}],"isError":true})")},
        {request("18", "tools/call", R"({"name":"list_meetings"})"),
         result_line("18",
                     R"({"content":[{"type":"text","text":"{\"meetings\":[{\"id\":\"m1\",\"title\":\"Weekly sync\",)"
                     R"(\"started_at\":\"2026-03-02T09:00:00+00:00\",\"ended_at\":\"2026-03-02T09:00:00+00:00\",)"
                     R"(\"status\":\"ready\"}],\"limit\":100}"}],"structuredContent":{"meetings":[{"id":"m1",)"
                     R"("title":"Weekly sync","started_at":"2026-03-02T09:00:00+00:00",)"
                     R"("ended_at":"2026-03-02T09:00:00+00:00","status":"ready"}],"limit":100},"isError":false})")},
        {request("19", "tools/call", R"({"name":"propose_outcome","arguments":{}})"),
         result_line("19", R"({"content":[{"type":"text","text":"Draft proposals are disabled. Allow them in )"
                           R"(Quorla's Connections screen."}],"isError":true})")},
        {request("20", "ping"), result_line("20", "{}")},
    };
    // Both texts are built from the same table, so request and expected reply cannot drift apart.
    std::string input, want;
    for (const auto& line : lines) {
        input += line.request + "\n";
        // A notification adds to the input only. Reply numbers in a failure therefore count
        // answered lines, not table entries, and an unwanted answer to a notification shows as a
        // mismatch from that place on.
        if (!line.reply.empty()) want += line.reply + "\n";
    }
    // The input ends after the last line, and that alone must end the process with status 0.
    auto finished = run(input);
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.err, "");
    // Compare line by line so that a failure names the line.
    std::vector<std::string> got_lines, want_lines;
    // The pairs hold pointers, so the same loop splits both texts and fills the two vectors
    // declared above.
    for (auto pair : {std::pair{&finished.out, &got_lines}, std::pair{&want, &want_lines}}) {
        std::string_view rest = *pair.first;
        while (!rest.empty()) {
            // A last piece without a line feed still counts as a line: "a\nb" gives "a" and "b".
            // In that case find returns npos, substr takes all that is left and the whole rest is
            // removed, which ends the loop.
            auto feed = rest.find('\n');
            pair.second->emplace_back(rest.substr(0, feed));
            rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
        }
    }
    for (std::size_t i = 0; i < std::max(got_lines.size(), want_lines.size()); ++i)
        EXPECT_EQ(i < got_lines.size() ? got_lines[i] : "<none>", i < want_lines.size() ? want_lines[i] : "<none>")
            << "reply " << i;
    // The split gives the same lines for "a" and "a\n", so the last line feed needs a check of its
    // own.
    EXPECT_TRUE(!finished.out.empty() && finished.out.back() == '\n');
}

// Each case runs in a new process, because several of them end it with status 1.
TEST_F(RawProtocol, FramesLinesAndEndsAsTold) {
    const std::string ping = request("1", "ping");
    // The ping is 40 bytes long, so padded(1'048'576) adds 1,048,535 spaces and the line feed.
    // Spaces after a JSON value are allowed, so only the length can matter. The total must be at
    // least 41, or the unsigned subtraction wraps.
    auto padded = [&](std::size_t total) {  // a ping line of `total` bytes, line feed included
        return ping + std::string(total - ping.size() - 1, ' ') + "\n";
    };
    const std::string pong = result_line("1", "{}") + "\n";
    struct Case {
        const char* name;
        std::string input;
        std::string out;
        int status;
        std::string err;
        // Also chooses how standard error is checked: when true, err is not compared.
        bool close_output = false;
    };
    // The two sizes stand on either side of the limit, which counts the line feed. In the second
    // case the first ping is still answered, while the ping after the over-long line is not: one
    // pong in all, then status 1.
    const Case cases[] = {
        {"a line of 1,048,576 bytes is served", padded(1'048'576) + ping + "\n", pong + pong, 0, ""},
        {"a line of 1,048,577 bytes ends the process", ping + "\n" + padded(1'048'577) + ping + "\n", pong, 1,
         "MCP request exceeds 1 MB\n"},
        {"an over-long line without a line feed", std::string(2'000'000, ' '), "", 1, "MCP request exceeds 1 MB\n"},
        {"a last line without a line feed is answered", ping + "\n" + ping, pong + pong, 0, ""},
        {"two requests in one write", ping + "\n" + request("2", "ping") + "\n", pong + result_line("2", "{}") + "\n",
         0, ""},
        {"no input", "", "", 0, ""},
        {"a closed standard output", ping + "\n", "", 1, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto finished = run(c.input, {.close_output = c.close_output});
        EXPECT_EQ(finished.status, c.status);
        EXPECT_EQ(finished.out, c.out);
        // Only the system's text for the failed write is looked for, not the wording around it.
        if (c.close_output) EXPECT_NE(finished.err.find("Broken pipe"), std::string::npos) << finished.err;
        else EXPECT_EQ(finished.err, c.err);
    }
}

// The end of the input ends the bridge with its audit records in the database file itself:
// the file copied alone holds them, and no journal is left beside it.
TEST_F(RawProtocol, EndOfInputLeavesEverythingInTheDatabaseFile) {
    // Both handshake lines are needed: without them the tool call would be refused with -32002 and
    // would not reach the tool.
    const std::string input = request("1", "initialize", R"({"protocolVersion":"1999-01-01"})") + "\n" +
                              R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n" +
                              request("2", "tools/call", R"({"name":"list_meetings"})") + "\n";
    auto finished = run(input);
    EXPECT_EQ(finished.status, 0) << finished.err;
    // SQLite keeps its write-ahead log under the database's name with -wal added, and normally
    // removes it when the last connection closes. This is checked before the test opens any store
    // itself.
    EXPECT_FALSE(std::filesystem::exists(dir / "velmo_quint.db-wal"));
    quorla::testing::TempDir copy;
    // Only the main file is copied, and only the copy is opened. Records still waiting in a log
    // would be missing there, and opening the original could have moved them in and hidden that.
    std::filesystem::copy_file(dir / "velmo_quint.db", copy / "velmo_quint.db");
    auto store = quorla::testing::open_store(copy.path());
    auto audit = store->assistant_audit();
    ASSERT_TRUE(audit) << audit.error();
    // One record for three input lines: the two handshake messages leave none.
    ASSERT_EQ(audit->size(), 1u);
    EXPECT_EQ(audit->front().tool, "list_meetings");
}

// These cases leave the fixture's own folder alone, since it does hold a database.
TEST_F(RawProtocol, RefusesToStartWithoutAnExistingDatabase) {
    quorla::testing::TempDir empty;
    std::filesystem::create_directory(empty / "folder");
    std::filesystem::create_directory(empty / "folder" / "velmo_quint.db");
    std::filesystem::create_directory(empty / "link");
    std::filesystem::create_symlink(empty / "nowhere.db", empty / "link" / "velmo_quint.db");
    const std::string usage = "Pass --mcp --data-dir <Quorla app data folder>\n";
    const std::string missing =
        "Open Quorla first and use its Connections configuration; no meeting database exists at this location.\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // A wrong command line gets the usage text, while a well-formed one that leads to no database
    // gets the advice to open Quorla first, whether the folder is empty or does not exist.
    const Case cases[] = {
        {{"--mcp"}, usage},
        {{"--mcp", "--data-dir"}, usage},
        {{"--data-dir", "--mcp"}, missing},  // "--mcp" is taken as the folder
        {{"--mcp", "--data-dir", empty.path().string()}, missing},
        // A folder in the store's place is said as the application says it.
        {{"--mcp", "--data-dir", (empty / "folder").string()},
         "The meeting database " + (empty / "folder" / "velmo_quint.db").string() +
             " is a folder, not a file, so Quorla cannot open it. Move the folder out of the data folder and Quorla "
             "starts with a new, empty meeting store.\n"},
        {{"--mcp", "--data-dir", (empty / "absent").string()}, missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        // This local list hides the fixture's argv(), which would point at the existing database.
        std::vector<std::string> argv = {QUORLA_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto finished = PipedProcess::run(argv, "", {}, 20s);
        ASSERT_TRUE(finished) << finished.error();
        EXPECT_EQ(finished->status, 1);
        // Refusals go to standard error alone; standard output carries protocol lines.
        EXPECT_EQ(finished->out, "");
        EXPECT_EQ(finished->err, c.err);
    }
    // Nothing was created where there was no database.
    EXPECT_FALSE(std::filesystem::exists(empty / "velmo_quint.db"));
    EXPECT_FALSE(std::filesystem::exists(empty / "absent"));
}

// A store the application refuses to start on is refused by the bridge with the same sentence,
// and left as it was.
TEST(BridgeProcess, RefusesTheStoresTheApplicationRefusesWithItsSentences) {
    // The data folder lies one level below the temporary one, so it can be wiped for each case and
    // a link in it can point outside it.
    quorla::testing::TempDir temp;
    const auto data = temp / "data";
    const auto database = data / "velmo_quint.db";
    // Begins with a space because it is appended to a finished sentence.
    const std::string advice =
        " Quorla has left the file unchanged: restore it from a backup, or move it out of the folder and Quorla "
        "starts with a new, empty meeting store.";
    struct Case {
        const char* name;
        // Called with the data folder present and empty.
        std::function<bool()> make;  // false: this machine cannot make it
        std::string err;
    };
    // The first file holds 4,096 letters and so lacks the header of an SQLite database. That
    // separates it from the damaged case, which must be named with a different sentence.
    const Case cases[] = {
        {"not a database", [&] { return bool(std::ofstream(database, std::ios::binary) << std::string(4096, 'x')); },
         "The file " + database.string() + " is not a meeting database Quorla can read." + advice},
        {"damaged",
         [&] {
             // The opened store is a temporary and is gone at the end of this condition, before
             // the file is overwritten.
             if (!quorla::testing::open_store(data)) return false;
             std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
             // Leaves the first 4,096 bytes, with SQLite's header, as they were and overwrites the
             // 32,768 bytes after them. The file is still known as a database, but its content
             // cannot be read.
             file.seekp(4096);
             return bool(file << std::string(8 * 4096, '\x5a'));
         },
         "The meeting database " + database.string() + " is damaged, so Quorla cannot read it." + advice},
        {"another program's",
         [&] {
             // A sound SQLite file with a foreign table: it opens without error, so it must be
             // told apart by its content.
             auto other = data::sqlite::Database::open(database.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
             return other && other->execute("CREATE TABLE bookmarks(url TEXT)");
         },
         database.string() +
             " holds another program's database, not Quorla's meetings. Quorla has left it unchanged: move it out of "
             "this folder, then start Quorla again to begin a new meeting store."},
        {"a link to nothing",
         [&] {
             // The target is not created. Opening the link with leave to create would make a file
             // there, which the last check of the loop looks for.
             std::filesystem::create_symlink(temp / "elsewhere.db", database);
             return true;
         },
         "The meeting database " + database.string() + " is a link to " + (temp / "elsewhere.db").string() +
             ", which does not exist, so Quorla has not created a meeting store there. Restore the file the link "
             "points to, or remove the link and Quorla starts with a new, empty meeting store."},
        {"a folder", [&] { return std::filesystem::create_directory(database); },
         "The meeting database " + database.string() +
             " is a folder, not a file, so Quorla cannot open it. Move the folder out of the data folder and Quorla "
             "starts with a new, empty meeting store."},
        // Marked immutable, which binds root too.
        {"read-only",
         [&] {
             if (!quorla::testing::open_store(data)) return false;
             // Setting the flag needs a file system that knows it and the privilege to do so.
             // Otherwise chattr ends with a non-zero status and the case is skipped.
             return std::system(("chattr +i '" + database.string() + "' 2>/dev/null").c_str()) == 0;
         },
         "Quorla cannot write to its meeting database " + database.string() +
             ": the file or its folder is read-only, so nothing could be saved. Make both writable for you, then "
             "start Quorla again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins with a new folder, so nothing of the one before can change the answer.
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data);
        // A skipped case is printed but does not fail the test.
        if (!c.make()) {
            std::cout << "skipped: " << c.name << " cannot be made here\n";
            continue;
        }
        // A folder has no bytes to read and is stood for by a fixed word. A link to nothing cannot
        // be opened and reads as an empty string, before and after alike.
        auto bytes = [&] {
            if (std::filesystem::is_directory(database)) return std::string("(a folder)");
            std::ifstream file(database, std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(file)), {});
        };
        const std::string before = bytes();
        auto finished = PipedProcess::run({QUORLA_BINARY, "--mcp", "--data-dir", data.string()}, "", {}, 20s);
        (void)std::system(("chattr -i '" + database.string() + "' 2>/dev/null").c_str());
        // The immutable flag has been cleared by now. A failed ASSERT leaves the test at once, and
        // a file still flagged could not be deleted with its folder.
        ASSERT_TRUE(finished) << finished.error();
        EXPECT_EQ(finished->status, 1);
        EXPECT_EQ(finished->out, "");
        EXPECT_EQ(finished->err, c.err + "\n");
        EXPECT_EQ(bytes(), before);
        EXPECT_FALSE(std::filesystem::exists(temp / "elsewhere.db"));
    }
}

// The bridge starts for every assistant session: the executable that serves it must load none
// of the desktop's libraries (the window, the web view, the speech and speaker engines).
TEST(BridgeProcess, LoadsNoDesktopLibrary) {
    // ldd names the libraries linked at load time, including those that other libraries bring in.
    auto listed = PipedProcess::run({"/usr/bin/ldd", QUORLA_BINARY}, "", {}, 20s);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->status, 0) << listed->err;
    // Shows that ldd did list this executable's libraries; with an empty list the checks below
    // would pass without proving anything.
    EXPECT_THAT(listed->out, ::testing::HasSubstr("libsqlite3"));
    // These are beginnings of names, found anywhere in the output, so a version in the file name
    // does not matter: "libgtk" also finds libgtk-3.so.0.
    for (const char* library : {"libgtk", "libwebkit", "libjavascriptcore", "libopenblas", "libgomp", "libonnxruntime",
                                "libpulse", "libsecret", "libcurl", "libX11", "libicu"})
        EXPECT_THAT(listed->out, ::testing::Not(::testing::HasSubstr(library)));
}

}  // namespace
}  // namespace quorla::bridge
