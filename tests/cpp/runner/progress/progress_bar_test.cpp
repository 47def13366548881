/*
 * Pins down the exact text, timing and thread behaviour of the progress bars, from the formatting
 * of a duration up to a block of bars driven by eight threads. The first tests render a style from
 * a hand-made snapshot and compare whole strings. The later ones join a bar, a manual clock and a
 * memory sink, move the clock by hand and compare the list of frames the sink recorded. Two limits
 * act in turn on a position update: a gate of about one per millisecond for each bar, then a
 * redraw budget of twenty per second, which the members of a container share. Bars hold the clock
 * by plain pointer, so the tests declare the clock before the bars that read it.
 */
#include "runner/progress/progress_bar.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/progress_frames.hpp"

namespace tolvex::runner {
namespace {

using namespace testing::progress_frames;

// The colours after the dot in the bar placeholder are for the filled and the unfilled part, in
// that order. The fixed width of 40 cells is what the expected cell counts below are worked out
// from.
constexpr std::string_view kSweepTemplate =
    "{spinner:.green} [{elapsed_precise}] [{bar:40.cyan/blue}] {pos}/{len} sweeps ({eta})";
// The two leading spaces are literal text and show up at the start of each expected slot line. The
// estimate has no unit or brackets of its own here, so an unknown one reads "00:00:00/?".
constexpr std::string_view kSlotTemplate =
    "  {msg} [{elapsed_precise}/{eta}] [{bar:20.cyan/dim}] {pos}/{len}";

// Reports a rejected template with EXPECT rather than ASSERT, because the ASSERT macros return
// without a value and so do not compile in a function that returns one.
ProgressStyle style_of(std::string_view text, std::string_view chars) {
  std::optional<ProgressStyle> style = ProgressStyle::from_template(text);
  EXPECT_TRUE(style.has_value()) << text;
  // Falling back to the default style lets the test run on after a rejected template instead of
  // reading an empty optional.
  ProgressStyle result = style.value_or(ProgressStyle());
  result.set_progress_chars(chars);
  return result;
}

// Elapsed time is cut down to whole seconds, so 999 ms still reads 00:00:00, and a negative time
// reads as zero. Days get a field of their own only from 86400 s on: 12 days and 3661 s give "12d
// 01:01:01".
TEST(ProgressBarTest, ElapsedPreciseText) {
  struct Case {
    std::int64_t ns;
    const char* text;
  };
  const Case cases[] = {
      {0, "00:00:00"},
      {999 * kMs, "00:00:00"},
      {187 * kSecond, "00:03:07"},
      {3600 * kSecond, "01:00:00"},
      {86399 * kSecond, "23:59:59"},
      {86400 * kSecond, "1d 00:00:00"},
      {(86400 + 2 * 3600 + 5) * kSecond, "1d 02:00:05"},
      {(12 * 86400 + 3661) * kSecond, "12d 01:01:01"},
      {-5 * kSecond, "00:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_elapsed_precise(c.ns), c.text) << c.ns;
}

// The estimate rounds up, unlike the elapsed time: one nanosecond over a second already reads
// "2s", and "0s" is left for exactly zero. From a minute on, the two largest units are shown, the
// second padded to two digits: 7380 s is 2 h and 180 s, so "2h 03m".
TEST(ProgressBarTest, EtaText) {
  struct Case {
    std::int64_t ns;
    const char* text;
  };
  const Case cases[] = {
      {0, "0s"},
      {1, "1s"},
      {kSecond, "1s"},
      {kSecond + 1, "2s"},
      {59 * kSecond, "59s"},
      {60 * kSecond, "1m 00s"},
      {185 * kSecond, "3m 05s"},
      {3600 * kSecond, "1h 00m"},
      {7380 * kSecond, "2h 03m"},
      {(4 * 86400 + 7 * 3600) * kSecond, "4d 07h"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_eta(c.ns), c.text) << c.ns;
}

// The estimate is elapsed time multiplied by the steps left and divided by the steps done. At 1 of
// 100 after one second that is 99 s, shown as "1m 39s"; at 50 of 100 after ten seconds it is 10 s.
// With no step done there is nothing to divide by, hence the question mark.
TEST(ProgressBarTest, RenderedLines) {
  // Three characters stand for filled cell, head and unfilled cell. The head takes one of the
  // unfilled cells, so 50 of 100 on 40 cells gives 20 filled, the head and 19 unfilled.
  const ProgressStyle sweep = style_of(kSweepTemplate, "#>-");
  const ProgressStyle slot = style_of(kSlotTemplate, "\u2588\u2591");
  struct Case {
    const ProgressStyle* style;
    // The aggregate values below are position, length, message, elapsed nanoseconds, spinner tick
    // and the finished flag. Ticks 0 and 1 show the same spinner glyph, so the first visible
    // change comes at tick 2.
    BarSnapshot bar;
    std::string line;
  };
  const Case cases[] = {
      // Empty bar: no head cell; the estimate is unknown before the first step.
      {&sweep, {0, 100, "", 0, 0, false}, "\u2801 [00:00:00] [" + cells(0, "", 40) + "] 0/100 sweeps (?)"},
      // The head sits in the first cell before a whole cell is filled.
      {&sweep, {1, 100, "", kSecond, 2, false},
       "\u2809 [00:00:01] [" + cells(0, ">", 39) + "] 1/100 sweeps (1m 39s)"},
      {&sweep, {50, 100, "", 10 * kSecond, 3, false},
       "\u2819 [00:00:10] [" + cells(20, ">", 19) + "] 50/100 sweeps (10s)"},
      {&sweep, {99, 100, "", 99 * kSecond, 4, false},
       "\u281A [00:01:39] [" + cells(39, ">", 0) + "] 99/100 sweeps (1s)"},
      // Full bar: no head cell.
      {&sweep, {100, 100, "", 20 * kSecond, 28, false},
       "\u2808 [00:00:20] [" + cells(40, "", 0) + "] 100/100 sweeps (0s)"},
      // The spinner wraps after its 29 frames and turns blank once finished.
      {&sweep, {100, 100, "", 20 * kSecond, 29, false},
       "\u2801 [00:00:20] [" + cells(40, "", 0) + "] 100/100 sweeps (0s)"},
      {&sweep, {100, 100, "done", 20 * kSecond, 7, true},
       "  [00:00:20] [" + cells(40, "", 0) + "] 100/100 sweeps (0s)"},
      // A position past the length fills the bar and is shown as it is.
      {&sweep, {150, 100, "", 0, 1, false}, "\u2801 [00:00:00] [" + cells(40, "", 0) + "] 150/100 sweeps (0s)"},
      {&sweep, {3, 1000, "", (86400 + 7205) * kSecond, 1, false},
       "\u2801 [1d 02:00:05] [" + cells(0, ">", 39) + "] 3/1000 sweeps (360d 01h)"},
      // Two progress characters: no head cell at all.
      {&slot, {5, 10, "T=300.0000", 3 * kSecond, 1, false},
       "  T=300.0000 [00:00:03/3s] [" + cells(10, "", 10, kFull, kLight) + "] 5/10"},
      {&slot, {1, 100, "T=1.0000", kSecond, 1, false},
       "  T=1.0000 [00:00:01/1m 39s] [" + cells(0, "", 20, kFull, kLight) + "] 1/100"},
      {&slot, {0, 10, "", 0, 0, false}, "   [00:00:00/?] [" + cells(0, "", 20, kFull, kLight) + "] 0/10"},
      {&slot, {10, 10, "T=1.0000 \u2713", 4 * kSecond, 1, true},
       "  T=1.0000 \u2713 [00:00:04/0s] [" + cells(20, "", 0, kFull, kLight) + "] 10/10"},
  };
  for (const Case& c : cases) {
    // Filled cells are rounded down: 99 of 100 on 40 cells is 39.6, so 39 cells and the head. The
    // 80 columns passed here do not shorten a line whose bar has a fixed width; the 3/1000 case
    // comes to 83 columns and is expected whole.
    EXPECT_EQ(c.style->render(c.bar, false, 80), c.line) << c.bar.position << "/" << c.bar.length;
  }
}

TEST(ProgressBarTest, ColouredLines) {
  const ProgressStyle sweep = style_of(kSweepTemplate, "#>-");
  const ProgressStyle slot = style_of(kSlotTemplate, "\u2588\u2591");
  EXPECT_TRUE(sweep.has_colours());
  EXPECT_FALSE(ProgressStyle().has_colours());
  // The head is coloured together with the filled part, so one cyan run holds the 20 filled cells
  // and the head, and the blue run holds the other 19. Each run ends with its own reset sequence,
  // so no colour leaks into the literal brackets.
  EXPECT_EQ(sweep.render({50, 100, "", 10 * kSecond, 3, false}, true, 80),
            "\x1b[32m\u2819\x1b[0m [00:00:10] [\x1b[36m" + cells(20, ">", 0) + "\x1b[0m\x1b[34m" +
                cells(0, "", 19) + "\x1b[0m] 50/100 sweeps (10s)");
  // Empty parts carry no escape sequences.
  EXPECT_EQ(sweep.render({0, 100, "", 0, 0, false}, true, 80),
            "\x1b[32m\u2801\x1b[0m [00:00:00] [\x1b[34m" + cells(0, "", 40) +
                "\x1b[0m] 0/100 sweeps (?)");
  EXPECT_EQ(slot.render({5, 10, "T=1.0000", 3 * kSecond, 1, false}, true, 80),
            "  T=1.0000 [00:00:03/3s] [\x1b[36m" + repeat(kFull, 10) + "\x1b[0m\x1b[2m" +
                repeat(kLight, 10) + "\x1b[0m] 5/10");
}

// A rejected template yields an empty optional, not a partly parsed style. The rejected texts
// cover unbalanced braces, an unknown placeholder or colour, an empty colour name, a malformed or
// excessive width and a line break in the literal text.
TEST(ProgressBarTest, TemplateRejection) {
  const char* rejected[] = {
      "{bar",          "}",          "{unknown}",       "{bar:40.cyan/}", "{bar:40.nocolour}",
      "{bar:4x}",      "{bar:.}",    "{spinner:.green", "a\nb",           "{bar:99999}",
      "{msg:>}x{pos}}", "{pos:.cyan.}",
  };
  for (const char* text : rejected) EXPECT_FALSE(ProgressStyle::from_template(text)) << text;

  const BarSnapshot bar{5, 10, "ab", 0, 0, false};
  struct Case {
    const char* text;
    const char* line;
  };
  // Doubled braces stand for literal ones, so "{{{pos}}}" is a brace, the position and a brace.
  // Centring "ab" in 5 columns leaves 3 spaces, and the odd one goes to the right.
  const Case accepted[] = {
      {"{{{pos}}}", "{5}"},
      {"[{msg:>4}|{msg:<4}|{msg:^5}]", "[  ab|ab  | ab  ]"},
      {"{pos:.red.bold}/{len}", "5/10"},
      {"{bar:4}", "\u2588\u2588\u2591\u2591"},
  };
  for (const Case& c : accepted) {
    const std::optional<ProgressStyle> style = ProgressStyle::from_template(c.text);
    // ASSERT ends the test here on an empty optional, which the next statement would otherwise
    // dereference. The unchecked dereference after the loop relies on it too, since its template
    // is one of those accepted here.
    ASSERT_TRUE(style) << c.text;
    EXPECT_EQ(style->render(bar, false, 80), c.line) << c.text;
  }
  EXPECT_EQ(ProgressStyle::from_template("{pos:.red.bold}")->render(bar, true, 80),
            "\x1b[31;1m5\x1b[0m");
}

TEST(ProgressBarTest, DefaultTemplateFillsTheLine) {
  // "{wide_bar} {pos}/{len}": " 5/10" leaves 15 of 20 columns to the bar.
  ProgressStyle style;
  // Half of the 15 columns left is 7.5, so 7 cells are filled and 8 are not. With a head
  // character, as further below, the split becomes 7, the head and 7.
  EXPECT_EQ(style.render({5, 10, "", 0, 0, false}, false, 20),
            cells(7, "", 8, kFull, kLight) + " 5/10");
  // The fallback of a rejected template keeps the progress characters it is given.
  style = ProgressStyle::from_template("{bar").value_or(ProgressStyle());
  style.set_progress_chars("#>-");
  EXPECT_EQ(style.render({5, 10, "", 0, 0, false}, false, 20), cells(7, ">", 7) + " 5/10");
  // The text alone needs 5 columns, more than the 3 available: the bar shrinks to nothing and the
  // text is still written in full.
  EXPECT_EQ(style.render({5, 10, "", 0, 0, false}, false, 3), " 5/10");
}

// The table fixes which setting wins. A force value other than "0" comes first, even an empty one;
// after that NO_COLOR, an unset or "dumb" TERM, CLICOLOR equal to "0" and redirected output each
// turn colours off. An unset variable, passed as null, differs from an empty one: an empty TERM
// keeps colours, an unset one does not.
TEST(ProgressBarTest, ColourDecision) {
  struct Case {
    bool stdout_terminal;
    const char* no_color;
    const char* term;
    const char* clicolor;
    const char* force;
    bool colours;
  };
  const Case cases[] = {
      {true, nullptr, "xterm", nullptr, nullptr, true},
      {true, nullptr, "", nullptr, nullptr, true},
      // Standard output redirected.
      {false, nullptr, "xterm", nullptr, nullptr, false},
      {false, nullptr, "xterm", nullptr, "1", true},
      // NO_COLOR set at all, the empty value included.
      {true, "", "xterm", nullptr, nullptr, false},
      {true, "1", "xterm", nullptr, nullptr, false},
      {true, nullptr, nullptr, nullptr, nullptr, false},
      {true, nullptr, "dumb", nullptr, nullptr, false},
      {true, nullptr, "xterm", "0", nullptr, false},
      {true, nullptr, "xterm", "1", nullptr, true},
      {true, nullptr, "xterm", "", nullptr, true},
      {true, nullptr, "xterm", "0", "0", false},
      {true, nullptr, "xterm", nullptr, "0", true},
      // CLICOLOR_FORCE set and not "0" wins over everything.
      {false, "1", nullptr, "0", "yes", true},
      {false, nullptr, "dumb", nullptr, "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_progress_colours(c.stdout_terminal, c.no_color, c.term, c.clicolor, c.force),
              c.colours)
        << c.stdout_terminal << " " << (c.no_color ? c.no_color : "(unset)") << " "
        << (c.term ? c.term : "(unset)") << " " << (c.clicolor ? c.clicolor : "(unset)") << " "
        << (c.force ? c.force : "(unset)");
  }
  // The answer depends on the environment the tests run in, so only its agreement between two
  // calls can be checked.
  EXPECT_EQ(progress_colours(), progress_colours());
}

// The first frame has no control prefix because there is nothing to erase. Later ones start with a
// carriage return and an erase to the end of the screen, and the finishing one ends with a line
// break, which leaves the cursor below the closed line.
TEST(ProgressBarTest, DrawsOneLineInPlaceAndClosesItWhenFinished) {
  ManualClock clock;
  const auto sink = std::make_shared<MemorySink>();
  {
    const ProgressBar bar(100, sink, &clock);
    bar.set_style(style_of(kSweepTemplate, "#>-"));
    EXPECT_TRUE(sink->frames().empty());  // creating and styling draw nothing

    clock.advance_ns(kSecond);
    bar.set_position(10);
    clock.advance_ns(kSecond);
    bar.set_position(20);
    // Finishing moves the position to the length, from 20 to 100. It comes at the same clock
    // reading as the update before it and is drawn all the same, as it does not wait for the gate.
    bar.finish_with_message("done");
    EXPECT_EQ(bar.position(), 100u);
    EXPECT_EQ(bar.message(), "done");
    EXPECT_TRUE(bar.is_finished());
    bar.set_message("later");  // a closed, finished line is not drawn again
  }
  const std::vector<std::string> expected = {
      "\u2801 [00:00:01] [" + cells(4, ">", 35) + "] 10/100 sweeps (9s)",
      "\r\x1b[J\u2809 [00:00:02] [" + cells(8, ">", 31) + "] 20/100 sweeps (8s)",
      "\r\x1b[J  [00:00:02] [" + cells(40, "", 0) + "] 100/100 sweeps (0s)\n",
  };
  EXPECT_EQ(sink->frames(), expected);
}

// The gate decides whether an update goes on to drawing, not whether it is stored. All 1000
// updates come at one clock reading, so only the first is drawn; one nanosecond short of a
// millisecond the gate is still shut.
TEST(ProgressBarTest, AboutOnePositionUpdatePerMillisecondGoesThrough) {
  ManualClock clock(5 * kSecond);
  const auto sink = std::make_shared<MemorySink>();
  const ProgressBar bar(1'000'000, sink, &clock);
  bar.set_style(style_of("{spinner} {pos}", "#-"));
  for (std::uint64_t i = 1; i <= 1000; ++i) bar.set_position(i);
  EXPECT_EQ(bar.position(), 1000u);  // every update is stored
  EXPECT_EQ(sink->frames().size(), 1u);
  clock.advance_ns(kMs - 1);
  bar.set_position(1005);
  EXPECT_EQ(sink->frames().size(), 1u);
  clock.advance_ns(1);
  bar.set_position(1010);
  EXPECT_EQ(bar.position(), 1010u);
  // The spinner moves on once per update let through.
  const std::vector<std::string> expected = {"\u2801 1", "\r\x1b[J\u2809 1010"};
  EXPECT_EQ(sink->frames(), expected);
  for (std::uint64_t i = 1; i <= 3; ++i) {
    clock.advance_ns(kMs);
    bar.set_position(1010 + i);
  }
  // Three more updates pass, making five in all, so the fifth tick's glyph is expected. Had the
  // held-back updates moved the spinner, this frame would show another one.
  EXPECT_EQ(sink->last_frame(), "\r\x1b[J\u2812 1013");
}

// The temperature bar is advanced once per job start, and jobs on several workers start
// within the same millisecond: each advance must reach the bar's line, or the bar shows the
// count of the first start until the run ends.
TEST(ProgressBarTest, EveryAdvanceReachesTheDrawnLine) {
  ManualClock clock;
  const auto sink = std::make_shared<MemorySink>();
  const ProgressBar bar(5, sink, &clock);
  bar.set_style(style_of("{spinner} {pos}/{len}", "#-"));
  // Unlike repeated calls of set_position, three advances at one clock reading give three frames.
  for (int i = 0; i < 3; ++i) bar.advance(1);
  const std::vector<std::string> expected = {"\u2801 1/5", "\r\x1b[J\u2809 2/5",
                                             "\r\x1b[J\u2819 3/5"};
  EXPECT_EQ(sink->frames(), expected);

  // In a container the line is kept even when the redraw limit holds the redraw back, and
  // the next redraw of the block shows it.
  const auto block_sink = std::make_shared<MemorySink>();
  MultiProgress container(block_sink);
  const ProgressBar counter(5, block_sink, &clock);
  const ProgressBar other(5, block_sink, &clock);
  container.add(counter);
  container.add(other);
  counter.set_style(style_of("{pos}/{len}", "#-"));
  other.set_style(style_of("{msg}", "#-"));
  // Messages skip the millisecond gate: the clock stands still, yet all 20 are drawn and only the
  // redraw budget limits them.
  for (int i = 0; i < 20; ++i) other.set_message(std::to_string(i));  // uses up the burst
  for (int i = 0; i < 4; ++i) counter.advance(1);
  EXPECT_EQ(block_sink->frames().size(), 20u);
  // At twenty redraws per second, 50 ms earns exactly one, which the next message spends. That
  // single frame has to carry the counter's four held-back advances as well.
  clock.advance_ns(50 * kMs);
  other.set_message("x");
  EXPECT_EQ(block_lines(block_sink->last_frame()), (std::vector<std::string>{"4/5", "x"}));
}

// A clock that counts its readings.
class CountingClock final : public ProgressClock {
 public:
  std::int64_t now_ns() const noexcept override {
    // The reading is const in the interface, so the counter has to be mutable. Relaxed order is
    // enough because the number alone matters and no other data is published through it.
    readings_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  std::uint64_t readings() const { return readings_.load(std::memory_order_relaxed); }

 private:
  mutable std::atomic<std::uint64_t> readings_{0};
};

// The sweep loop sets a slot bar's position after every sweep: for a bar that never draws
// (hidden, or on a target that is not live) that is a store and a flag test, without even a
// clock reading.
TEST(ProgressBarTest, PositionUpdatesOfABarThatNeverDrawsReadNoClock) {
  struct Case {
    const char* name;
    bool hide;
    bool live;
    bool in_container;
  };
  const Case cases[] = {
      {"hidden", true, true, false},
      {"hidden member", true, true, true},
      {"not live", false, false, false},
      {"member of a container that is not live", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingClock clock;
    const auto sink = std::make_shared<MemorySink>(c.live);
    MultiProgress container(sink);
    const ProgressBar bar(1000, sink, &clock);
    // The bar joins the container before it is hidden, so the hidden member case covers a bar that
    // changes after joining.
    if (c.in_container) container.add(bar);
    if (c.hide) bar.set_hidden();
    bar.set_style(style_of(kSlotTemplate, "\u2588\u2591"));
    // Counted only after the set-up, because creating and styling a bar are free to read the
    // clock; the claim is about position updates alone.
    const std::uint64_t before = clock.readings();
    for (std::uint64_t sweep = 1; sweep <= 100; ++sweep) bar.set_position(sweep);
    EXPECT_EQ(bar.position(), 100u);
    EXPECT_EQ(clock.readings(), before);
    bar.finish_with_message("x");
    EXPECT_TRUE(bar.is_finished());
    EXPECT_TRUE(sink->frames().empty());
  }
  // A drawn bar still reads the clock for its gate.
  CountingClock clock;
  const ProgressBar drawn(1000, std::make_shared<MemorySink>(), &clock);
  const std::uint64_t before = clock.readings();
  drawn.set_position(1);
  EXPECT_GT(clock.readings(), before);
}

// Whether standard error draws is decided by whoever makes the sink, never by the bars.
TEST(ProgressBarTest, StandardErrorDrawsOnlyWhenItsCallerSaysSo) {
  EXPECT_TRUE(make_stderr_sink(true)->is_live());
  const std::shared_ptr<DrawSink> quiet = make_stderr_sink(false);
  EXPECT_FALSE(quiet->is_live());
  // Even the first update, which a drawn bar would let through, must leave the reading count
  // unchanged on this sink.
  CountingClock clock;
  const ProgressBar bar(10, quiet, &clock);
  const std::uint64_t before = clock.readings();
  bar.set_position(3);
  EXPECT_EQ(clock.readings(), before);
}

TEST(ProgressBarTest, AtMostTwentyRedrawsPerSecondWithABurstOfTwenty) {
  ManualClock clock;
  const auto sink = std::make_shared<MemorySink>();
  const ProgressBar bar(10'000, sink, &clock);
  bar.set_style(style_of("{pos}", "#-"));
  // One update per millisecond for 200 ms: the burst of 20, then one per 50 ms.
  for (std::uint64_t i = 1; i <= 200; ++i) {
    clock.set_ns(static_cast<std::int64_t>(i) * kMs);
    bar.set_position(i);
  }
  // The updates of the first 20 ms spend the burst. Single redraws then follow every 50 ms, at
  // positions 51, 101 and 151, and the next would be due at 201, past the end of the loop: 20 + 3
  // = 23.
  EXPECT_EQ(sink->frames().size(), 23u);
  EXPECT_EQ(sink->last_frame(), "\r\x1b[J151");
  // After a long pause the burst is back, and no more than it.
  clock.advance_ns(10 * kSecond);
  // Ten seconds would earn 200 redraws at the normal rate, but the budget is capped at 20. The 25
  // updates span only 25 ms, too short to earn another, so the count goes from 23 to 43.
  for (std::uint64_t i = 1; i <= 25; ++i) {
    clock.advance_ns(kMs);
    bar.set_position(1000 + i);
  }
  EXPECT_EQ(sink->frames().size(), 43u);
  // Finishing draws whatever the limit.
  bar.finish_with_message("");
  EXPECT_EQ(sink->frames().size(), 44u);
  EXPECT_EQ(sink->last_frame(), "\r\x1b[J10000\n");
}

TEST(ProgressBarTest, ResetStartsPositionAndElapsedTimeAfresh) {
  ManualClock clock;
  const auto sink = std::make_shared<MemorySink>();
  const ProgressBar bar(10, sink, &clock);
  bar.set_style(style_of(kSlotTemplate, "\u2588\u2591"));
  bar.set_message("T=1.0000");
  clock.advance_ns(30 * kSecond);
  bar.finish_with_message("T=1.0000 \u2713");
  EXPECT_EQ(sink->last_frame(), "\r\x1b[J  T=1.0000 \u2713 [00:00:30/0s] [" +
                                    repeat(kFull, 20) + "] 10/10\n");

  clock.advance_ns(kSecond);
  // The reset restarts the elapsed time at the current clock reading, clears the finished flag and
  // draws at once. Its frame has no erase prefix, since erasing would act on a line that is
  // already closed.
  bar.reset();
  EXPECT_EQ(bar.position(), 0u);
  EXPECT_FALSE(bar.is_finished());
  EXPECT_EQ(bar.message(), "T=1.0000 \u2713");  // the message stays
  EXPECT_EQ(bar.length(), 10u);
  // The closed line stays on the terminal; the bar starts a new one below it.
  EXPECT_EQ(sink->last_frame(), "  T=1.0000 \u2713 [00:00:00/?] [" + repeat(kLight, 20) + "] 0/10");
  clock.advance_ns(2 * kSecond);
  // The estimate uses the time since the reset, not since creation: 2 s for 4 steps leaves 3 s for
  // the other 6.
  bar.set_position(4);
  EXPECT_EQ(sink->last_frame(),
            "\r\x1b[J  T=1.0000 \u2713 [00:00:02/3s] [" + cells(8, "", 12, kFull, kLight) + "] 4/10");
}

TEST(ProgressBarTest, ReleaseFinishesAnUnfinishedBarInPlace) {
  ManualClock clock;
  const auto sink = std::make_shared<MemorySink>();
  std::optional<ProgressBar> copy;
  {
    const ProgressBar bar(10, sink, &clock);
    bar.set_style(style_of("{msg} {pos}/{len}", "#-"));
    bar.set_message("T=2.0000");
    bar.set_position(3);
    bar.set_position(5);  // within the same millisecond: stored, not drawn
    // The copy shares the bar's state instead of duplicating it, so the bar is finished only when
    // its last holder goes. The end of this scope therefore adds no frame.
    copy = bar;
  }
  // Another holder keeps the bar alive.
  EXPECT_EQ(sink->frames().size(), 2u);
  EXPECT_FALSE(copy->is_finished());
  EXPECT_EQ(copy->position(), 5u);
  // This is the reset of the optional, which destroys the last holder, not the reset of the bar.
  // The release moves the position from the undrawn 5 to the length and closes the line.
  copy.reset();
  const std::vector<std::string> expected = {"T=2.0000 0/10", "\r\x1b[JT=2.0000 3/10",
                                             "\r\x1b[JT=2.0000 10/10\n"};
  EXPECT_EQ(sink->frames(), expected);

  // A finished bar is left as it is.
  {
    const ProgressBar bar(10, sink, &clock);
    bar.set_style(style_of("{msg} {pos}/{len}", "#-"));
    bar.set_position(4);
    bar.finish_with_message("ok");
  }
  // Three frames came from the first bar and two from this one, so the release of a finished bar
  // added none.
  EXPECT_EQ(sink->frames().size(), 5u);
  EXPECT_EQ(sink->last_frame(), "\r\x1b[Jok 10/10\n");
}

TEST(ProgressBarTest, HiddenBarsAndBarsOnADeadTerminalDrawNothing) {
  ManualClock clock;
  const auto sink = std::make_shared<MemorySink>();
  const auto dead = std::make_shared<MemorySink>(/*live=*/false);
  {
    const ProgressBar hidden = ProgressBar::hidden(10);
    const ProgressBar made_hidden(10, sink, &clock);
    made_hidden.set_hidden();
    const ProgressBar on_dead(10, dead, &clock);
    // Runs the same calls on a bar made hidden, one hidden later and one on a sink that is not
    // live. Position 7 plus one advance gives 8 on each, so the state does not depend on drawing.
    for (const ProgressBar* bar : {&hidden, &made_hidden, &on_dead}) {
      bar->set_style(style_of(kSlotTemplate, "\u2588\u2591"));
      bar->reset();
      bar->set_message("T=1.0000");
      bar->set_position(7);
      clock.advance_ns(kMs);
      bar->advance(1);
      // The state is kept.
      EXPECT_EQ(bar->position(), 8u);
      EXPECT_EQ(bar->message(), "T=1.0000");
    }
    made_hidden.finish_with_message("x");
    EXPECT_TRUE(made_hidden.is_finished());
    EXPECT_EQ(made_hidden.position(), 10u);
  }
  // Checked after the scope has ended, so that the releases of the unfinished bars are covered
  // too.
  EXPECT_TRUE(sink->frames().empty());
  EXPECT_TRUE(dead->frames().empty());
}

TEST(ProgressBarTest, ContainerDrawsItsMembersAsABlockInMemberOrder) {
  ManualClock clock;
  const auto sink = std::make_shared<MemorySink>();
  const ProgressStyle style = style_of("{msg} {pos}/{len}", "#-");
  MultiProgress container(sink);
  const ProgressBar a(10, sink, &clock);
  const ProgressBar b(20, sink, &clock);
  const ProgressBar c(30, sink, &clock);
  container.add(a);
  container.add(c);
  // Inserting at index 1 puts b between a and c, so the block follows the container's order and
  // not the order in which members joined.
  container.insert(1, b);
  for (const ProgressBar* bar : {&a, &b, &c}) bar->set_style(style);
  EXPECT_EQ(container.member_count(), 3u);
  EXPECT_TRUE(sink->frames().empty());

  // Members that were not updated yet show their first line.
  a.set_message("a");
  b.set_message("b");
  c.set_position(3);
  // Lines are joined by line breaks with none after the last, so the cursor rests on the block's
  // last row. Redrawing three rows therefore moves up two, not three, before erasing.
  const std::vector<std::string> expected = {
      "a 0/10\n 0/20\n 0/30",
      "\r\x1b[2A\x1b[Ja 0/10\nb 0/20\n 0/30",
      "\r\x1b[2A\x1b[Ja 0/10\nb 0/20\n 3/30",
  };
  EXPECT_EQ(sink->frames(), expected);

  // Closed once every member is finished; finished members are not drawn again.
  a.finish_with_message("a");
  b.finish_with_message("b");
  EXPECT_EQ(sink->last_frame(), "\r\x1b[2A\x1b[Ja 10/10\nb 20/20\n 3/30");
  c.finish_with_message("c");
  EXPECT_EQ(sink->last_frame(), "\r\x1b[2A\x1b[Ja 10/10\nb 20/20\nc 30/30\n");
  const std::size_t frames = sink->frames().size();
  // Stored but not drawn, as the block is closed. The new text surfaces in the block that the
  // reset below opens, where a and c still stand as finished.
  a.set_message("again");
  EXPECT_EQ(sink->frames().size(), frames);
  // A reset member opens a new block below the closed one.
  b.reset();
  EXPECT_EQ(sink->last_frame(), "again 10/10\nb 0/20\nc 30/30");
}

TEST(ProgressBarTest, ContainerCountsWrappedRowsAndSkipsHiddenMembers) {
  ManualClock clock;
  const auto sink = std::make_shared<MemorySink>(true, /*columns=*/10);
  MultiProgress container(sink);
  const ProgressBar wide(10, sink, &clock);
  const ProgressBar hidden(10, sink, &clock);
  const ProgressBar narrow(10, sink, &clock);
  container.add(wide);
  container.add(hidden);
  container.add(narrow);
  hidden.set_hidden();
  wide.set_style(style_of("{msg}", "#-"));
  narrow.set_style(style_of("{msg}", "#-"));
  hidden.set_style(style_of("{msg}", "#-"));
  EXPECT_EQ(container.member_count(), 3u);

  wide.set_message("0123456789abcde");   // 15 columns: 2 rows
  hidden.set_message("never shown");
  narrow.set_message("0123456789");      // exactly 10 columns: 1 row
  const std::vector<std::string> frames = sink->frames();
  // Three members but two frames, because the hidden one's message draws nothing. The first frame
  // ends in a line break that is only the separator before the narrow bar's still empty line, not
  // the mark of a closed block.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], "0123456789abcde\n");
  // The wide line takes two rows and the empty one still counts as one, so the move is up two.
  // Counting lines instead of rows would go up one and leave the first row on the screen.
  EXPECT_EQ(frames[1], "\r\x1b[2A\x1b[J0123456789abcde\n0123456789");
  narrow.set_message("x");
  EXPECT_EQ(sink->last_frame(), "\r\x1b[2A\x1b[J0123456789abcde\nx");
}

TEST(ProgressBarTest, ContainerRedrawsAtMostTwentyTimesPerSecondForAllMembers) {
  ManualClock clock;
  const auto sink = std::make_shared<MemorySink>();
  MultiProgress container(sink);
  // The vector may relocate its bars as it grows. They are handles to shared state, so this
  // finishes none of them as long as one holder remains.
  std::vector<ProgressBar> bars;
  for (int i = 0; i < 5; ++i) {
    bars.emplace_back(10, sink, &clock);
    container.add(bars.back());
    bars.back().set_style(style_of("{msg}", "#-"));
  }
  // Six rounds over five bars make 30 messages at one clock reading, of which 20 are drawn. The
  // last two rounds are only kept, and their "5" shows up in the frame drawn 50 ms later.
  for (int round = 0; round < 6; ++round) {
    for (const ProgressBar& bar : bars) bar.set_message(std::to_string(round));
  }
  EXPECT_EQ(sink->frames().size(), 20u);
  clock.advance_ns(50 * kMs);
  bars[4].set_message("late");
  // The one redraw earned in 50 ms went to "late", so this message is stored without a frame and
  // the expected block still shows the earlier one.
  bars[4].set_message("later");
  EXPECT_EQ(sink->frames().size(), 21u);
  EXPECT_EQ(block_lines(sink->last_frame()),
            (std::vector<std::string>{"5", "5", "5", "5", "late"}));
}

TEST(ProgressBarTest, MembersOutliveTheContainerAndFinishAtRelease) {
  ManualClock clock;
  const auto sink = std::make_shared<MemorySink>();
  {
    std::vector<ProgressBar> bars;
    {
      MultiProgress container(sink);
      for (std::size_t i = 0; i < 3; ++i) {
        bars.emplace_back(5, sink, &clock);
        container.insert(i, bars.back());
        bars.back().set_style(style_of("{msg} {pos}/{len}", "#-"));
      }
    }
    // The container object is already gone, yet one member's update still draws the lines of all
    // three.
    bars[1].set_message("m");
    EXPECT_EQ(sink->last_frame(), " 0/5\nm 0/5\n 0/5");
  }
  // Released one after another; the last one closes the block.
  const std::vector<std::string> frames = sink->frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[1], "\r\x1b[2A\x1b[J 5/5\nm 0/5\n 0/5");
  EXPECT_EQ(frames[3], "\r\x1b[2A\x1b[J 5/5\nm 5/5\n 5/5\n");
}

// Several workers drive shared slot bars and one counter bar at once, as the independent jobs
// do, on a clock that the workers move (so that many updates pass the gate) or on the steady
// clock; run under ThreadSanitizer as well.
void drive_slot_bars_concurrently(bool steady_clock) {
  // More threads than slots, so several workers reset, move and finish the same bar at once.
  constexpr std::uint64_t kThreads = 8;
  constexpr std::uint64_t kSlots = 3;
  constexpr std::uint64_t kJobs = 40;
  constexpr std::uint64_t kSweeps = 500;
  ManualClock manual;
  // A null clock selects the steady one. The workers still advance the manual clock in that mode,
  // but no bar reads it.
  const ProgressClock* clock = steady_clock ? nullptr : &manual;
  const auto sink = std::make_shared<MemorySink>();
  {
    MultiProgress container(sink);
    // Declared before the slots and so released after them. Until then it is unfinished, even at
    // 40 of 40, which keeps the block open while slot bars finish and are reset.
    const ProgressBar jobs(kJobs, sink, clock);
    container.add(jobs);
    jobs.set_style(style_of("{spinner} {pos}/{len} jobs", "#>-"));
    std::vector<ProgressBar> slots;
    for (std::uint64_t i = 0; i < kSlots; ++i) {
      slots.emplace_back(kSweeps, sink, clock);
      container.insert(i + 1, slots.back());
      slots.back().set_style(style_of(kSlotTemplate, "\u2588\u2591"));
    }
    std::atomic<std::uint64_t> next_job{0};
    std::atomic<std::uint64_t> next_slot{0};
    std::vector<std::thread> workers;
    for (std::uint64_t t = 0; t < kThreads; ++t) {
      workers.emplace_back([&] {
        // The old value is returned, so exactly the values 0 to 39 start a job and each worker
        // leaves on its first value of 40 or more.
        while (next_job.fetch_add(1) < kJobs) {
          jobs.advance(1);
          const ProgressBar& bar = slots[next_slot.fetch_add(1) % kSlots];
          bar.reset();
          bar.set_message("T=1.0000");
          for (std::uint64_t sweep = 1; sweep <= kSweeps; ++sweep) {
            // Over 40 jobs of 500 sweeps at 0.1 ms each, the shared clock moves 2 s, far enough
            // for the gate and the redraw budget to open many times.
            manual.advance_ns(100'000);
            bar.set_position(sweep);
          }
          bar.finish_with_message("T=1.0000 \u2713");
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(jobs.position(), kJobs);
    for (const ProgressBar& bar : slots) {
      // Holds whatever the interleaving: each worker's updates of a slot come before its own
      // finish, so the last finish on that slot follows them all and leaves the full position and
      // the finishing message.
      EXPECT_EQ(bar.position(), kSweeps);
      EXPECT_EQ(bar.message(), "T=1.0000 \u2713");
    }
  }
  const std::vector<std::string> frames = sink->frames();
  ASSERT_GE(frames.size(), 2u);
  // Each frame after the first must climb three rows and hold four lines. A block closed too early
  // would show as a frame without the prefix, and a torn update as a wrong line count.
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].rfind("\r\x1b[3A\x1b[J", 0), 0u) << i;
    EXPECT_EQ(block_lines(frames[i]).size(), 4u) << i;
  }
  const std::vector<std::string> last = block_lines(frames.back());
  // Finished by its release, so the spinner is blank, and that blank and the literal space give
  // the two leading spaces.
  EXPECT_EQ(last[0], "  40/40 jobs");
  for (std::size_t i = 1; i < last.size(); ++i) {
    // Only the bar and the count are compared, since the times in the line depend on how the
    // threads ran.
    EXPECT_NE(last[i].find("[" + repeat(kFull, 20) + "] 500/500"), std::string::npos) << last[i];
  }
  EXPECT_EQ(frames.back().back(), '\n');
}

TEST(ProgressBarTest, ConcurrentUpdatesOfSlotBars) {
  drive_slot_bars_concurrently(false);
  drive_slot_bars_concurrently(true);
}

}  // namespace
}  // namespace tolvex::runner
