// Hang diagnostics through the native entry points: which payloads and hangs are kept, what
// frames a call-stack tree gives, and the fingerprint.
#include "diagnostics/hang_intake.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "diagnostics/diagnostics_fixture.h"
#include "diagnostics/native_entry.h"
#include "diagnostics/report.h"
#include "platform/fakes/fake_hang_source.h"

namespace quorla::diagnostics {
namespace {

constexpr const char* kImage = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

// The default UUID is the app's in upper case, while the expected reports show it in lower case. A
// leaf gets no subFrames key; {} and an empty array both count as empty.
Json frame(std::uint64_t offset, Json children = Json::array(), std::string name = "quorla",
           std::string uuid = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427") {
    Json f = {{"binaryName", name}, {"binaryUUID", uuid}, {"offsetIntoBinaryTextSegment", offset}};
    if (!children.empty()) f["subFrames"] = std::move(children);
    return f;
}

Json stack(Json roots, std::optional<bool> attributed = std::nullopt) {
    Json s = {{"callStackRootFrames", std::move(roots)}};
    if (attributed) s["threadAttributed"] = *attributed;
    return s;
}

std::string tree(Json stacks) { return to_compact_json(Json{{"callStacks", std::move(stacks)}}); }

TEST(HangReport, FramesOfTheCallStackTree) {
    struct Case {
        const char* name;
        std::string json;
        std::string want;  // the report's JSON
    };
    const std::string none = R"({"signal":0,"exception":0})";
    auto with = [](const std::string& offsets) {
        return std::string(R"({"signal":0,"exception":0,"frames":{"image":")") + kImage + R"(","offsets":[)" + offsets +
               "]}}";
    };
    // Base for the two size cases: padded with spaces it stays valid JSON, so 262,144 bytes give
    // offset 7, and one byte more gives no frames because of the size alone.
    const std::string big = tree(Json::array({stack(Json::array({frame(7)}))}));
    // Frames are gathered depth first until four different offsets are found. In the first case 2
    // and 3 sit below 1, so they come before its sibling 4. A stack marked true shuts out the
    // others, unmarked ones included. Offsets end at 4,294,967,295, the largest 32-bit value.
    // Input that can't be used still gives a report, without the frames key.
    const Case cases[] = {
        {"depth first, each frame before its children",
         tree(
             Json::array({stack(Json::array({frame(1, Json::array({frame(2, Json::array({frame(3)}))})), frame(4)}))})),
         with("1,2,3,4")},
        {"five offsets give the first four",
         tree(Json::array({stack(Json::array({frame(1), frame(2), frame(3), frame(4), frame(5)}))})), with("1,2,3,4")},
        {"a repeated offset once", tree(Json::array({stack(Json::array({frame(9), frame(9), frame(8)}))})),
         with("9,8")},
        {"only the attributed stack",
         tree(Json::array({stack(Json::array({frame(1)}), false), stack(Json::array({frame(2)}), true),
                           stack(Json::array({frame(3)}))})),
         with("2")},
        {"all stacks when none is attributed",
         tree(Json::array(
             {stack(Json::array({frame(1)})), stack(Json::array({frame(2)})), stack(Json::array({frame(3)}))})),
         with("1,2,3")},
        {"under callStackTree",
         to_compact_json(Json{{"callStackTree", {{"callStacks", Json::array({stack(Json::array({frame(5)}))})}}}}),
         with("5")},
        {"offset 4,294,967,296, a non-UUID, another binary and another image do not count",
         tree(Json::array({stack(
             Json::array({frame(4'294'967'296), frame(1, {}, "quorla", "not-a-uuid"), frame(2, {}, "libc"), frame(6),
                          frame(3, {}, "quorla", "00000000-0000-0000-0000-000000000001"), frame(4'294'967'295)}))})),
         with("6,4294967295")},
        {"no frames of ours", tree(Json::array({stack(Json::array({frame(2, {}, "libc")}))})), none},
        {"invalid JSON", "{\"callStacks\":", none},
        {"empty", "", none},
        {"262,145 bytes", big + std::string(262'145 - big.size(), ' '), none},
        {"262,144 bytes", big + std::string(262'144 - big.size(), ' '), with("7")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_compact_json(native_report_json(hang_report(c.json))), c.want) << c.name;
    }
}

TEST(HangReport, FingerprintIsTheSha256OfTheCompactKey) {
    const NativeReport report{.signal = 0, .exception = 0, .frames = AppFrames{kImage, {16, 4'294'967'295}}};
    // The expected value is computed independently: begin, end, index and the report as a JSON
    // array without spaces, hashed with SHA-256. The keys must keep this order, or the digest
    // changes. Single quotes in the script let it stand inside the shell's double quotes.
    const std::string script =
        "import hashlib,json;print(hashlib.sha256(json.dumps([1797502407123,1797502467999,3,"
        "{'signal':0,'exception':0,'frames':{'image':'" +
        std::string(kImage) +
        "','offsets':[16,4294967295]}}],"
        "separators=(',',':')).encode()).hexdigest())";
    FILE* pipe = popen(("python3 -c \"" + script + "\"").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // 64 hex digits, a line feed and the closing zero fit. fgets keeps the line feed, hence the
    // one added to the result below.
    char digest[80] = {};
    ASSERT_NE(fgets(digest, sizeof digest, pipe), nullptr);
    pclose(pipe);
    EXPECT_EQ(hang_fingerprint(1'797'502'407'123, 1'797'502'467'999, 3, report) + "\n", digest);
}

class HangIntake : public DiagnosticsStore {
protected:
    // Consent is given first and the clock then moves on an hour, so short periods that start at
    // since lie in the past. The handle is published last, for the native entry points that take
    // no handle themselves.
    HangIntake() {
        handle = open();
        EXPECT_TRUE(handle->set_consent(true));
        since = clock.load();
        clock += 3'600'000;
        replace_native_diagnostics_for_tests(handle);
    }
    // The published handle is withdrawn before the members and the base class go, because its
    // callbacks read the fixture's clock.
    ~HangIntake() override { replace_native_diagnostics_for_tests(nullptr); }

    // The order of rowid is the order of arrival, so position i in the result belongs to hang i of
    // the payload.
    std::vector<std::string> fingerprints() { return rows("SELECT fingerprint FROM native_seen ORDER BY rowid"); }

    std::shared_ptr<Diagnostics> handle;
    std::int64_t since = 0;
};

TEST_F(HangIntake, PayloadsAreCutToTheirFirst32HangsAndCountedOnce) {
    // Rounding instead of truncation would give since + 1 here, and with it other fingerprints.
    const double begin = static_cast<double>(since) / 1000.0 + 0.0009;  // truncates to since
    platform::HangPayload payload{.begin_seconds = begin, .end_seconds = begin + 60, .hangs = {}};
    for (int i = 0; i < 40; ++i) payload.hangs.push_back(tree(Json::array({stack(Json::array({frame(100 + i)}))})));
    receive_payloads({payload});
    const auto first = fingerprints();
    ASSERT_EQ(first.size(), 32u);
    // The index is part of the key: hang 5 has offset 105 and index 5. Hangs 32 to 39 are past the
    // limit and leave no fingerprint.
    for (std::uint64_t i = 0; i < 32; ++i) {
        NativeReport report{
            .signal = 0, .exception = 0, .frames = AppFrames{kImage, {static_cast<std::uint32_t>(100 + i)}}};
        EXPECT_EQ(first[i], hang_fingerprint(since, since + 60'000, i, report)) << i;
    }
    EXPECT_EQ(handle->pending().value().size(), 16u);  // one batch of the 32 queued
    EXPECT_EQ(rows("SELECT count(*) FROM pending WHERE body LIKE '%\"event\":\"hang\"%'"),
              std::vector<std::string>{"32"});

    // The same payload again adds nothing; one that began 1 ms before consent is skipped whole.
    const double early = (static_cast<double>(since) - 0.5) / 1000.0;  // truncates to since - 1
    receive_payloads(
        {payload, platform::HangPayload{.begin_seconds = early, .end_seconds = early + 7200, .hangs = {"{}"}}});
    EXPECT_EQ(fingerprints(), first);
    EXPECT_FALSE(quorla_diagnostic_period_allowed(since - 1));
    EXPECT_TRUE(quorla_diagnostic_period_allowed(since));

    // Unusable JSON still gives a report, without frames.
    quorla_receive_hang(since, since + 1, 0, nullptr, 0);
    // The 32 earlier reports have frames, so the one match is the call above with a null text of
    // length 0.
    EXPECT_EQ(rows("SELECT count(*) FROM pending WHERE body NOT LIKE '%frames%'"), std::vector<std::string>{"1"});
}

TEST_F(HangIntake, TheObserverIsSubscribedOnceAndOnlyWhileAHandleIsPublished) {
    auto source = std::make_shared<platform::FakeHangSource>();
    std::filesystem::create_directories(dir.path() / "other");
    // This second store has been given no consent, and the observer is subscribed all the same:
    // the switch decides here, not the consent.
    auto with_source = Diagnostics::open(dir.path() / "other", {.hang_source = source});
    replace_native_diagnostics_for_tests(with_source);
    quorla_set_metric_observer(false);  // none subscribed: nothing happens
    EXPECT_EQ(source->subscriptions(), 0);
    quorla_set_metric_observer(true);
    quorla_set_metric_observer(true);
    EXPECT_EQ(source->subscriptions(), 1);
    EXPECT_TRUE(source->subscribed());
    quorla_set_metric_observer(false);
    EXPECT_FALSE(source->subscribed());
}

}  // namespace
}  // namespace quorla::diagnostics
