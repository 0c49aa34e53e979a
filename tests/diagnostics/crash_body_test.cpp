// The crash-report body reader keeps only what the intake reads: it must refuse exactly what the
// core JSON reader refuses, and answer every question of the intake as the whole tree would.
#include "diagnostics/crash_body.h"

#include <gtest/gtest.h>

#include "diagnostics/crash_files.h"

namespace quorla::diagnostics {
namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(CrashBody, RefusesWhatTheCoreReaderRefuses) {
    const std::string cases[] = {
        R"({"pid":4321})",
        " {\"pid\":4321}\r\n\t ",
        "\xEF\xBB\xBF{\"pid\":1}",
        R"({"pid":18446744073709551616,"a":-0,"b":1.5e300,"c":"\u00e9\ud83d\ude00"})",
        "{\"x\":" + nested(127) + "}",
        "{\"x\":" + nested(128) + "}",
        std::string("{\"a\":\"x\0y\"}", 11),
        std::string("{}\0", 3),
        R"({} {})",
        R"({"pid":1e400})",
        R"({"pid":-1e400})",
        R"({"pid":01})",
        "{\"s\":\"\xC3\"}",
        "{\"s\":\"\xED\xA0\x80\"}",
        R"({"s":"\udc00"})",
        R"({"s":"\ud800"})",
        "{\"s\":\"a\tb\"}",
        R"({"s":"\x"})",
        R"({"a":1,})",
        R"({"a" 1})",
        "",
        "  ",
        "[1,2",
        "nul",
    };
    for (const auto& text : cases) {
        EXPECT_EQ(crash_files::read_body(text).has_value(), parse_json(text).has_value()) << text;
    }
}

// Everything the intake reads of a body, written out.
std::string answers(const Json& header, const Json& body) {
    auto at = [](const Json& object, const char* key) -> std::string {
        if (!object.is_object() || !object.contains(key)) return "absent";
        const Json& value = object[key];
        if (value.is_structured()) return "container";
        // The intake tells unsigned integers from the other numbers.
        const std::string kind = value.is_number_unsigned()  ? "unsigned"
                                 : value.is_number_integer() ? "signed"
                                                             : value.type_name();
        return kind + ":" + to_compact_json(value);
    };
    std::string out;
    for (const char* key : {"isNonFatal", "isSimulated", "captureTime", "procLaunch", "pid", "faultingThread"})
        out += std::string(key) + "=" + at(body, key) + " ";
    out += "bundle=" + (body.contains("bundleInfo") ? at(body["bundleInfo"], "CFBundleIdentifier") : "absent") + " ";
    if (body.contains("exception"))
        out += "type=" + at(body["exception"], "type") + " signal=" + at(body["exception"], "signal") + " ";
    const auto frames = crash_files::frames(header, body, "com.velmoquint");
    if (frames) {
        out += "frames=" + frames->image;
        for (auto offset : frames->offsets) out += "," + std::to_string(offset);
    }
    return out;
}

TEST(CrashBody, AnswersAsTheWholeTree) {
    const Json header = {{"slice_uuid", "1b4e28ba-2fa1-11d2-883f-0016d3cca427"}};
    const std::string ours = R"({"CFBundleIdentifier":"com.velmoquint","uuid":"1b4e28ba-2fa1-11d2-883f-0016d3cca427"})";
    const std::string libc =
        R"({"CFBundleIdentifier":"org.system.libc","uuid":"1b4e28ba-2fa1-11d2-883f-0016d3cca427"})";
    auto frame = [](int image, long long offset) {
        return R"({"imageIndex":)" + std::to_string(image) + R"(,"imageOffset":)" + std::to_string(offset) + "}";
    };
    std::string many;  // 512 frames of a system library, then ours
    for (int i = 0; i < 512; ++i) many += frame(1, i) + ",";
    many += frame(0, 7000);
    const std::string cases[] = {
        // A plain report, with members the intake never reads around what it does.
        R"({"isNonFatal":false,"bundleInfo":{"CFBundleIdentifier":"com.velmoquint","x":[1]},"captureTime":"t1",)"
        R"("procLaunch":"t0","pid":4321,"exception":{"type":"EXC_BAD_ACCESS","signal":"SIGSEGV","codes":[1,2]},)"
        R"("other":{"threads":[{"frames":[]}]},"faultingThread":0,"threads":[{"id":1,"frames":[)" +
            frame(1, 10) + "," + frame(0, 20) + "," + frame(0, 20) + "," + frame(0, 30) + "]}],\"usedImages\":[" +
            ours + "," + libc + "]}",
        // A repeated key keeps its last value, containers included.
        R"({"pid":1,"pid":4321,"isNonFatal":true,"isNonFatal":"no","faultingThread":0,"faultingThread":1,)"
        R"("threads":[{"frames":[)" +
            frame(0, 1) + R"(]}],"threads":[{},{"frames":[)" + frame(0, 5) + "," + frame(0, 6) + R"(],"frames":[)" +
            frame(0, 9) + "]}],\"usedImages\":[" + ours + "]}",
        // Only the first 512 frames are looked at.
        R"({"faultingThread":0,"threads":[{"frames":[)" + many + "]}],\"usedImages\":[" + ours + "," + libc + "]}",
        R"({"faultingThread":0,"threads":[{"frames":[)" + many.substr(many.find("},") + 2) + "]}],\"usedImages\":[" +
            ours + "," + libc + "]}",
        // Shapes other than expected: arrays for objects and the reverse, elements of any kind.
        R"({"bundleInfo":["com.velmoquint"],"exception":"SIGSEGV","pid":[4321],"captureTime":{"t":1},)"
        R"("faultingThread":2,"threads":[[{"frames":[]}],7,{"frames":{"0":)" +
            frame(0, 1) + R"(}}],"usedImages":{}})",
        R"({"faultingThread":1,"threads":[null,{"frames":[[0,1],)" + frame(2, 3) + "," + frame(0, 4) +
            R"(,{"imageIndex":0,"imageOffset":-4},{"imageIndex":0,"imageOffset":4.0}]}],"usedImages":[)" + ours +
            R"(,[],{"CFBundleIdentifier":"com.velmoquint","uuid":{"a":1}}]})",
        R"({"pid":-0,"faultingThread":-0,"isSimulated":"true"})",
        R"([{"pid":4321}])",
        R"("text")",
    };
    for (const auto& text : cases) {
        const auto pruned = crash_files::read_body(text);
        const auto full = parse_json(text);
        ASSERT_TRUE(pruned && full) << text;
        EXPECT_EQ(answers(header, *pruned), answers(header, *full)) << text;
    }
    // The first case as the intake sees it, so that agreeing on nothing cannot pass.
    EXPECT_EQ(answers(header, *crash_files::read_body(cases[0])),
              "isNonFatal=boolean:false isSimulated=absent captureTime=string:\"t1\" procLaunch=string:\"t0\" "
              "pid=unsigned:4321 faultingThread=unsigned:0 bundle=string:\"com.velmoquint\" "
              "type=string:\"EXC_BAD_ACCESS\" signal=string:\"SIGSEGV\" "
              "frames=1b4e28ba-2fa1-11d2-883f-0016d3cca427,20,30");
}

}  // namespace
}  // namespace quorla::diagnostics
