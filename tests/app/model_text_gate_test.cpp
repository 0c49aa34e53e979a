// One answer, two roads: what a cloud provider's reply and an assistant tool's structured answer
// carry in each field comes out the same, with control characters and separators dropped and
// tabs and line breaks kept only where the field has several lines. Markup stays as text: the
// page escapes it.
#include <gtest/gtest.h>

#include <string>

#include "ai/summary.h"
#include "assistant/summary_run.h"
#include "core/json.h"

namespace quorla {
namespace {

struct Case {
    const char* name;
    std::string raw;
    std::string single_line;  // as a title, an assignee
    std::string multi_line;   // as the summary, a description
};

const Case kCases[] = {
    {"NUL, BEL, ESC", std::string("Ship\0 the\a plan\x1b[31m", 20), "Ship the plan[31m", "Ship the plan[31m"},
    {"CR LF and a lone CR", "one\r\ntwo\rthree", "one two three", "one\ntwo\nthree"},
    {"tab and line feed", "a\tb\nc", "a b c", "a\tb\nc"},
    {"DEL and C1 controls", "x\x7fy\xc2\x85z\xc2\x9b", "xyz", "xyz"},
    {"line and paragraph separators", "p\xe2\x80\xa8q\xe2\x80\xa9r", "pqr", "pqr"},
    {"vertical tab and form feed", "v\vw\fx", "vwx", "vwx"},
    {"markup and links stay text", "<b>bold</b> [x](javascript:alert(1))", "<b>bold</b> [x](javascript:alert(1))",
     "<b>bold</b> [x](javascript:alert(1))"},
    {"other text untouched", "Ana — Café ✓", "Ana — Café ✓", "Ana — Café ✓"},
};

// The answer as a provider sends it (the fields the cloud prompt asks for) and as a tool's
// answer file holds it (the fields of the assistant's schema).
Json cloud_answer(const std::string& text) {
    Json item = Json::object();
    item["title"] = "Item " + text;
    item["description"] = text;
    item["assigned_to"] = "Owner " + text;
    item["suggested_due_date"] = nullptr;
    item["priority"] = "high";
    Json answer = Json::object();
    answer["summary_markdown"] = "Summary " + text;
    answer["session_title"] = "Title " + text;
    answer["action_items"] = Json::array({item});
    return answer;
}

Json assistant_answer(const std::string& text) {
    Json answer = cloud_answer(text);
    Json out = Json::object();
    out["content"] = answer["summary_markdown"];
    out["suggested_title"] = answer["session_title"];
    out["action_items"] = answer["action_items"];
    return out;
}

TEST(ModelTextGate, BothRoutesDropTheSameCharactersFromEveryField) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto cloud = ai::summary::parse_model_text(to_compact_json(cloud_answer(c.raw)));
        ASSERT_TRUE(cloud) << cloud.error();
        auto assistant = assistant_runtime::summary_from_answer(assistant_answer(c.raw));
        ASSERT_TRUE(assistant) << assistant.error();
        EXPECT_EQ(*cloud, *assistant) << "the two roads differ";
        for (const data::SummaryResult* result : {&*cloud, &*assistant}) {
            EXPECT_EQ(result->content, "Summary " + c.multi_line);
            EXPECT_EQ(result->suggested_title, "Title " + c.single_line);
            ASSERT_EQ(result->action_items.size(), 1u);
            const auto& item = result->action_items[0];
            EXPECT_EQ(item.title, "Item " + c.single_line);
            EXPECT_EQ(item.description, c.multi_line);
            EXPECT_EQ(item.assigned_to, "Owner " + c.single_line);
        }
    }
}

TEST(ModelTextGate, ASummaryOfControlCharactersOnlyIsEmpty) {
    auto cloud = ai::summary::parse_model_text(R"({"summary_markdown":"\u0000\u001b\u0007","action_items":[]})");
    ASSERT_FALSE(cloud);
    EXPECT_EQ(cloud.error(), "The AI returned an empty summary. Your transcript has been preserved.");
}

}  // namespace
}  // namespace quorla
