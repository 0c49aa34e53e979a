/*
 * Converts between instants, RFC 3339 text, Unix seconds and calendar dates. The UTC functions
 * compute from the instant alone, while the local ones go through localtime_r and so depend on the
 * time zone the process runs in. parse_rfc3339 eats its input from the front through read_digits
 * and expect, which shorten the caller's view as they succeed, and it checks the date and time of
 * day only after the whole text has matched.
 */
#include "core/time.h"

#include <date/date.h>
#include <fmt/core.h>

#include <cctype>
#include <ctime>
#include <stdexcept>

namespace quorla {

std::string format_rfc3339(SystemTime instant) {
    using namespace std::chrono;
    auto ns = time_point_cast<nanoseconds>(instant);
    // Rounds down, not toward zero, so the time of day is never negative: one nanosecond before
    // the epoch gives 1969-12-31 and 23:59:59.999999999.
    auto day = floor<days>(ns);
    date::year_month_day ymd{day};
    date::hh_mm_ss<nanoseconds> tod{ns - day};
    auto text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                            unsigned(ymd.day()), tod.hours().count(), tod.minutes().count(), tod.seconds().count());
    auto frac = tod.subseconds().count();
    // The coarsest unit is tested first, because a multiple of 1000000 is also a multiple of 1000:
    // 500000000 gives ".500", 123456000 gives ".123456" and 1 gives ".000000001".
    if (frac % 1000000 == 0 && frac != 0) {
        text += fmt::format(".{:03}", frac / 1000000);
    } else if (frac % 1000 == 0 && frac != 0) {
        text += fmt::format(".{:06}", frac / 1000);
    } else if (frac != 0) {
        text += fmt::format(".{:09}", frac);
    }
    return text + "+00:00";
}

std::string now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

namespace {

// Takes exactly `n` digits; on failure neither `s` nor `out` changes. The cast is needed because
// isdigit is undefined for negative char values.
bool read_digits(std::string_view& s, std::size_t n, int& out) {
    if (s.size() < n) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    s.remove_prefix(n);
    return true;
}

bool expect(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

}  // namespace

std::optional<SystemTime> parse_rfc3339(std::string_view s) {
    using namespace std::chrono;
    int y, mo, d, h, mi, sec;
    if (!read_digits(s, 4, y) || !expect(s, '-') || !read_digits(s, 2, mo) || !expect(s, '-') || !read_digits(s, 2, d))
        return std::nullopt;
    if (s.empty() || (s.front() != 'T' && s.front() != 't' && s.front() != ' ')) return std::nullopt;
    s.remove_prefix(1);
    if (!read_digits(s, 2, h) || !expect(s, ':') || !read_digits(s, 2, mi) || !expect(s, ':') ||
        !read_digits(s, 2, sec))
        return std::nullopt;
    long long frac_ns = 0;
    if (!s.empty() && s.front() == '.') {
        s.remove_prefix(1);
        int digits = 0;
        while (!s.empty() && std::isdigit(static_cast<unsigned char>(s.front()))) {
            // Digits past the ninth are read but dropped, and shorter fractions are scaled up
            // below: ".5" gives 5, then eight multiplications by ten make 500000000.
            if (digits < 9) frac_ns = frac_ns * 10 + (s.front() - '0');
            ++digits;
            s.remove_prefix(1);
        }
        if (digits == 0) return std::nullopt;
        for (int i = digits; i < 9; ++i) frac_ns *= 10;
    }
    int offset_min = 0;
    if (!s.empty() && (s.front() == 'Z' || s.front() == 'z')) {
        s.remove_prefix(1);
    } else if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        int sign = s.front() == '-' ? -1 : 1;
        s.remove_prefix(1);
        int oh, om;
        if (!read_digits(s, 2, oh) || !expect(s, ':') || !read_digits(s, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offset_min = sign * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    if (!s.empty()) return std::nullopt;
    date::year_month_day ymd{date::year{y}, date::month{unsigned(mo)}, date::day{unsigned(d)}};
    // Second 60 is let through for leap seconds; the sum below carries it into the next minute, so
    // 23:59:60 becomes 00:00:00 of the following day.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    // The offset is subtracted to reach UTC: 2026-01-31T01:00:00+02:00 is 23:00:00 on January 30.
    auto tp = date::sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} + nanoseconds{frac_ns} - minutes{offset_min};
    return time_point_cast<system_clock::duration>(tp);
}

std::int64_t unix_seconds(SystemTime instant) {
    // Rounding down keeps instants before the epoch in order: half a second before it is -1, not
    // 0.
    return std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
}

std::int64_t unix_seconds_now() { return unix_seconds(std::chrono::system_clock::now()); }

std::string format_utc_date(SystemTime instant) {
    date::year_month_day ymd{std::chrono::floor<std::chrono::days>(instant)};
    return fmt::format("{:04}-{:02}-{:02}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
}

std::optional<std::chrono::year_month_day> local_day(SystemTime instant) {
    using namespace std::chrono;
    std::time_t seconds = system_clock::to_time_t(time_point_cast<system_clock::duration>(instant));
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return std::nullopt;
    // std::tm counts years from 1900 and months from 0, so tm_year 126 with tm_mon 0 is January
    // 2026.
    year_month_day day{year{local.tm_year + 1900}, month{unsigned(local.tm_mon + 1)},
                       std::chrono::day{unsigned(local.tm_mday)}};
    if (!day.ok()) return std::nullopt;
    return day;
}

std::string local_date(SystemTime instant) {
    auto day = local_day(instant);
    if (!day) throw std::runtime_error("the local date cannot be formatted");
    return format_date(*day);
}

std::tm local_time(SystemTime instant) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

std::string format_local(SystemTime instant, const char* pattern) {
    const std::tm local = local_time(instant);
    char text[64];
    const std::size_t size = std::strftime(text, sizeof text, pattern, &local);
    // strftime returns 0 when the result and its terminator do not fit in 64 bytes, which gives an
    // empty string here.
    return std::string(text, size);
}

std::string format_date(std::chrono::year_month_day day) {
    return fmt::format("{:04}-{:02}-{:02}", int(day.year()), unsigned(day.month()), unsigned(day.day()));
}

}  // namespace quorla
