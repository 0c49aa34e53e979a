// The contract between the core and the interface: the command table (name, run mode, argument
// keys) and the events, written as JSON and compared with the reviewed file
// contract/core_interface.json. The interface's tests hold their side to the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands/register_commands.h"
#include "app/kept_edits.h"
#include "core/result.h"
#include "models/unused_model_files.h"
#include "platform/events.h"

namespace quorla::app {
namespace {

// The values of the enumerations the interface branches on, each named as the page reads it. A
// value added to an enumeration and not to its list here stops this file from compiling (each
// `listed` names every value).
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
constexpr ErrorKind kErrorKinds[] = {ErrorKind::StoreBusy,         ErrorKind::StoreFull,
                                     ErrorKind::Canceled,          ErrorKind::MeetingGone,
                                     ErrorKind::MicrophoneRefused, ErrorKind::SystemAudioRefused,
                                     ErrorKind::NoMicrophone,      ErrorKind::AlreadyStopped,
                                     ErrorKind::BadDownload,       ErrorKind::Exiting};
// Never called at run time: it exists for the compiler. The switch has no default label because a
// default would satisfy -Wswitch and hide a missing value. When a case is added here, add the
// value to kErrorKinds too, since that array is what core_contract reads. Other needs its case
// even though it is left out of the array.
[[maybe_unused]] constexpr bool listed(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Other:  // no name: the text is all there is
        case ErrorKind::StoreBusy:
        case ErrorKind::StoreFull:
        case ErrorKind::Canceled:
        case ErrorKind::MeetingGone:
        case ErrorKind::MicrophoneRefused:
        case ErrorKind::SystemAudioRefused:
        case ErrorKind::NoMicrophone:
        case ErrorKind::AlreadyStopped:
        case ErrorKind::BadDownload:
        case ErrorKind::Exiting: return true;
    }
    // Reached only by a number that matches no enumerator; it gives the function a result on that
    // path as well.
    return false;
}
// The order here is free, because names_of sorts the names before they are compared or written.
constexpr EditKind kEditKinds[] = {EditKind::Notes,   EditKind::Summary,    EditKind::Title,    EditKind::SpeakerName,
                                   EditKind::Passage, EditKind::ActionItem, EditKind::Settings, EditKind::OutcomeDraft};
// The same compile-time guard as for ErrorKind, again without a default label.
[[maybe_unused]] constexpr bool listed(EditKind kind) {
    switch (kind) {
        case EditKind::Notes:
        case EditKind::Summary:
        case EditKind::Title:
        case EditKind::SpeakerName:
        case EditKind::Passage:
        case EditKind::ActionItem:
        case EditKind::Settings:
        case EditKind::OutcomeDraft: return true;
    }
    return false;
}
constexpr models::UnusedReason kUnusedReasons[] = {models::UnusedReason::UnknownName, models::UnusedReason::WrongSize,
                                                   models::UnusedReason::NotGgml,     models::UnusedReason::Damaged,
                                                   models::UnusedReason::NotRegular,  models::UnusedReason::Unreadable};
// The same guard for the reasons; these values live in models, so a change there shows up as a
// compile error here.
[[maybe_unused]] constexpr bool listed(models::UnusedReason reason) {
    switch (reason) {
        case models::UnusedReason::UnknownName:
        case models::UnusedReason::WrongSize:
        case models::UnusedReason::NotGgml:
        case models::UnusedReason::Damaged:
        case models::UnusedReason::NotRegular:
        case models::UnusedReason::Unreadable: return true;
    }
    return false;
}
#pragma GCC diagnostic pop

// Works for the arrays above with whichever function turns their values into text. The sort makes
// the result independent of the order of declaration, so moving an enumerator does not change the
// contract text.
template <class Values, class Name>
Json names_of(const Values& values, Name name) {
    std::vector<std::string> names;
    for (auto value : values) names.emplace_back(name(value));
    std::sort(names.begin(), names.end());
    return names;
}

// Each event's payload keys, as its catalogue line names them.
Json payload_keys() {
    Json payloads = Json::object();
    for (const events::Event& event : events::kAllEvents) {
        Json keys = Json::array();
        const std::string_view list = event.payload_keys();
        // Splits the list at single spaces. For "id text": at 0 the space is at 2, so "id" is
        // taken and at becomes 3; no further space is found, end becomes 7, "text" is taken, and
        // at becomes 8, which ends the loop. An empty list never enters the loop and gives an
        // empty array.
        for (std::size_t at = 0; at < list.size();) {
            std::size_t end = list.find(' ', at);
            // The last key has no space after it, so it runs to the end of the list.
            if (end == std::string_view::npos) end = list.size();
            keys.push_back(std::string(list.substr(at, end - at)));
            // Steps over the space. After the last key this is one past the size, which is why the
            // loop tests with less-than and not with inequality.
            at = end + 1;
        }
        // Keyed by event name, so an event without keys still gets an entry, holding an empty
        // array.
        payloads[std::string(event.name())] = keys;
    }
    return payloads;
}

// These words are part of the contract text, so changing one changes the line of each command with
// that mode. Runtime leaves the switch and takes the last return; a mode without a case of its own
// would also be written as "runtime".
const char* run_mode_name(RunOn run_on) {
    switch (run_on) {
        case RunOn::MainThread: return "main";
        case RunOn::Blocking: return "blocking";
        case RunOn::Dedicated: return "dedicated";
        case RunOn::Runtime: break;
    }
    return "runtime";
}

// An argument's type as the contract names it.
const char* arg_type_name(ArgType type) {
    // As in run_mode_name, one value, here Text, leaves the switch for the final return. A new
    // argument type needs its own case, or it is written as "text" and the contract cannot tell
    // the two apart.
    switch (type) {
        case ArgType::Integer: return "integer";
        case ArgType::UInt32: return "uint32";
        case ArgType::Boolean: return "boolean";
        case ArgType::TextArray: return "text-array";
        case ArgType::TextPair: return "text-pair";
        case ArgType::Record: return "record";
        case ArgType::AssistantClient: return "assistant-client";
        case ArgType::OutcomeChannel: return "outcome-channel";
        case ArgType::Text: break;
    }
    return "text";
}

// The core's side: commands by name, each with its run mode and its arguments in order (key,
// type, and whether the call must give it).
Json core_contract() {
    // Builds the registry through build_command_registry and reads the table out of it, so the
    // contract follows the registered commands and not a second list kept by hand.
    CommandRegistry registry = build_command_registry();
    std::vector<std::string_view> names = registry.names();
    // Takes the order of registration out of the result.
    std::sort(names.begin(), names.end());
    Json commands = Json::object();
    for (std::string_view name : names) {
        // The result of find is used unchecked because the name was just taken from the same
        // registry.
        const CommandSpec& spec = registry.find(name)->spec;
        // An array and not an object keyed by name, so the order of the arguments is part of the
        // contract: swapping two of them makes the command differ.
        Json keys = Json::array();
        for (const ArgSpec& arg : spec.args)
            keys.push_back(Json{{"key", std::string(arg.key)},
                                {"type", arg_type_name(arg.type)},
                                {"required", arg.presence == Presence::Required}});
        commands[std::string(name)] = Json{{"run", run_mode_name(spec.run_on)}, {"args", keys}};
    }
    // A plain copy that keeps duplicates. Sorting puts equal names side by side, which the
    // adjacent_find in the first test relies on.
    std::vector<std::string> event_names(events::kAll.begin(), events::kAll.end());
    std::sort(event_names.begin(), event_names.end());
    Json values = Json::object();
    values["error-kinds"] = names_of(kErrorKinds, error_kind_name);
    values["kept-edit-kinds"] = names_of(kEditKinds, edit_kind_name);
    values["unused-model-reasons"] = names_of(kUnusedReasons, models::unused_reason_name);
    // differences and contract_text look these four groups up by the same words, so a group
    // renamed or added here has to be changed there too.
    return Json{{"commands", commands}, {"events", event_names}, {"payloads", payload_keys()}, {"values", values}};
}

// What a source text sends that the catalogue lacks: an event constant it does not define, or
// an event an EventSink is given by its text (`sink.emit("…"` or `sink->emit("…"`). Each a
// line, with `where` in front.
std::vector<std::string> uncatalogued_events(const std::string& source, const std::string& where) {
    // The source is searched as plain text and not parsed, so a match inside a comment or a string
    // counts as well. Each occurrence gives its own line, grouped by the three searches: constants
    // first, then Catalogue, then literal texts.
    std::vector<std::string> found;
    // The name must begin with k right after "events::", so events::Catalogue::kMeetingEnded does
    // not match here and is left to the second search. The expressions are static so that they are
    // built once and not for each source file.
    static const std::regex constant(R"(events::(k[A-Za-z0-9_]+))");
    for (auto it = std::sregex_iterator(source.begin(), source.end(), constant); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1].str();
        if (std::find(events::kAllConstants.begin(), events::kAllConstants.end(), name) == events::kAllConstants.end())
            found.push_back(where + ": events::" + name + " is not in the catalogue");
    }
    static const std::regex maker(R"(Catalogue::(k[A-Za-z0-9_]+))");
    // The catalogue's own header is where Catalogue constants belong, so it is exempt. The test
    // goes by the end of `where`, which makes that argument more than a prefix for the messages.
    if (!where.ends_with("events.h"))
        for (auto it = std::sregex_iterator(source.begin(), source.end(), maker); it != std::sregex_iterator(); ++it)
            found.push_back(where + ": events::Catalogue is used outside the catalogue");
    // A dot or an arrow must stand before emit, so a free function of that name is passed over.
    // The text may be bare or wrapped in std::string( or std::string_view(, with white space, line
    // breaks included, between the parts. The raw string needs its own delimiter because the
    // pattern itself contains a parenthesis followed by a quote.
    static const std::regex text(R"re((?:\.|->)emit\s*\(\s*(?:std::string(?:_view)?\s*\(\s*)?"([^"]*)")re");
    for (auto it = std::sregex_iterator(source.begin(), source.end(), text); it != std::sregex_iterator(); ++it)
        found.push_back(where + ": event \"" + (*it)[1].str() + "\" is emitted by its text");
    return found;
}

// What one side has that the other lacks or holds differently, one line each.
std::vector<std::string> differences(const Json& core, const Json& file) {
    // The two sides are treated differently: core comes from core_contract and has its groups,
    // while file may lack one, so its groups are looked up with a fallback. file itself must be a
    // JSON object, because value() throws on anything else.
    std::vector<std::string> found;
    const Json& ours = core["commands"];
    const Json& theirs = file.value("commands", Json::object());
    for (const auto& [name, command] : ours.items()) {
        if (!theirs.contains(name)) {
            found.push_back("command " + name + " is not in the contract");
        } else if (theirs[name] != command) {
            // The command is compared whole, so run mode, argument order, keys, types and required
            // flags all count. Both sides are printed, since the line does not say which part
            // changed.
            found.push_back("command " + name + ": core " + command.dump() + ", contract " + theirs[name].dump());
        }
    }
    // The loop above walks only the core's names; this one finds the names that the core does not
    // have.
    for (const auto& [name, command] : theirs.items())
        if (!ours.contains(name)) found.push_back("command " + name + " is only in the contract");
    // Stands in for a missing list, here and in the groups below. It is a named value because
    // references to it are kept.
    const Json empty = Json::array();
    const auto& our_events = core["events"];
    const auto& their_events = file.contains("events") ? file["events"] : empty;
    // Events are compared as a set: neither order nor repetition is reported here. The first test
    // checks the core's list for duplicates itself.
    for (const Json& event : our_events)
        if (std::find(their_events.begin(), their_events.end(), event) == their_events.end())
            found.push_back("event " + event.get<std::string>() + " is not in the contract");
    // Printed with dump and not get<std::string>, which would throw if the file held something
    // other than a string.
    for (const Json& event : their_events)
        if (std::find(our_events.begin(), our_events.end(), event) == our_events.end())
            found.push_back("event " + event.dump() + " is only in the contract");
    // Named values, the same on both sides: a payload's keys by event, the enumerations by name.
    for (const char* group : {"payloads", "values"}) {
        const Json& mine = core[group];
        const Json none = Json::object();
        const Json& filed = file.contains(group) && file[group].is_object() ? file[group] : none;
        for (const auto& [name, list] : mine.items()) {
            // A name that the file lacks is compared with the empty list, so each of its values
            // gets a line of its own.
            const Json& other = filed.contains(name) ? filed[name] : empty;
            for (const Json& value : list)
                if (std::find(other.begin(), other.end(), value) == other.end())
                    found.push_back(std::string(group) + " " + name + ": " + value.dump() + " is not in the contract");
            for (const Json& value : other)
                if (std::find(list.begin(), list.end(), value) == list.end())
                    found.push_back(std::string(group) + " " + name + ": " + value.dump() + " is only in the contract");
        }
        // A name found only in the file gets one line, whatever its list holds, as the loop above
        // never visits it.
        for (const auto& [name, list] : filed.items())
            if (!mine.contains(name)) found.push_back(std::string(group) + " " + name + " is only in the contract");
    }
    return found;
}

// The contract's text: one command a line, one event a line.
std::string contract_text(const Json& contract) {
    // Laid out by hand because dump gives either a single line or a line for each nested value;
    // one entry a line keeps a change to a command down to one changed line.
    std::string text = "{\n  \"commands\": {\n";
    const Json& commands = contract["commands"];
    // Counts the entries still to write, so that the last one gets no comma, which JSON forbids.
    // With two entries, --left gives 1 after the first and 0 after the second.
    std::size_t left = commands.size();
    for (const auto& [name, command] : commands.items())
        text += "    " + Json(name).dump() + ": " + command.dump(-1, ' ', false) + (--left ? ",\n" : "\n");
    text += "  },\n  \"events\": [\n";
    left = contract["events"].size();
    for (const Json& event : contract["events"]) text += "    " + event.dump() + (--left ? ",\n" : "\n");
    text += "  ],\n";
    // One line an event's payload keys, one line an enumeration.
    for (const char* group : {"payloads", "values"}) {
        text += "  " + Json(group).dump() + ": {\n";
        left = contract[group].size();
        for (const auto& [name, list] : contract[group].items())
            text += "    " + Json(name).dump() + ": " + list.dump() + (--left ? ",\n" : "\n");
        // Only payloads is followed by another group, so only it gets the comma; changing the
        // order of the groups means changing this test. The std::string makes it a comparison of
        // text and not of pointers.
        text += std::string("  }") + (group == std::string("payloads") ? ",\n" : "\n");
    }
    return text + "}\n";
}

// Taken from the source directory macro and not from the working directory, where the first test
// writes its own copy under the same file name.
const std::string kContractFile = std::string(QUORLA_SOURCE_DIR_PATH) + "/contract/core_interface.json";

// Parsing runs with exceptions turned off. A file that cannot be opened leaves the text empty,
// which is no valid JSON, so a missing file and a broken one both come back as a discarded value
// for which is_object() is false.
Json committed_contract() {
    std::ifstream in(kContractFile);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str(), nullptr, false);
}

TEST(Contract, TheCoreMatchesTheCommittedContract) {
    const Json file = committed_contract();
    // ASSERT and not EXPECT: the test must stop here, as differences cannot work on a value that
    // is not an object.
    ASSERT_TRUE(file.is_object()) << kContractFile << " is missing or not JSON";
    const Json core = core_contract();
    const auto& names = core["events"];
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "an event is listed twice";
    const std::vector<std::string> found = differences(core, file);
    // Leaves before anything is written, so a matching run creates no file.
    if (found.empty()) return;
    // The core's side, for review: one command a line, as the committed file is written.
    const std::filesystem::path written = std::filesystem::absolute("core_interface.json");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the message below names it. It goes to the working directory; the committed file is
    // not touched.
    std::ofstream(written) << contract_text(core);
    // Gathers the lines so that one failure shows the differences together.
    std::string listed;
    for (const std::string& line : found) listed += "  " + line + "\n";
    ADD_FAILURE() << "the core and " << kContractFile << " differ:\n"
                  << listed << "the core's side is in " << written.string();
}

// Every event the core's sources emit is a constant of the catalogue, which the contract lists.
TEST(Contract, EveryEventTheSourcesEmitIsInTheCatalogue) {
    const std::filesystem::path src = std::filesystem::path(QUORLA_SOURCE_DIR_PATH) / "src";
    std::vector<std::string> found;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
        const auto extension = entry.path().extension();
        // Directories and files with other extensions are skipped and do not count towards the
        // total checked below.
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        ++files;
        // Paths are made relative to src to keep the messages short; the file name at the end
        // stays, which the exemption for events.h depends on.
        for (std::string& line : uncatalogued_events(text.str(), std::filesystem::relative(entry.path(), src).string()))
            found.push_back(std::move(line));
    }
    // Guards against an empty pass: if hardly any files were read, found would be empty and the
    // check below would succeed without having looked at anything.
    EXPECT_GT(files, 100u) << "the sources were not found under " << src;
    std::string listed;
    for (const std::string& line : found) listed += "  " + line + "\n";
    EXPECT_TRUE(found.empty()) << "add these to QUORLA_EVENTS in platform/events.h:\n" << listed;
}

// An emitter's event outside the catalogue is named; one from it is not.
TEST(Contract, AnEmittedEventOutsideTheCatalogueIsFound) {
    // `named` holds the complete lines expected, in the order uncatalogued_events gives them; an
    // empty list means the source must pass.
    struct Case {
        const char* source;
        std::vector<std::string> named;
    };
    // The cases lean on the real catalogue: kMeetingEnded and kLiveStatus have to be in it, and
    // kMeetingPaused has to stay out of it.
    const Case cases[] = {
        {"events.emit(events::kMeetingEnded, payload);", {}},
        {"emit_with_session(context, events::kLiveStatus, id, \"message\", text);", {}},
        // A function of its own named emit is no event sink.
        {"emit(std::string_view(\"i\"));", {}},
        // Declared beside the catalogue instead of in it.
        {"events.emit(events::kMeetingPaused, payload);", {"f.cpp: events::kMeetingPaused is not in the catalogue"}},
        {"context.app.emit(\"meeting-paused\", payload);", {"f.cpp: event \"meeting-paused\" is emitted by its text"}},
        {"shell->emit(std::string_view(\"meeting-ended\"), nullptr);",
         {"f.cpp: event \"meeting-ended\" is emitted by its text"}},
        {"events.emit(events::Catalogue::kMeetingEnded, payload);",
         {"f.cpp: events::Catalogue is used outside the catalogue"}},
    };
    // Compares the whole list, so a surplus line fails as much as a missing one. The name "f.cpp"
    // does not end in events.h, so the Catalogue rule applies.
    for (const Case& c : cases) EXPECT_EQ(uncatalogued_events(c.source, "f.cpp"), c.named) << c.source;
}

// A change on one side only, made on a copy of the core's side, is named.
TEST(Contract, AChangeOnOneSideOnlyIsFound) {
    // The real contract serves as the base, so the commands, events and values named below must
    // exist in the core. Renaming one there means updating its case here.
    const Json core = core_contract();
    struct Case {
        const char* change;
        // A plain function pointer, which the lambdas convert to because they capture nothing.
        void (*apply)(Json&);
        // The beginning of an expected line, not the whole of it, so that the cases need not
        // repeat the dumped JSON that follows in lines about a changed command.
        const char* named;
    };
    const Case cases[] = {
        {"command renamed",
         [](Json& c) {
             // Copied before the old name is erased. The change gives two lines, one for each
             // name; the case checks the one for the name that went missing.
             c["commands"]["get_transcript_renamed"] = c["commands"]["get_transcript"];
             c["commands"].erase("get_transcript");
         },
         "command get_transcript is not in the contract"},
        {"argument key renamed", [](Json& c) { c["commands"]["rename_session"]["args"][1]["key"] = "title"; },
         "command rename_session: core"},
        {"argument key added",
         [](Json& c) {
             c["commands"]["get_summary"]["args"].push_back(
                 Json{{"key", "extra"}, {"type", "text"}, {"required", true}});
         },
         "command get_summary: core"},
        {"required argument made optional",
         [](Json& c) { c["commands"]["rename_session"]["args"][1]["required"] = false; },
         "command rename_session: core"},
        {"optional argument made required",
         [](Json& c) { c["commands"]["get_sessions"]["args"][0]["required"] = true; }, "command get_sessions: core"},
        {"argument type changed", [](Json& c) { c["commands"]["get_activity"]["args"][0]["type"] = "text"; },
         "command get_activity: core"},
        {"command added",
         [](Json& c) {
             c["commands"]["get_nothing"] = Json{{"run", "runtime"}, {"args", Json::array()}};
         },
         "command get_nothing is only in the contract"},
        {"run mode changed", [](Json& c) { c["commands"]["start_recording"]["run"] = "runtime"; },
         "command start_recording: core"},
        {"event renamed",
         [](Json& c) {
             // The result of find is written through without a check, here and in the cases below,
             // so the value searched for must be in the core's list.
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
        {"error kind renamed",
         [](Json& c) {
             auto& list = c["values"]["error-kinds"];
             *std::find(list.begin(), list.end(), Json("already-stopped")) = "stopped-already";
         },
         "values error-kinds: \"already-stopped\" is not in the contract"},
        {"kept edit kind renamed",
         [](Json& c) {
             auto& list = c["values"]["kept-edit-kinds"];
             *std::find(list.begin(), list.end(), Json("speaker-name")) = "speaker";
         },
         "values kept-edit-kinds: \"speaker-name\" is not in the contract"},
        {"model reason renamed",
         [](Json& c) {
             auto& list = c["values"]["unused-model-reasons"];
             *std::find(list.begin(), list.end(), Json("damaged")) = "corrupt";
         },
         "values unused-model-reasons: \"damaged\" is not in the contract"},
        {"payload key renamed",
         [](Json& c) {
             auto& list = c["payloads"]["audio-device-info"];
             *std::find(list.begin(), list.end(), Json("microphoneLost")) = "micLost";
         },
         "payloads audio-device-info: \"microphoneLost\" is not in the contract"},
        {"payload key added", [](Json& c) { c["payloads"]["meeting-ended"].push_back("reason"); },
         "payloads meeting-ended: \"reason\" is only in the contract"},
    };
    for (const Case& test : cases) {
        // A fresh copy for each case, so that changes do not add up. The copy plays the part of
        // the committed file and core stays as it is.
        Json file = core;
        test.apply(file);
        const std::vector<std::string> found = differences(core, file);
        // One change may give several lines, so it is enough that one of them begins as expected.
        EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const std::string& line) {
            return line.starts_with(test.named);
        })) << test.change;
    }
    // The counterpart to the cases: equal sides give no lines, so the lines found above come from
    // the changes.
    EXPECT_TRUE(differences(core, core).empty());
}

}  // namespace
}  // namespace quorla::app
