/*
 * Checks the log text in two layers: pure formatting functions are compared with literal strings,
 * and the installed logger is run in child processes whose output is captured. The children are
 * needed because installation and NO_COLOR are state of the whole process, and the first
 * init_logging call fixes the styling for later ones. Captured text goes through split_lines and
 * after_timestamp, which check the shape of the timestamp and strip it, so the varying clock value
 * never enters a comparison.
 */
#include "support/logging.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.hpp"

namespace tolvex {
namespace {

using testing::exit_code;
using testing::run_in_child;

// The four-letter names carry a leading space, which keeps the target in the same column at every
// level.
TEST(LogLine, LevelTextsAreFiveCharacters) {
  EXPECT_EQ(log_level_text(LogLevel::Trace), "TRACE");
  EXPECT_EQ(log_level_text(LogLevel::Debug), "DEBUG");
  EXPECT_EQ(log_level_text(LogLevel::Info), " INFO");
  EXPECT_EQ(log_level_text(LogLevel::Warn), " WARN");
  EXPECT_EQ(log_level_text(LogLevel::Error), "ERROR");
}

TEST(LogLine, TimestampIsUtcWithTruncatedMicroseconds) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanoseconds;
    const char* text;
  };
  // Nanoseconds are divided by 1000 and cut, never rounded: 42999 gives .000042, and 999999999
  // gives .999999 without carrying into the next second. The dates sit on leap days, century years
  // and the ends of the four-digit year range, where calendar arithmetic changes course.
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00.000000Z"},
      {1740819907, 42000, "2025-03-01T09:05:07.000042Z"},
      {1740819907, 42999, "2025-03-01T09:05:07.000042Z"},
      {1740819907, 999999999, "2025-03-01T09:05:07.999999Z"},
      {1709251199, 0, "2024-02-29T23:59:59.000000Z"},
      {951868800, 0, "2000-03-01T00:00:00.000000Z"},
      // Before 1970: the seconds count down, the nanoseconds still count forward.
      {-1, 500000000, "1969-12-31T23:59:59.500000Z"},
      {-2203848000, 0, "1900-03-01T12:00:00.000000Z"},
      {-62135596800, 0, "0001-01-01T00:00:00.000000Z"},
      {253402300799, 0, "9999-12-31T23:59:59.000000Z"},
      // Years outside 0 to 9999.
      {253402300800, 0, "+10000-01-01T00:00:00.000000Z"},
      {-62167219200, 0, "0000-01-01T00:00:00.000000Z"},
      {-62198755200, 0, "-0001-01-01T00:00:00.000000Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_log_timestamp(c.seconds, c.nanoseconds), c.text);
  }
}

// Line feeds inside a message pass through unchanged, and one more is added at the end. The
// timestamp is plain text to this function, so a placeholder is accepted too.
TEST(LogLine, UnstyledLine) {
  EXPECT_EQ(format_log_line("2025-03-01T09:05:07.000042Z", LogLevel::Info, "tolvex::runner",
                            "Non-PT mode, independent temperatures", false),
            "2025-03-01T09:05:07.000042Z  INFO tolvex::runner: Non-PT mode, independent temperatures\n");
  EXPECT_EQ(format_log_line("<unknown time>", LogLevel::Error, "t", "\nfirst\nsecond", false),
            "<unknown time> ERROR t: \nfirst\nsecond\n");
}

// Each styled part ends with its own reset, so no colour reaches the message. The target and its
// colon are two separate dim runs, and the padding space of INFO and WARN lies inside the coloured
// run.
TEST(LogLine, StyledLineWrapsTimestampLevelTargetAndColon) {
  const std::string ts = "2025-03-01T09:05:07.000042Z";
  EXPECT_EQ(format_log_line(ts, LogLevel::Info, "tolvex::runner", "done", true),
            "\x1b[2m" + ts + "\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mtolvex::runner\x1b[0m\x1b[2m:\x1b[0m done\n");
  const std::pair<LogLevel, std::string> colours[] = {
      {LogLevel::Trace, "\x1b[35mTRACE\x1b[0m"}, {LogLevel::Debug, "\x1b[34mDEBUG\x1b[0m"},
      {LogLevel::Warn, "\x1b[33m WARN\x1b[0m"}, {LogLevel::Error, "\x1b[31mERROR\x1b[0m"}};
  for (const auto& [level, styled_level] : colours) {
    EXPECT_EQ(format_log_line(ts, level, "t", "m", true),
              "\x1b[2m" + ts + "\x1b[0m " + styled_level + " \x1b[2mt\x1b[0m\x1b[2m:\x1b[0m m\n");
  }
}

// The value's meaning is not looked at, so "0" turns styling off just as "1" does. Unset, empty
// and ill-formed UTF-8 values all leave it on.
TEST(LogStyling, OffOnlyForNonEmptyUnicodeNoColor) {
  struct Case {
    const char* no_color;
    bool styled;
  };
  const Case cases[] = {
      {nullptr, true},
      {"", true},
      {"1", false},
      {"0", false},
      {"\xc3\xa9", false},          // é
      {"\xf0\x9f\x98\x80", false},  // a four-byte character
      {"\xff", true},
      {"a\x80", true},              // stray continuation byte
      {"\xc0\x80", true},           // overlong NUL
      {"\xed\xa0\x80", true},       // an encoded surrogate
      {"\xf4\x90\x80\x80", true},   // above U+10FFFF
      {"\xe2\x82", true},           // truncated
  };
  for (const Case& c : cases) {
    // The trace text must not be built from a null pointer, which the unset case holds.
    SCOPED_TRACE(c.no_color ? c.no_color : "(unset)");
    EXPECT_EQ(log_styling_for_no_color(c.no_color), c.styled);
  }
}

// A line feed at the very end adds no empty element, while an empty line in the middle is kept.
// The element count therefore equals the number of lines written.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Whether the text is a timestamp of the form 2025-03-01T09:05:07.000042Z.
bool is_timestamp(std::string_view text) {
  // A 'd' stands for a digit and any other character for itself. Only the shape is checked, so
  // month 99 would pass.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.ddddddZ";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

// Splits "timestamp rest" and checks the timestamp; returns the rest, or "" on a mismatch.
std::string after_timestamp(const std::string& line, std::size_t prefix = 0) {
  const std::size_t start = prefix;
  // The timestamp takes 27 characters, and the 28th guarantees that something follows it. The
  // returned rest keeps its leading space, hence the two blanks before INFO in the expectations:
  // the separator and the level's padding.
  if (line.size() < start + 28 || !is_timestamp(std::string_view(line).substr(start, 27))) return "";
  return line.substr(start + 27);
}

TEST(Logger, WritesNothingBeforeInstallation) {
  const auto outcome = run_in_child([] {
    if (log_enabled(LogLevel::Error)) return 1;
    log_info("tolvex::runner", "dropped");
    return 0;
  });
  EXPECT_EQ(exit_code(outcome), 0);
  EXPECT_EQ(outcome.output, "");
}

TEST(Logger, FiltersAtInfoAndKeepsTheFirstStyling) {
  const auto outcome = run_in_child([] {
    // The environment is changed in the child, so the setting does not leak into other tests.
    setenv("NO_COLOR", "1", 1);
    init_logging();
    log_event(LogLevel::Trace, "tolvex::lattice::grid", "trace");
    log_event(LogLevel::Debug, "tolvex::lattice::grid", "debug");
    log_info("tolvex::runner", "Simulation completed. Results saved to file: result.txt");
    log_event(LogLevel::Warn, "tolvex::runner", "warn");
    log_event(LogLevel::Error, "tolvex::runner", "error");
    // Without NO_COLOR a fresh installation would be styled; the plain text of the last message
    // shows that the second call left the first choice in place.
    unsetenv("NO_COLOR");
    init_logging();
    log_info("tolvex::runner", "\nsummary\nsecond line");
    return log_enabled(LogLevel::Debug) || !log_enabled(LogLevel::Info) ? 1 : 0;
  });
  ASSERT_EQ(exit_code(outcome), 0);
  const auto lines = split_lines(outcome.output);
  // Trace and debug are filtered out. The info, warn and error events give one line each, and the
  // last message gives three because it begins with a line feed: 3 + 3 = 6.
  ASSERT_EQ(lines.size(), 6u) << outcome.output;
  EXPECT_EQ(after_timestamp(lines[0]), "  INFO tolvex::runner: Simulation completed. Results saved to file: result.txt");
  EXPECT_EQ(after_timestamp(lines[1]), "  WARN tolvex::runner: warn");
  EXPECT_EQ(after_timestamp(lines[2]), " ERROR tolvex::runner: error");
  EXPECT_EQ(after_timestamp(lines[3]), "  INFO tolvex::runner: ");
  EXPECT_EQ(lines[4], "summary");
  EXPECT_EQ(lines[5], "second line");
}

TEST(Logger, StyledUnlessNoColorAtTheFirstInstallation) {
  const auto outcome = run_in_child([] {
    // An empty value counts as styled, and the later "1" comes too late to change that.
    setenv("NO_COLOR", "", 1);
    init_logging();
    setenv("NO_COLOR", "1", 1);
    init_logging();
    log_info("tolvex::runner", "styled");
    return 0;
  });
  ASSERT_EQ(exit_code(outcome), 0);
  // The opening dim sequence is four bytes long, so the timestamp starts at offset 4. The output
  // is compared unsplit, which is why the expected text ends in a line feed.
  ASSERT_EQ(outcome.output.substr(0, 4), "\x1b[2m");
  EXPECT_EQ(after_timestamp(outcome.output, 4),
            "\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mtolvex::runner\x1b[0m\x1b[2m:\x1b[0m styled\n");
}

// Lines longer than a pipe's atomic write size, from several threads at once.
TEST(Logger, ConcurrentLinesNeverMix) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 50;
  constexpr std::size_t kLength = 20000;
  const auto outcome = run_in_child([] {
    setenv("NO_COLOR", "1", 1);
    init_logging();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Every thread repeats its own letter, 'a' to 'h', so a fragment from another thread shows
        // up as a foreign character in the message.
        const std::string message(kLength, static_cast<char>('a' + t));
        for (int i = 0; i < kLinesPerThread; ++i) log_info("tolvex::runner", message);
      });
    }
    for (auto& thread : threads) thread.join();
    return 0;
  });
  ASSERT_EQ(exit_code(outcome), 0);
  const auto lines = split_lines(outcome.output);
  // A lost or split line changes the count of 8 * 50 = 400.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
  for (const std::string& line : lines) {
    const std::string rest = after_timestamp(line);
    // The prefix is 23 characters: two blanks, INFO, a blank, the 14 of the target, a colon and a
    // blank.
    ASSERT_EQ(rest.substr(0, 23), "  INFO tolvex::runner: ") << line.substr(0, 60);
    const std::string message = rest.substr(23);
    ASSERT_EQ(message.size(), kLength);
    // Comparing with the first letter is enough, since the order in which threads get to write is
    // not fixed.
    ASSERT_EQ(message.find_first_not_of(message[0]), std::string::npos);
  }
}

}  // namespace
}  // namespace tolvex
