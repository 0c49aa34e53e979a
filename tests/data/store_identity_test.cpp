// A file in the store's place that is not the store: another program's database, directly or
// through a symbolic link, is refused in a sentence naming it and left byte for byte as it was.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/ids.h"
#include "support/special_files.h"
#include "store_fixture.h"

namespace quorla::data::testing {
namespace {

std::string file_digest(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return sha256_hex(bytes.str());
}

std::string refusal(const std::filesystem::path& path) {
    return path.string() +
           " holds another program's database, not Quorla's meetings. Quorla has left it unchanged: move it out of "
           "this folder, then start Quorla again to begin a new meeting store.";
}

TEST_F(StoreTest, AnotherProgramsDatabaseIsRefusedAndLeftUnchanged) {
    const auto other = dir() / "other.db";
    {
        RawDb raw(other);
        raw.exec("CREATE TABLE bookmarks(url TEXT, title TEXT); INSERT INTO bookmarks VALUES('https://a', 'A')");
    }
    const auto marked = dir() / "marked.db";
    RawDb(marked).exec("PRAGMA application_id = 1234");
    const auto link_dir = dir() / "link";
    std::filesystem::create_directory(link_dir);
    std::filesystem::create_symlink(other, link_dir / "velmo_quint.db");
    const auto junk = dir() / "junk.db";
    std::ofstream(junk, std::ios::binary) << std::string(8192, 'x');

    struct Case {
        std::filesystem::path opened;
        std::filesystem::path file;  // what must stay unchanged
        std::string error;
    };
    const Case cases[] = {
        {other, other, refusal(other)},
        {link_dir / "velmo_quint.db", other, refusal(link_dir / "velmo_quint.db")},
        {marked, marked, refusal(marked)},
        {junk, junk, "file is not a database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opened.string());
        const std::string before = file_digest(c.file);
        auto opened = Repository::open(c.opened);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.error);
        EXPECT_EQ(file_digest(c.file), before);
        EXPECT_FALSE(std::filesystem::exists(c.file.string() + "-wal"));
    }
}

// A new store carries the id in its header; a store made before the id is known by its tables,
// opens with its meetings and is not rewritten to get one, until this version upgrades it.
TEST_F(StoreTest, NewStoresCarryTheApplicationIdAndOlderOnesAreKnownByTheirTables) {
    {
        auto store = open_store();
        ASSERT_TRUE(store->insert_session(make_session("m1", "2026-01-05T10:00:00+00:00"), true));
    }
    EXPECT_EQ(raw().value("PRAGMA application_id"), "1364545362");
    raw().exec("PRAGMA application_id = 0");
    auto reopened = Repository::open(db_path());
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_TRUE((*reopened)->get_session("m1").value());
    EXPECT_EQ(raw().value("PRAGMA application_id"), "0");
    reopened->reset();

    // One this version upgrades (its schema is older) is marked as ours by the upgrade.
    raw().exec("DROP INDEX action_items_session");
    auto upgraded = Repository::open(db_path());
    ASSERT_TRUE(upgraded) << upgraded.error();
    EXPECT_TRUE((*upgraded)->get_session("m1").value());
    EXPECT_EQ(raw().value("PRAGMA application_id"), "1364545362");
}

// A pipe or a device in the store's place is refused at once: a pipe would otherwise hold the
// store's first read, and with it the program's start, for ever. (A folder and a dangling link
// are the library's own: it refuses the one and creates the other's target.)
TEST_F(StoreTest, APipeOrADeviceInTheStoresPlaceIsRefusedWithoutWaiting) {
    for (const auto& special : quorla::testing::kSpecialFiles) {
        if (special.kind == quorla::testing::SpecialFile::DanglingLink ||
            special.kind == quorla::testing::SpecialFile::Directory)
            continue;
        SCOPED_TRACE(special.name);
        const auto place = dir() / "special" / "velmo_quint.db";
        std::filesystem::create_directories(place.parent_path());
        ASSERT_TRUE(quorla::testing::make_special_file(place, special.kind));
        auto opened = Repository::open(place);
        ASSERT_FALSE(opened);
        EXPECT_NE(std::string(opened.error()).find("Not a regular file"), std::string::npos) << opened.error();
        std::filesystem::remove_all(place.parent_path());
    }
}

}  // namespace
}  // namespace quorla::data::testing
