#pragma once
// The process-wide logger. Events carry a level and a target naming the module
// ("tolvex::runner"); the filter is fixed at INFO. A line reads
// "2026-01-02T03:04:05.123456Z  INFO tolvex::runner: message" and is written whole to file
// descriptor 1.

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
// at this first call.
void init_logging();

}  // namespace tolvex
