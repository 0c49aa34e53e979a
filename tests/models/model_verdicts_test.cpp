#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ctime>
#include <functional>

#include "core/ids.h"
#include "core/json.h"
#include "models/model_files.h"
#include "models/model_verdicts.h"
#include "models/model_test_files.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace quorla::models {
namespace {

namespace fs = std::filesystem;
using data::WhisperModel;

fs::path fixture() { return fs::path(QUORLA_FIXTURE_DIR) / "ggml-fixture-tiny.bin"; }

void overwrite(const fs::path& path, std::uint64_t at, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// The file's modification time set back to what it was, as a copy that keeps times would.
void keep_mtime(const fs::path& path, const struct timespec& mtime) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ModelVerdicts : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(models_dir());
        const std::string body = test::read_file(fixture());
        ASSERT_EQ(body.size(), speech_model(WhisperModel::Tiny).size);
        m_digest = sha256_hex(body);
    }
    fs::path models_dir() const { return m_dir / "models"; }
    fs::path tiny() const { return models_dir() / "ggml-tiny.bin"; }
    void place_fixture() const { fs::copy_file(fixture(), tiny(), fs::copy_options::overwrite_existing); }
    ModelCheck check() const { return check_speech_model(models_dir(), WhisperModel::Tiny, m_digest, m_clock); }
    // The check's clock an hour on: what is placed now has long settled by then.
    static std::int64_t an_hour_later() { return wall_clock_ns() + 3'600'000'000'000; }

    testing::TempDir m_dir;
    std::string m_digest;
    WallClockNs m_clock = wall_clock_ns;
};

// Damage of every kind under the accepted name, each judged without the program blocking.
TEST_F(ModelVerdicts, EveryDamagedOrSpecialFileIsNamedForWhatItIs) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        ModelVerdict want;
    };
    const Case cases[] = {
        {"the published file", [](const fs::path&) {}, ModelVerdict::Ready},
        {"header damaged", [](const fs::path& file) { overwrite(file, 4, std::string(64, '\x7f')); },
         ModelVerdict::Damaged},
        {"body damaged", [](const fs::path& file) { overwrite(file, (1u << 20) + 17, "random bytes"); },
         ModelVerdict::Damaged},
        {"truncated", [](const fs::path& file) { fs::resize_file(file, 1u << 20); }, ModelVerdict::WrongSize},
        {"no ggml magic", [](const fs::path& file) { overwrite(file, 0, "GGUF"); }, ModelVerdict::NotGgml},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        place_fixture();
        c.make(tiny());
        EXPECT_EQ(check(), c.want);
        // The next case's copy may get the same inode and, within a clock tick, the same time.
        fs::remove(tiny());
        fs::remove(models_dir() / ".verified-models.json");
    }
    for (const auto& special : testing::kSpecialFiles) {
        SCOPED_TRACE(special.name);
        ASSERT_TRUE(testing::make_special_file(tiny(), special.kind));
        EXPECT_EQ(check(), special.kind == testing::SpecialFile::DanglingLink ? ModelVerdict::Missing
                                                                              : ModelVerdict::NotRegular);
        fs::remove_all(tiny());
    }
    // Something under the name that cannot be read is named so, with its cause, not taken for a
    // file of other content. A write-only system file stands for it: mode 000 does not stop root.
    fs::create_symlink("/proc/sys/vm/drop_caches", tiny());
    const ModelCheck unreadable = check();
    EXPECT_EQ(unreadable, ModelVerdict::Unreadable);
    EXPECT_EQ(unreadable.error_number, EACCES);
    fs::remove(tiny());
    EXPECT_EQ(check(), ModelVerdict::Missing);
    // A file with no digest to compare with is never taken for the published one.
    place_fixture();
    EXPECT_EQ(check_speech_model(models_dir(), WhisperModel::Tiny, ""), ModelVerdict::Damaged);
}

// The digest is read once per file: while size, times and inode stay, the remembered digest
// stands; a file changed in any of them is read again, one rewritten in place with its size and
// modification time kept included.
TEST_F(ModelVerdicts, AFileIsReadOnceAndAgainOnlyWhenItChanged) {
    place_fixture();
    // Dated an hour ago, read by a check an hour later: its digest is trusted from the first
    // reading on.
    const struct timespec placed { ::time(nullptr) - 3600, 0 };
    keep_mtime(tiny(), placed);
    m_clock = an_hour_later;
    ASSERT_EQ(check(), ModelVerdict::Ready);
    const fs::path verdicts = models_dir() / ".verified-models.json";
    const std::string remembered = test::read_file(verdicts);
    ASSERT_NE(remembered.find(m_digest), std::string::npos);
    // Another digest remembered for the same identity stands: the file is not read again.
    std::string other = remembered;
    other.replace(other.find(m_digest), 64, std::string(64, '0'));
    test::write_file(verdicts, other);
    EXPECT_EQ(check(), ModelVerdict::Damaged) << "the unchanged identity was read again";
    test::write_file(verdicts, remembered);
    ASSERT_EQ(check(), ModelVerdict::Ready);

    overwrite(tiny(), (1u << 20) + 17, "random bytes");
    keep_mtime(tiny(), placed);
    EXPECT_EQ(check(), ModelVerdict::Damaged) << "a rewrite that kept size and time was not read";
    // Changed just now, within a clock tick of a reading: every check reads it until it settles.
    m_clock = wall_clock_ns;
    place_fixture();
    EXPECT_EQ(check(), ModelVerdict::Ready);
    overwrite(tiny(), (1u << 20) + 17, "random bytes");
    EXPECT_EQ(check(), ModelVerdict::Damaged);
}

// A file dated in the future (copied from a machine whose clock runs ahead) settles like any
// other: whether it changed recently is its change time's to say, which the kernel stamps from
// the check's own clock and no program can set.
TEST_F(ModelVerdicts, AFileDatedInTheFutureIsReadOnce) {
    place_fixture();
    keep_mtime(tiny(), {::time(nullptr) + 2 * 3600, 0});
    m_clock = an_hour_later;
    ASSERT_EQ(check(), ModelVerdict::Ready);
    const fs::path verdicts = models_dir() / ".verified-models.json";
    std::string other = test::read_file(verdicts);
    other.replace(other.find(m_digest), 64, std::string(64, '0'));
    test::write_file(verdicts, other);
    EXPECT_EQ(check(), ModelVerdict::Damaged) << "the file was read again";
}

TEST_F(ModelVerdicts, ADownloadedFileIsTakenAtTheDigestItWasDownloadedWith) {
    // A sparse stand-in with the magic: its own digest is not the one remembered for it.
    test::write_file(tiny(), "lmgg");
    fs::resize_file(tiny(), speech_model(WhisperModel::Tiny).size);
    remember_digest(tiny(), m_digest);
    EXPECT_EQ(check(), ModelVerdict::Ready);
    // An unreadable remembered list is no list: the file is read again.
    test::write_file(models_dir() / ".verified-models.json", "{not json");
    EXPECT_EQ(check(), ModelVerdict::Damaged);
}

// A remembered entry of another shape vouches for nothing: the file is read again.
TEST_F(ModelVerdicts, ARememberedEntryOfAnotherShapeIsReadAgain) {
    test::write_file(tiny(), "lmgg");
    fs::resize_file(tiny(), speech_model(WhisperModel::Tiny).size);
    remember_digest(tiny(), m_digest);
    ASSERT_EQ(check(), ModelVerdict::Ready);
    const fs::path list = models_dir() / ".verified-models.json";
    const Json remembered = parse_json(test::read_file(list)).value();
    const std::string name = tiny().filename().string();
    ASSERT_TRUE(remembered.contains(name));
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
    };
    const Case cases[] = {
        {"size as text", [](Json& e) { e["size"] = std::to_string(e["size"].get<std::uint64_t>()); }},
        {"no inode", [](Json& e) { e.erase("inode"); }},
        {"a negative device", [](Json& e) { e["device"] = -1; }},
        {"modification time as null", [](Json& e) { e["mtimeNs"] = nullptr; }},
        {"written here as text", [](Json& e) { e["writtenHere"] = "true"; }},
        {"digest as a number", [](Json& e) { e["sha256"] = 7; }},
        {"a short digest", [](Json& e) { e["sha256"] = e["sha256"].get<std::string>().substr(1); }},
        {"not written here, no time taken",
         [](Json& e) {
             e["writtenHere"] = false;
             e.erase("takenNs");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json changed = remembered;
        c.change(changed[name]);
        test::write_file(list, to_compact_json(changed));
        EXPECT_EQ(check(), ModelVerdict::Damaged);
    }
}

// The remembered list's name holding a link, to a file outside the models folder or beside it:
// the link is never followed, neither read (its target's digests vouch for nothing) nor written
// (its target keeps its content), and the file is judged by its own bytes.
TEST_F(ModelVerdicts, ALinkAtTheListsNameIsNeverFollowed) {
    for (const fs::path& target : {m_dir / "elsewhere.json", models_dir() / "beside.json"}) {
        SCOPED_TRACE(target.string());
        // A sparse stand-in with the magic, vouched for by the list the link leads to.
        fs::remove(tiny());
        test::write_file(tiny(), "lmgg");
        fs::resize_file(tiny(), speech_model(WhisperModel::Tiny).size);
        fs::remove(models_dir() / ".verified-models.json");
        remember_digest(tiny(), m_digest);
        const std::string vouching = test::read_file(models_dir() / ".verified-models.json");
        test::write_file(target, vouching);
        fs::remove(models_dir() / ".verified-models.json");
        fs::create_symlink(target, models_dir() / ".verified-models.json");
        EXPECT_EQ(check(), ModelVerdict::Damaged) << "the link's target was read";
        remember_digest(tiny(), m_digest);
        EXPECT_EQ(test::read_file(target), vouching) << "the link's target was written";
        EXPECT_TRUE(fs::is_symlink(models_dir() / ".verified-models.json"));
        fs::remove(models_dir() / ".verified-models.json");
        place_fixture();
        EXPECT_EQ(check(), ModelVerdict::Ready);
        EXPECT_EQ(test::read_file(target), vouching);
    }
}

}  // namespace
}  // namespace quorla::models
