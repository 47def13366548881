#pragma once
// The process-wide logger. Events carry a level and a target naming the module
// ("tolvex::runner"); the filter is fixed at INFO. A line reads
// "2026-01-02T03:04:05.123456Z  INFO tolvex::runner: message" and is written whole to file
// descriptor 1.

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvex {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

// Whether an event of this level would be written (INFO and above, once a logger is installed).
bool log_enabled(LogLevel level);

// Writes one event through the installed logger; does nothing when none is installed.
void log_event(LogLevel level, std::string_view target, std::string_view message);

inline void log_info(std::string_view target, std::string_view message) {
  log_event(LogLevel::Info, target, message);
}

// Installs the process-wide logger unless one is installed; its styling is fixed by NO_COLOR
// at this first call. At every call, a closed descriptor 1 or 2 is first pointed at /dev/null
// (posix_file::fill_closed_standard_streams), so that no file of the run can take its number
// and receive the log lines.
void init_logging();

// The pieces of a log line, pure functions of their inputs (the logger adds the clock and the
// write).

// The level as five characters: "TRACE", "DEBUG", " INFO", " WARN", "ERROR".
std::string_view log_level_text(LogLevel level);

// The UTC timestamp of a time given as whole seconds since 1970-01-01T00:00:00Z (negative
// before it) and the nanoseconds past that second (0 to 999999999), microseconds truncated:
// "2025-03-01T09:05:07.000042Z". The year is written with four digits from 0 to 9999, as
// "+12345" above and as "-0001" below 0.
std::string format_log_timestamp(std::int64_t seconds, std::uint32_t nanoseconds);

// One whole line, line feed included: timestamp, blank, level, blank, target, ":", blank,
// message. With `styled`, the timestamp, the target and the colon are dim and the level is
// coloured (ANSI SGR sequences); the blanks, the message and the line feed never are.
std::string format_log_line(std::string_view timestamp, LogLevel level, std::string_view target,
                            std::string_view message, bool styled);

// The styling decision for the value of NO_COLOR (nullptr when it is unset): styling is off
// only when the value is non-empty and valid UTF-8.
bool log_styling_for_no_color(const char* no_color);

}  // namespace tolvex
