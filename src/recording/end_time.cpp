/*
 * Derives an end time for a recording from its start text and the length of its audio.
 * recording_duration turns the file's frame count into milliseconds, and end_time_after adds a
 * duration to the parsed start. The result is shifted by the start's offset before formatting, so
 * its digits read as local time there.
 */
#include "recording/end_time.h"

#include <fmt/core.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "transcription/mono_wav.h"

namespace quorla::recording {

namespace {

using std::chrono::minutes;

constexpr std::string_view kUtcSuffix = "+00:00";

// The offset that ends a text parse_rfc3339 accepted: "Z" or "±hh:mm".
minutes offset_of(std::string_view text) {
    if (text.back() == 'Z' || text.back() == 'z') return minutes(0);
    // The last six characters are sign, hours, colon and minutes: "-03:30" gives -(3 * 60 + 30) =
    // -210. Nothing here checks length or digits, so the text must have parsed first.
    const std::string_view tail = text.substr(text.size() - 6);
    const int hours = (tail[1] - '0') * 10 + (tail[2] - '0');
    const int mins = (tail[4] - '0') * 10 + (tail[5] - '0');
    return minutes((tail[0] == '-' ? -1 : 1) * (hours * 60 + mins));
}

std::string offset_text(minutes offset) {
    if (offset.count() == 0) return std::string(kUtcSuffix);
    const auto total = std::abs(offset.count());
    return fmt::format("{}{:02}:{:02}", offset.count() < 0 ? '-' : '+', total / 60, total % 60);
}

std::optional<SystemTime> checked_add(SystemTime instant, SystemTime::duration step) {
    SystemTime::rep sum = 0;
    if (__builtin_add_overflow(instant.time_since_epoch().count(), step.count(), &sum)) return std::nullopt;
    return SystemTime(SystemTime::duration(sum));
}

}  // namespace

std::string end_time_after(std::string_view started_at, std::chrono::milliseconds duration, SystemTime now) {
    const auto start = parse_rfc3339(started_at);
    if (!start) return format_rfc3339(now);
    const minutes offset = offset_of(started_at);
    const auto end = checked_add(*start, duration);
    // The wall-clock time at the start's offset, formatted as if it were UTC, then relabelled.
    const auto local = end ? checked_add(*end, offset) : std::nullopt;
    if (!local) return format_rfc3339(now);
    // For 10:00:00+02:00 plus 90 minutes, the end is 09:30 UTC and local is 11:30; the text's
    // "+00:00" then becomes "+02:00".
    std::string text = format_rfc3339(*local);
    text.replace(text.size() - kUtcSuffix.size(), kUtcSuffix.size(), offset_text(offset));
    return text;
}

std::chrono::milliseconds recording_duration(const std::filesystem::path& path) {
    auto wav = transcription::MonoWav::open(path);
    if (!wav || wav->sample_rate() == 0) return std::chrono::milliseconds(0);
    const std::uint64_t frames = wav->total_frames();
    // Multiplying first keeps the milliseconds: 24,000 frames at 16,000 Hz give 1,500, where
    // dividing first would give 1,000.
    return std::chrono::milliseconds(static_cast<std::int64_t>(frames * 1000 / wav->sample_rate()));
}

}  // namespace quorla::recording
