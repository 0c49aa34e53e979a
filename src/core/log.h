#pragma once
// Structured log lines on standard output:
//   2026-01-31T09:05:07.123456Z  INFO ThreadId(01) Recording started session_id=...
// Nothing is written until `install` is called, so the bridge mode, which keeps standard
// output for protocol lines, simply never installs it. DEBUG and TRACE are always dropped.
// Never pass command arguments, HTTP headers or bodies as fields: secrets travel in them.

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quorla::log {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Field {
    std::string_view name;
    std::string value;
};

// Installs logging for the process. A second call is a programming error and returns false.
bool install();

// Formats one line; `colour` adds ANSI codes. Exposed for tests.
std::string format_line(Level level, std::string_view message, std::initializer_list<Field> fields,
                        std::chrono::system_clock::time_point when, unsigned thread_number, bool colour);

// Whether lines get colour: unless NO_COLOR is set to a non-empty value.
bool colour_enabled();

// A small per-process number for the calling thread, 1 for the first thread that asks.
unsigned thread_number();

void write(Level level, std::string_view message, std::initializer_list<Field> fields = {});

inline void info(std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Info, message, fields);
}
inline void warn(std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Warn, message, fields);
}
inline void error(std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Error, message, fields);
}
inline void debug(std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Debug, message, fields);
}

}  // namespace quorla::log
