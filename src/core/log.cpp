/*
 * Turns a level, a message and name=value fields into one UTC line on standard output. The flag
 * that install sets gates write, which returns at once while it is unset. Past that check write
 * drops Trace and Debug, gathers the time, thread number and colour choice, and has format_line
 * build the text from its arguments alone. The mutex is held only while the finished line is
 * output.
 */
#include "core/log.h"

#include <fmt/core.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <date/date.h>

namespace quorla::log {

namespace {

std::atomic<bool> g_installed{false};
std::atomic<unsigned> g_next_thread{1};
std::mutex g_write_mutex;

constexpr std::string_view kReset = "\x1b[0m";

// Every name is five characters wide, INFO and WARN by a leading space, so the columns after it
// line up.
std::string_view level_text(Level level) {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return " INFO";
        case Level::Warn: return " WARN";
        case Level::Error: return "ERROR";
    }
    return "ERROR";
}

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::Trace: return "\x1b[35m";
        case Level::Debug: return "\x1b[34m";
        case Level::Info: return "\x1b[32m";
        case Level::Warn: return "\x1b[33m";
        case Level::Error: return "\x1b[31m";
    }
    return "";
}

}  // namespace

bool install() {
    bool expected = false;
    // The exchange succeeds for one caller only, even when two threads arrive together.
    if (!g_installed.compare_exchange_strong(expected, true)) return false;
    thread_number();  // the installing thread (main) becomes 01
    return true;
}

bool colour_enabled() {
    const char* no_colour = std::getenv("NO_COLOR");
    return no_colour == nullptr || *no_colour == '\0';
}

unsigned thread_number() {
    // Initialised on a thread's first call, so each thread draws one number and keeps it; numbers
    // are not reused.
    thread_local unsigned number = g_next_thread.fetch_add(1);
    return number;
}

std::string format_line(Level level, std::string_view message, std::initializer_list<Field> fields,
                        std::chrono::system_clock::time_point when, unsigned thread, bool colour) {
    using namespace std::chrono;
    auto us = time_point_cast<microseconds>(when);
    // Rounding down, not towards zero, keeps the time of day non-negative before 1970: one
    // microsecond before the epoch gives 1969-12-31T23:59:59.999999Z.
    auto day = floor<days>(us);
    date::year_month_day ymd{day};
    date::hh_mm_ss<microseconds> tod{us - day};
    auto time = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", int(ymd.year()), unsigned(ymd.month()),
                            unsigned(ymd.day()), tod.hours().count(), tod.minutes().count(), tod.seconds().count(),
                            tod.subseconds().count());
    std::string line;
    if (colour) {
        line = fmt::format("\x1b[2m{}{} {}{}{} ThreadId({:02}) {}", time, kReset, level_colour(level),
                           level_text(level), kReset, thread, message);
    } else {
        line = fmt::format("{} {} ThreadId({:02}) {}", time, level_text(level), thread, message);
    }
    for (const auto& f : fields) {
        line += ' ';
        line += f.name;
        line += '=';
        line += f.value;
    }
    return line;
}

void write(Level level, std::string_view message, std::initializer_list<Field> fields) {
    if (!g_installed.load(std::memory_order_relaxed)) return;
    if (level == Level::Trace || level == Level::Debug) return;
    auto line =
        format_line(level, message, fields, std::chrono::system_clock::now(), thread_number(), colour_enabled());
    line += '\n';
    std::lock_guard lock(g_write_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    // A pipe or file is usually fully buffered, so without the flush a line could wait there
    // unseen.
    std::fflush(stdout);
}

}  // namespace quorla::log
