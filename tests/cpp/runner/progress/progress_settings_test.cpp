/*
 * Checks two decisions as tables: which log interval and bar setting follow from the request, the
 * total and the terminal, and whether stderr can draw bars for a given TERM value. Both functions
 * get everything they need as arguments, so no real terminal or environment is touched.
 */
#include "runner/progress/progress_settings.hpp"

#include <gtest/gtest.h>

namespace tolvex::runner {
namespace {

TEST(ProgressSettingsTest, DecisionTable) {
  struct Case {
    bool progress_bar;
    // Zero asks for the automatic interval.
    std::uint64_t interval;
    std::uint64_t total;
    bool terminal;
    std::uint64_t log_interval;
    bool show_bar;
  };
  // Integer division makes 19 / 20 zero, which is raised to 1, while 40 / 20 gives 2. A given 5000
  // is not cut down to a total of 10.
  const Case cases[] = {
      // No bar: the automatic interval max(1, total / 20).
      {false, 0, 1000, false, 50, false},
      {false, 0, 1000, true, 50, false},
      {true, 0, 19, false, 1, false},
      {true, 0, 20, false, 1, false},
      {true, 0, 21, false, 1, false},
      {true, 0, 40, false, 2, false},
      {false, 0, 1, false, 1, false},
      // Bars on a terminal replace the automatic lines.
      {true, 0, 1000, true, 0, true},
      // A given interval is used unchanged, with bars or without.
      {true, 7, 1000, true, 7, true},
      {false, 7, 1000, true, 7, false},
      {true, 5000, 10, false, 5000, false},
  };
  for (const Case& c : cases) {
    const ProgressSettings settings =
        decide_progress_settings(c.progress_bar, c.interval, c.total, c.terminal);
    // The inputs are printed because all rows share this assertion.
    EXPECT_EQ(settings.log_interval, c.log_interval)
        << c.progress_bar << " " << c.interval << " " << c.total << " " << c.terminal;
    EXPECT_EQ(settings.show_bar, c.show_bar)
        << c.progress_bar << " " << c.interval << " " << c.total << " " << c.terminal;
  }
}

TEST(ProgressSettingsTest, BarsAreDrawnOnlyOnATerminalWithAUsableTerm) {
  struct Case {
    bool terminal;
    const char* term;
    bool drawn;
  };
  // An empty TERM still draws, but an unset one (null), "dumb" and bytes that are not valid UTF-8
  // do not. Without a terminal, even a usable TERM is not enough.
  const Case cases[] = {
      {true, "xterm-256color", true}, {true, "", true},        {true, "dumb", false},
      {true, nullptr, false},         {true, "\xff\xfe", false}, {false, "xterm", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stderr_draws_bars(c.terminal, c.term), c.drawn)
        << c.terminal << " " << (c.term ? c.term : "(unset)");
  }
}

}  // namespace
}  // namespace tolvex::runner
