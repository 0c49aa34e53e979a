// The page's answer to a command: its value, or its error's text with the kind beside it for a
// failure the interface branches on.
#include "platform/shell.h"

#include <gtest/gtest.h>

namespace quorla::platform {
namespace {

TEST(AnswerJson, CarriesTheValueOrTheTextWithItsKind) {
    struct Case {
        Result<Json> answer;
        const char* json;
    };
    const Case cases[] = {
        {Json{{"id", "m1"}}, R"({"value":{"id":"m1"}})"},
        {fail("Notes are too large"), R"({"error":"Notes are too large"})"},
        {fail(ErrorKind::StoreBusy, "busy"), R"({"error":"busy","kind":"store-busy"})"},
        {fail(ErrorKind::StoreFull, "full"), R"({"error":"full","kind":"store-full"})"},
        {fail(ErrorKind::Canceled, "stopped"), R"({"error":"stopped","kind":"canceled"})"},
        {fail("Failed to get summary: " + Error("Meeting no longer exists", ErrorKind::MeetingGone)),
         R"({"error":"Failed to get summary: Meeting no longer exists","kind":"meeting-gone"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_compact_json(answer_json(c.answer)), c.json);
}

}  // namespace
}  // namespace quorla::platform
