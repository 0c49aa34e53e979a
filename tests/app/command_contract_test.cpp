// The contract between the core and the interface: the command table (name, run mode, argument
// keys) and the events, written as JSON and compared with the reviewed file
// contract/core_interface.json. The interface's tests hold their side to the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands/register_commands.h"
#include "platform/events.h"

namespace quorla::app {
namespace {

const char* run_mode_name(RunOn run_on) {
    switch (run_on) {
        case RunOn::MainThread: return "main";
        case RunOn::Blocking: return "blocking";
        case RunOn::Dedicated: return "dedicated";
        case RunOn::Runtime: break;
    }
    return "runtime";
}

// The core's side: commands by name, each with its run mode and its argument keys in order.
Json core_contract() {
    CommandRegistry registry = build_command_registry();
    std::vector<std::string_view> names = registry.names();
    std::sort(names.begin(), names.end());
    Json commands = Json::object();
    for (std::string_view name : names) {
        const CommandSpec& spec = registry.find(name)->spec;
        Json keys = Json::array();
        for (const ArgSpec& arg : spec.args) keys.push_back(std::string(arg.key));
        commands[std::string(name)] = Json{{"run", run_mode_name(spec.run_on)}, {"args", keys}};
    }
    std::vector<std::string> event_names(events::kAll.begin(), events::kAll.end());
    std::sort(event_names.begin(), event_names.end());
    return Json{{"commands", commands}, {"events", event_names}};
}

// What one side has that the other lacks or holds differently, one line each.
std::vector<std::string> differences(const Json& core, const Json& file) {
    std::vector<std::string> found;
    const Json& ours = core["commands"];
    const Json& theirs = file.value("commands", Json::object());
    for (const auto& [name, command] : ours.items()) {
        if (!theirs.contains(name)) {
            found.push_back("command " + name + " is not in the contract");
        } else if (theirs[name] != command) {
            found.push_back("command " + name + ": core " + command.dump() + ", contract " + theirs[name].dump());
        }
    }
    for (const auto& [name, command] : theirs.items())
        if (!ours.contains(name)) found.push_back("command " + name + " is only in the contract");
    const Json empty = Json::array();
    const auto& our_events = core["events"];
    const auto& their_events = file.contains("events") ? file["events"] : empty;
    for (const Json& event : our_events)
        if (std::find(their_events.begin(), their_events.end(), event) == their_events.end())
            found.push_back("event " + event.get<std::string>() + " is not in the contract");
    for (const Json& event : their_events)
        if (std::find(our_events.begin(), our_events.end(), event) == our_events.end())
            found.push_back("event " + event.dump() + " is only in the contract");
    return found;
}

// The contract's text: one command a line, one event a line.
std::string contract_text(const Json& contract) {
    std::string text = "{\n  \"commands\": {\n";
    const Json& commands = contract["commands"];
    std::size_t left = commands.size();
    for (const auto& [name, command] : commands.items())
        text += "    " + Json(name).dump() + ": " + command.dump(-1, ' ', false) + (--left ? ",\n" : "\n");
    text += "  },\n  \"events\": [\n";
    left = contract["events"].size();
    for (const Json& event : contract["events"]) text += "    " + event.dump() + (--left ? ",\n" : "\n");
    return text + "  ]\n}\n";
}

const std::string kContractFile = std::string(QUORLA_SOURCE_DIR_PATH) + "/contract/core_interface.json";

Json committed_contract() {
    std::ifstream in(kContractFile);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str(), nullptr, false);
}

TEST(Contract, TheCoreMatchesTheCommittedContract) {
    const Json file = committed_contract();
    ASSERT_TRUE(file.is_object()) << kContractFile << " is missing or not JSON";
    const Json core = core_contract();
    const auto& names = core["events"];
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "an event is listed twice";
    const std::vector<std::string> found = differences(core, file);
    if (found.empty()) return;
    // The core's side, for review: one command a line, as the committed file is written.
    const std::filesystem::path written = std::filesystem::absolute("core_interface.json");
    std::ofstream(written) << contract_text(core);
    std::string listed;
    for (const std::string& line : found) listed += "  " + line + "\n";
    ADD_FAILURE() << "the core and " << kContractFile << " differ:\n"
                  << listed << "the core's side is in " << written.string();
}

// A change on one side only, made on a copy of the core's side, is named.
TEST(Contract, AChangeOnOneSideOnlyIsFound) {
    const Json core = core_contract();
    struct Case {
        const char* change;
        void (*apply)(Json&);
        const char* named;
    };
    const Case cases[] = {
        {"command renamed",
         [](Json& c) {
             c["commands"]["get_transcript_renamed"] = c["commands"]["get_transcript"];
             c["commands"].erase("get_transcript");
         },
         "command get_transcript is not in the contract"},
        {"argument key renamed", [](Json& c) { c["commands"]["rename_session"]["args"][1] = "title"; },
         "command rename_session: core"},
        {"argument key added", [](Json& c) { c["commands"]["get_summary"]["args"].push_back("extra"); },
         "command get_summary: core"},
        {"command added", [](Json& c) { c["commands"]["get_nothing"] = Json{{"run", "runtime"}, {"args", Json::array()}}; },
         "command get_nothing is only in the contract"},
        {"run mode changed", [](Json& c) { c["commands"]["start_recording"]["run"] = "runtime"; },
         "command start_recording: core"},
        {"event renamed",
         [](Json& c) {
             auto& list = c["events"];
             *std::find(list.begin(), list.end(), Json("recording-save-status")) = "recording-saved";
         },
         "event recording-save-status is not in the contract"},
        {"event removed",
         [](Json& c) {
             auto& list = c["events"];
             list.erase(std::find(list.begin(), list.end(), Json("meeting-ended")));
         },
         "event meeting-ended is not in the contract"},
    };
    for (const Case& test : cases) {
        Json file = core;
        test.apply(file);
        const std::vector<std::string> found = differences(core, file);
        EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                                [&](const std::string& line) { return line.starts_with(test.named); }))
            << test.change;
    }
    EXPECT_TRUE(differences(core, core).empty());
}

}  // namespace
}  // namespace quorla::app
