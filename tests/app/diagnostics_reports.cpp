/*
 * Sets diagnostics consent in a data folder, reads back the reports queued there, and resolves
 * native code offsets to function names with readelf and addr2line. Reports come back as parsed
 * JSON, and an object with frames can be turned into names offset by offset. Nothing is kept
 * between calls: the state lies in the folder and the executable, so offsets make sense only
 * against the binary they came from.
 */
#include "app/diagnostics_reports.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>

#include "data/sqlite.h"
#include "diagnostics/diagnostics.h"
#include "support/oracle.h"

namespace quorla::app {

namespace {

using quorla::testing::output_of;

}  // namespace

void seed_consent(const std::filesystem::path& data, bool enabled) {
    std::filesystem::create_directories(data);
    auto diagnostics = diagnostics::Diagnostics::open(data);
    ASSERT_TRUE(diagnostics->set_consent(enabled));
}

// Reports come in the order of their queued column. A database that cannot be opened gives an
// empty list without failing the test; a query that cannot be prepared fails it.
std::vector<Json> queued_reports(const std::filesystem::path& data, std::string_view event) {
    std::vector<Json> reports;
    auto db = data::sqlite::Database::open((data / "diagnostics.sqlite").string(), SQLITE_OPEN_READONLY);
    if (!db) return reports;
    (void)db->set_busy_timeout(std::chrono::seconds(5));
    auto bodies = db->prepare("SELECT body FROM pending ORDER BY queued");
    EXPECT_TRUE(bodies) << bodies.error();
    while (bodies && bodies->step().value_or(false)) {
        Json body = parse_json(bodies->column_text(0).value()).value();
        if (body["event"] == event) reports.push_back(std::move(body));
    }
    return reports;
}

// Takes the first 32 hex digits of the build ID, even of a longer one, and groups them 8-4-4-4-12:
// 00112233445566778899aabbccddeeff becomes 00112233-4455-6677-8899-aabbccddeeff. Without a match
// the result is empty.
std::string image_id(const std::filesystem::path& executable) {
    std::smatch match;
    const std::string notes = output_of("readelf -n " + executable.string());
    if (!std::regex_search(notes, match, std::regex("Build ID: ([0-9a-f]{32})"))) return {};
    const std::string id = match[1].str();
    return id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" + id.substr(16, 4) + "-" +
           id.substr(20, 12);
}

std::vector<std::string> functions_at(const std::filesystem::path& executable, std::uint64_t offset) {
    char address[32];
    std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(offset));
    // With -i every function inlined at that place is listed: a line of its name, one of its place.
    std::istringstream lines(output_of("addr2line -f -i -e " + executable.string() + " " + address));
    std::vector<std::string> names;
    for (std::string name, place; std::getline(lines, name) && std::getline(lines, place);) names.push_back(name);
    return names;
}

// The names follow the order of the offsets in one flat list, so an offset with inlined functions
// adds several entries and positions do not match frame numbers.
std::vector<std::string> functions_named(const std::filesystem::path& executable, const Json& native) {
    std::vector<std::string> functions;
    if (!native.contains("frames")) return functions;
    for (const auto& offset : native["frames"]["offsets"]) {
        for (auto& name : functions_at(executable, offset.get<std::uint64_t>())) functions.push_back(std::move(name));
    }
    return functions;
}

}  // namespace quorla::app
