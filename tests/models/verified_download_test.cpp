/*
 * Tries download_verified() against a server inside the test: it streams a body into a new file,
 * reports progress on the way, and succeeds only if length and digest are the expected ones. The
 * fixture's download() sends its transfers to one path and collects the progress reports. A
 * refused transfer can leave its file behind and an existing file is an error, so a test has to
 * remove the file before it downloads again. The collected progress likewise adds up until it is
 * cleared.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>

#include "core/ids.h"
#include "models/model_test_files.h"
#include "models/verified_download.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace quorla::models {
namespace {

using namespace std::chrono_literals;
using quorla::testing::Framing;
using quorla::testing::HttpServer;
using quorla::testing::ScriptedResponse;
using test::pattern_body;

constexpr std::string_view kIncomplete = "Downloaded speech model is incomplete or invalid. Please try again.";
constexpr std::uint64_t kSize = 1'000'000;
// libcurl hands the body over in pieces of at most this size.
constexpr std::uint64_t kLargestPiece = 16 * 1024;

class VerifiedDownload : public ::testing::Test {
protected:
    VerifiedDownload() : m_body(pattern_body(kSize)), m_digest(sha256_hex(m_body)) {}

    Status download(const std::string& path, std::uint64_t size, std::string_view digest) {
        return download_verified(
            m_server.url(path), part(), size, digest,
            [this](std::uint64_t total, std::uint64_t downloaded) { m_progress.emplace_back(total, downloaded); },
            // Far longer than a busy machine may keep the server waiting; a stall holds 30 s.
            {.connect_timeout = 5s, .stall_timeout = 1s});
    }
    std::filesystem::path part() const { return m_dir / "ggml-tiny.bin.part"; }
    // Progress arrives on the downloading thread, which is the test's own.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& progress() const { return m_progress; }

    HttpServer m_server;
    quorla::testing::TempDir m_dir;
    // Has to stay declared above m_digest: members are initialised in the order of their
    // declaration, and the digest is computed from the body.
    const std::string m_body;
    const std::string m_digest;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_progress;
};

TEST_F(VerifiedDownload, StreamsThroughRedirectsIntoTheFileWithThrottledProgress) {
    m_server.on("/moved", ScriptedResponse{.status = 302, .headers = {{"Location", "/model.bin"}}});
    m_server.on("/model.bin", ScriptedResponse{.body = m_body, .piece_size = 7000});

    auto done = download("/moved", kSize, m_digest);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(test::read_file(part()), m_body);

    auto events = progress();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), std::make_pair(kSize, std::uint64_t{0}));
    EXPECT_EQ(events.back(), std::make_pair(kSize, kSize));
    // The last report is left out, as it gives the full size however few bytes came since the one
    // before.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].first, kSize);
        // A report goes out with the piece that brings the count a full step past the last report,
        // so it overshoots by less than one piece. With a step of 102,400 bytes, the distance lies
        // between 102,400 and 118,783.
        const auto step = events[i].second - events[i - 1].second;
        EXPECT_GE(step, kProgressStep);
        EXPECT_LT(step, kProgressStep + kLargestPiece);
        EXPECT_LT(events[i].second, kSize);  // the full size only once, after the digest check
    }
}

TEST_F(VerifiedDownload, RefusesWhatIsNotExactlyTheExpectedFile) {
    struct Case {
        const char* name;
        ScriptedResponse response;
        std::string digest;
        std::string want;
        bool file_created;
        // What no connection would cure is marked so; a stall may pass.
        ErrorKind kind = ErrorKind::BadDownload;
    };
    const std::string wrong_digest(64, '0');
    // file_created tells when a response is refused. A bad status or a declared length of
    // 1,000,001 or 999,999 is caught from the headers, before the file is made. Without a declared
    // length the bytes have to be counted as they come, and a digest can be compared only after
    // the last one, so those cases leave a file.
    const Case cases[] = {
        {"error status", {.status = 404, .body = "gone"}, m_digest, "Model download failed: HTTP status 404", false},
        {"declared length one byte long", {.body = m_body + "x"}, m_digest, std::string(kIncomplete), false},
        {"declared length one byte short", {.body = m_body.substr(1)}, m_digest, std::string(kIncomplete), false},
        {"undeclared overflow",
         {.body = m_body + std::string(5000, 'x'), .framing = Framing::CloseDelimited},
         m_digest,
         std::string(kIncomplete),
         true},
        {"undeclared short body",
         {.body = m_body.substr(0, kSize - 1), .framing = Framing::Chunked},
         m_digest,
         std::string(kIncomplete),
         true},
        {"wrong digest", {.body = m_body, .framing = Framing::Chunked}, wrong_digest, std::string(kIncomplete), true},
        {"no digest known", {.body = m_body}, "", std::string(kIncomplete), true},
        {"stalled body",
         {.body = m_body, .stall_after = kSize / 2},
         m_digest,
         "Model download stalled for 60 seconds",
         true,
         ErrorKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_progress.clear();
        m_server.on("/model.bin", c.response);
        auto done = download("/model.bin", kSize, c.digest);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.want);
        EXPECT_EQ(done.error().kind(), c.kind);
        EXPECT_EQ(std::filesystem::exists(part()), c.file_created);
        if (c.file_created) {
            EXPECT_LE(std::filesystem::file_size(part()), kSize);  // never past the expected size
            EXPECT_EQ(progress().front(), std::make_pair(kSize, std::uint64_t{0}));
        } else {
            EXPECT_TRUE(progress().empty());
        }
        // The report of the full size stands for a verified file, so no refused case may send it,
        // not even the wrong digest, where all 1,000,000 bytes arrived.
        for (const auto& [total, downloaded] : progress()) EXPECT_LT(downloaded, total);
        // Without this the next case would fail with "File exists" instead of its own error.
        std::filesystem::remove(part());
    }
}

TEST_F(VerifiedDownload, PassesOnTransportAndFileErrors) {
    // The body breaks off before its declared end: the client's own text.
    m_server.on("/cut", ScriptedResponse{.body = m_body.substr(0, 1000), .declared_length = kSize});
    // The declared length is the expected one, so the headers pass and the break after 1,000 bytes
    // is left for libcurl to report.
    auto cut = download("/cut", kSize, m_digest);
    ASSERT_FALSE(cut);
    EXPECT_THAT(cut.error(), ::testing::HasSubstr("transfer closed"));
    EXPECT_EQ(cut.error().kind(), ErrorKind::Other);
    std::filesystem::remove(part());

    // A leftover temporary file is never reused or overwritten.
    m_server.on("/model.bin", ScriptedResponse{.body = m_body});
    test::write_file(part(), "leftover");
    auto taken = download("/model.bin", kSize, m_digest);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "File exists");
    EXPECT_EQ(test::read_file(part()), "leftover");
    // The last check of this test expects no file at this path.
    std::filesystem::remove(part());

    std::string dead_url;
    {
        // The server lives only for this block; once it is gone nothing listens on its port, so
        // the connection fails.
        HttpServer closed;
        dead_url = closed.url("/model.bin");
    }
    auto refused = download_verified(dead_url, part(), kSize, m_digest, {});
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), ::testing::StartsWith("Model download failed: "));
    // The cause after the prefix is not pinned, only that there is one.
    EXPECT_GT(refused.error().size(), std::string_view("Model download failed: ").size());
    EXPECT_FALSE(std::filesystem::exists(part()));
}

}  // namespace
}  // namespace quorla::models
