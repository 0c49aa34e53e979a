#pragma once
// Command tests over a real meeting store with one finished meeting "m1", and calls that state
// whether they are expected to succeed.

#include <gtest/gtest.h>

#include <string>

#include "support/meeting_store_fixture.h"

namespace quorla::testing {

class StoreCommands : public MeetingStoreTest {
protected:
    StoreCommands() { add_meeting("m1"); }

    // The answer of a call expected to succeed (null when it failed, with the failure reported).
    Json ok(const std::string& name, Json args = Json::object()) {
        auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer) << name << ": " << answer.error();
        return answer ? *answer : Json();
    }
    // The failure of a call expected to fail: its text, with its kind.
    Error refused(const std::string& name, Json args = Json::object()) {
        auto answer = call(name, std::move(args));
        EXPECT_FALSE(answer) << name << " answered " << answer->dump();
        return answer ? Error() : answer.error();
    }
    // Makes every `event` ("INSERT", "UPDATE", "DELETE") on `table` fail with "injected failure",
    // as a damaged or locked database would.
    void fail_writes(const std::string& table, const std::string& event) {
        refuse_write("BEFORE " + event + " ON " + table, "injected failure");
    }
};

}  // namespace quorla::testing
