/*
 * Formats log events and writes them to standard output. log_event drops an event unless its level
 * passes and the logger is set, then stamps it with the clock, builds the whole line in memory and
 * hands it to write_line, which holds a mutex during the write. init_logging must have finished
 * first, since events before that are dropped. The date and line formatters share no state; the
 * logger state and its styling flag are the data threads share, besides the mutex.
 */
#include "support/logging.hpp"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "support/posix_file.hpp"
#include "support/run_error.hpp"
#include "support/utf8.hpp"

namespace tolvex {
namespace {

// The logger slot: empty, being set, set. The styling is written once, between the last two.
enum LoggerState : int { kEmpty = 0, kBeingSet = 1, kSet = 2 };
std::atomic<int> logger_state{kEmpty};
// A plain bool suffices: it is written before the release store of kSet and read after an acquire
// load has seen kSet.
bool logger_styled = false;

// Serialises the writes of whole lines on descriptor 1, so that lines of different threads never
// mix even when one line takes several writes. Never destroyed: workers may log while the
// process exits.
std::mutex& log_write_mutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

std::string_view level_colour(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "\x1b[35m";
    case LogLevel::Debug: return "\x1b[34m";
    case LogLevel::Info: return "\x1b[32m";
    case LogLevel::Warn: return "\x1b[33m";
    case LogLevel::Error: return "\x1b[31m";
  }
  return "";
}

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// The proleptic Gregorian date of a day count since 1970-01-01 (negative before it).
CivilDate civil_from_days(std::int64_t days) {
  // Moves day 0 to 0000-03-01. Years then start in March, which puts the leap day last.
  const std::int64_t z = days + 719468;
  // Rounds down for negative z too: -1 gives era -1 and day_of_era 146096, where plain division
  // would give era 0 and a negative day.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t day_of_era = z - era * 146097;
  // The corrections take out leap days before dividing. On the last day, 146096, they give (146096
  // - 100 + 4 - 1) / 365 = 399; without the final term it would be 400.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Day 30 gives 152 / 153 = 0, still March, and day 31 gives 157 / 153 = 1, April.
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;  // 0 is March
  const auto day = static_cast<unsigned>(day_of_year - (153 * month_index + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(month_index < 10 ? month_index + 3 : month_index - 9);
  // January and February belong to the March-based year before, hence the added 1: day count 0
  // arrives here as year 369 of era 4, month 1, and yields 1970.
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::string current_timestamp() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return "<unknown time>";
  }
  return format_log_timestamp(static_cast<std::int64_t>(now.tv_sec),
                              static_cast<std::uint32_t>(now.tv_nsec));
}

void write_line(std::string_view line) {
  int failure;
  {
    std::lock_guard<std::mutex> lock(log_write_mutex());
    failure = posix_file::write_all(STDOUT_FILENO, line);
  }
  if (failure != 0) {
    // kNoProgress is not an error number, so it must not reach os_error. The lock is already
    // released here, and a failure of this second write is ignored.
    const std::string reason =
        failure != posix_file::kNoProgress ? os_error(failure).message()
                                           : std::string("failed to write whole buffer");
    const std::string diagnostic = "tolvex: failed to write a log line to standard output: " + reason + "\n";
    (void)posix_file::write_all(STDERR_FILENO, diagnostic);
  }
}

}  // namespace

std::string_view log_level_text(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return " INFO";
    case LogLevel::Warn: return " WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "";
}

std::string format_log_timestamp(std::int64_t seconds, std::uint32_t nanoseconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t second_of_day = seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 becomes day -1, second
  // 86399, that is 1969-12-31T23:59:59.
  if (second_of_day < 0) {
    second_of_day += 86400;
    days -= 1;
  }
  const CivilDate date = civil_from_days(days);
  char year[32];
  if (date.year > 9999) {
    std::snprintf(year, sizeof year, "+%" PRId64, date.year);
  } else if (date.year < 0) {
    // The width counts the minus sign, hence 5 for four digits: -1 becomes -0001.
    std::snprintf(year, sizeof year, "%05" PRId64, date.year);
  } else {
    std::snprintf(year, sizeof year, "%04" PRId64, date.year);
  }
  char rest[64];
  std::snprintf(rest, sizeof rest, "-%02u-%02uT%02u:%02u:%02u.%06uZ", date.month, date.day,
                static_cast<unsigned>(second_of_day / 3600), static_cast<unsigned>(second_of_day / 60 % 60),
                static_cast<unsigned>(second_of_day % 60), static_cast<unsigned>(nanoseconds / 1000));
  return std::string(year) + rest;
}

std::string format_log_line(std::string_view timestamp, LogLevel level, std::string_view target,
                            std::string_view message, bool styled) {
  std::string line;
  // The 48 covers everything else in a styled line: 28 + 5 + 5 bytes of styling and level, plus
  // the colon, three blanks and the line feed, 43 in all.
  line.reserve(timestamp.size() + target.size() + message.size() + 48);
  auto piece = [&](std::string_view style, std::string_view text) {
    if (styled) line += style;
    line += text;
    if (styled) line += kReset;
  };
  piece(kDim, timestamp);
  line += ' ';
  piece(level_colour(level), log_level_text(level));
  line += ' ';
  piece(kDim, target);
  piece(kDim, ":");
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

bool log_styling_for_no_color(const char* no_color) {
  if (no_color == nullptr) return true;
  const std::string_view value(no_color);
  return value.empty() || !utf8::is_valid(value);
}

bool log_enabled(LogLevel level) {
  // The comparison relies on LogLevel being declared from least to most severe.
  return level >= LogLevel::Info && logger_state.load(std::memory_order_acquire) == kSet;
}

void log_event(LogLevel level, std::string_view target, std::string_view message) {
  if (!log_enabled(level)) return;
  write_line(format_log_line(current_timestamp(), level, target, message, logger_styled));
}

void init_logging() {
  posix_file::fill_closed_standard_streams();
  const bool styled = log_styling_for_no_color(std::getenv("NO_COLOR"));
  int expected = kEmpty;
  // One caller wins the exchange and sets the styling; the others return at once without waiting,
  // even while the state is still kBeingSet.
  if (logger_state.compare_exchange_strong(expected, kBeingSet, std::memory_order_acq_rel)) {
    logger_styled = styled;
    logger_state.store(kSet, std::memory_order_release);
  }
}

}  // namespace tolvex
