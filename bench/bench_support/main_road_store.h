#pragma once
// The stores of the main road's benchmarks, written through the program's own store: a few years
// of meetings, and the two newest, whose passages are opened.

#include <filesystem>
#include <string>

#include "core/result.h"

namespace quorla::bench {

// A meeting at the top of the list, with its passages.
struct LongMeeting {
    const char* title;
    int passages;
};
inline constexpr LongMeeting kOrdinary{"Ordinary meeting", 50};
inline constexpr LongMeeting kFourHours{"Four-hour meeting", 5000};
inline constexpr LongMeeting kDayLong{"Day-long meeting", 20000};

// `count` meetings in the store of `data`, each with notes, one in 97 of them about the
// "quarterly zephyr plan", every third with a summary, one an hour back from an hour ago.
Status seed_meetings(const std::filesystem::path& data, int count);

// A returning user's data folder as the desktop tests make it: `meetings` meetings (as
// seed_meetings), and the speech model `model` installed, verified at an earlier start and
// chosen in the settings.
Status seed_returning_user(const std::filesystem::path& data, const std::filesystem::path& model, int meetings);

// A returning user's data folder with 10,000 meetings and, newest, kOrdinary, kFourHours and
// kDayLong.
Status seed_main_road(const std::filesystem::path& data, const std::filesystem::path& model);

// A page of the first `passages` passages of a long meeting as plain text, one paragraph each
// (start time, speaker and text); its body's `data-rows` says how many.
std::string bare_page(int passages);

}  // namespace quorla::bench
