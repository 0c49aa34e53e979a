// Several processes writing one meeting store at once: three real `quorla --mcp` bridges
// proposing drafts, bridges starting up (their open runs the schema checks) and the desktop's
// own store saving notes and action items. Writers wait for each other through the busy
// timeout: no write fails with "database is locked" and every write is stored.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/core.h>

#include "bridge/bridge_store.h"
#include "core/json.h"
#include "data/sqlite.h"
#include "support/piped_process.h"
#include "support/temp_dir.h"

namespace quorla::bridge {
namespace {

using namespace std::chrono_literals;
using quorla::testing::PipedProcess;

constexpr auto kWriteFor = 3s;

// Failures seen by any writer, kept for the report at the end.
class Failures {
public:
    void add(std::string what) {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(std::move(what));
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

std::string proposal_line(int id, const std::string& key) {
    return fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"propose_outcome","arguments":)"
        R"({{"session_id":"m1","channel":"task","subject":"Proposal {}","body":"Body","idempotency_key":"{}"}}}}}})",
        id, key, key);
}

// Speaks the handshake and then proposes drafts until `until`; the number of drafts stored.
int propose_until(const std::vector<std::string>& argv, const std::string& name,
                  std::chrono::steady_clock::time_point until, Failures& failures) {
    auto started = PipedProcess::start(argv, {});
    if (!started) {
        failures.add(name + " did not start: " + started.error());
        return 0;
    }
    auto& bridge = **started;
    auto ask = [&](const std::string& line) -> std::optional<Json> {
        if (auto written = bridge.write(line + "\n"); !written) {
            failures.add(name + ": " + written.error());
            return std::nullopt;
        }
        auto reply = bridge.read_line(20s);
        if (!reply) {
            auto finished = bridge.finish(5s);
            failures.add(name + " gave no reply: " + (finished ? finished->err : finished.error()));
            return std::nullopt;
        }
        auto value = parse_json(*reply);
        if (!value) failures.add(name + " replied " + *reply);
        return value ? std::optional<Json>(std::move(*value)) : std::nullopt;
    };
    if (!ask(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})")) return 0;
    if (!bridge.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                      "\n"))
        return 0;

    int stored = 0;
    for (int n = 1; n == 1 || std::chrono::steady_clock::now() < until; ++n) {
        auto reply = ask(proposal_line(n, fmt::format("{}-{}", name, n)));
        if (!reply) return stored;
        const Json& result = (*reply)["result"];
        if (!result.is_object() || result.value("isError", true)) {
            failures.add(name + " proposal " + std::to_string(n) + ": " + reply->dump());
            continue;
        }
        ++stored;
        // An assistant between two tool calls, as the desktop below is a person typing: writers
        // that never pause would starve the others of the lock, which is not what is measured.
        std::this_thread::sleep_for(10ms);
    }
    auto finished = bridge.finish(10s);
    if (!finished || finished->status != 0)
        failures.add(name + " ended badly: " + (finished ? finished->err : finished.error()));
    return stored;
}

TEST(ConcurrentWriters, BridgesAndTheDesktopStoreAllWait) {
    testing::TempDir dir;
    auto desktop = quorla::testing::open_store(dir.path());
    quorla::testing::add_meeting(*desktop, "m1", "2026-03-02T09:00:00+00:00", true);
    data::ActionItem seeded;
    seeded.id = "a1";
    seeded.session_id = "m1";
    seeded.title = "Item 0";
    seeded.created_at = "2026-03-02T11:00:00+00:00";
    quorla::testing::add_summary(*desktop, "m1", "### Meeting Overview\n\nDone.", {seeded});
    quorla::testing::set_bridge(*desktop, true, true);

    const std::vector<std::string> argv = {QUORLA_BINARY, "--mcp", "--data-dir", dir.path().string()};
    const auto until = std::chrono::steady_clock::now() + kWriteFor;
    Failures failures;

    std::atomic<int> proposals{0};
    std::vector<std::thread> writers;
    for (int b = 0; b < 3; ++b)
        writers.emplace_back([&, b] { proposals += propose_until(argv, fmt::format("bridge{}", b), until, failures); });
    // Bridges that start while the others write: each opens the store, checks its schema and
    // proposes one draft.
    writers.emplace_back([&] {
        for (int n = 0; std::chrono::steady_clock::now() < until; ++n)
            proposals += propose_until(argv, fmt::format("starter{}", n), {}, failures);
    });

    // The desktop application's store in this process: notes and action items.
    int note_saves = 0;
    std::string last_title;
    std::int64_t revision = desktop->get_session("m1").value()->notes_revision;
    // On a machine busy with other work the writers may hold the lock for most of the span: the
    // desktop goes on past it until it has saved a few times, so the check below is of writes,
    // not of the machine's speed.
    const auto last_chance = until + 30s;
    while (std::chrono::steady_clock::now() < until ||
           (note_saves <= 6 && std::chrono::steady_clock::now() < last_chance)) {
        auto saved = desktop->save_notes("m1", fmt::format("Notes {}", note_saves + 1), revision);
        if (saved) {
            revision = saved->notes_revision;
            ++note_saves;
        } else {
            failures.add("notes: " + saved.error());
        }
        seeded.title = fmt::format("Item {}", note_saves);
        if (auto updated = desktop->update_action_item(seeded); updated) last_title = seeded.title;
        else failures.add("action item: " + updated.error());
        const std::string status = note_saves % 2 ? "in_progress" : "pending";
        if (auto bulk = desktop->bulk_update_action_item_status({"a1"}, status, std::nullopt); !bulk)
            failures.add("action item status: " + bulk.error());
        // A person typing, not a loop that never lets go of the lock.
        std::this_thread::sleep_for(2ms);
    }
    for (auto& writer : writers) writer.join();

    for (const auto& failure : failures.texts()) ADD_FAILURE() << failure;
    // Every write is there: each proposal a draft, the last notes and the last item edit.
    EXPECT_GT(proposals.load(), 6);
    EXPECT_GT(note_saves, 6);
    EXPECT_EQ(desktop->outcomes().value().size(), static_cast<std::size_t>(proposals.load()));
    const auto meeting = desktop->get_session("m1").value();
    EXPECT_EQ(meeting->notes, fmt::format("Notes {}", note_saves));
    EXPECT_EQ(meeting->notes_revision, revision);
    const auto items = desktop->get_action_items("m1", std::nullopt).value();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, last_title);
}

// A bridge started while another program holds the write lock answers at once: its open only
// reads a schema that is current, and its reads do not wait for the writer. The audit of the
// call it answered meanwhile is written once the lock is free.
TEST(ConcurrentWriters, ABridgeStartsAndReadsWhileAnotherProgramWrites) {
    testing::TempDir dir;
    {
        auto desktop = quorla::testing::open_store(dir.path());
        quorla::testing::add_meeting(*desktop, "m1", "2026-03-02T09:00:00+00:00", true, "Budget review");
        quorla::testing::set_bridge(*desktop, true, false);
    }
    auto writer = data::sqlite::Database::open((dir.path() / "velmo_quint.db").string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(writer->execute("BEGIN IMMEDIATE; UPDATE sessions SET title = 'uncommitted' WHERE id = 'm1'"));

    auto started = PipedProcess::start({QUORLA_BINARY, "--mcp", "--data-dir", dir.path().string()}, {});
    ASSERT_TRUE(started) << started.error();
    auto& bridge = **started;
    auto ask = [&](const std::string& line) -> Json {
        EXPECT_TRUE(bridge.write(line + "\n"));
        // The lock is held for as long as this waits: an answer can only come from a bridge
        // that did not wait for it.
        auto reply = bridge.read_line(20s);
        if (!reply) {
            auto finished = bridge.finish(5s);
            ADD_FAILURE() << "no reply: " << (finished ? finished->err : finished.error());
            return nullptr;
        }
        auto value = parse_json(*reply);
        EXPECT_TRUE(value) << *reply;
        return value ? *value : Json(nullptr);
    };
    const Json initialized = ask(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
    ASSERT_TRUE(initialized.is_object() && initialized.contains("result")) << initialized.dump();
    ASSERT_TRUE(bridge.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                             "\n"));
    const Json listed =
        ask(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_meetings","arguments":{}}})");
    ASSERT_TRUE(listed.is_object() && listed.contains("result")) << listed.dump();
    EXPECT_FALSE(listed["result"].value("isError", true)) << listed.dump();
    EXPECT_NE(listed["result"]["content"][0]["text"].get<std::string>().find("Budget review"), std::string::npos)
        << "the last committed title, not the writer's uncommitted one: " << listed.dump();

    ASSERT_TRUE(writer->execute("COMMIT"));
    auto finished = bridge.finish(30s);
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(finished->status, 0) << finished->err;
    auto store = quorla::testing::open_store(dir.path());
    auto audit = store->assistant_audit();
    ASSERT_TRUE(audit) << audit.error();
    ASSERT_EQ(audit->size(), 1u);
    EXPECT_EQ(audit->front().tool, "list_meetings");
    EXPECT_EQ(audit->front().result, "allowed");
}

}  // namespace
}  // namespace quorla::bridge
