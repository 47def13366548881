/*
 * Drives the sweep bar and the block of temperature and slot bars against a hand-moved clock and
 * an in-memory sink, so elapsed times, estimates and escape codes can be compared as exact
 * strings. The drawing tests create bars over a sink and a clock, move them, then read the frames
 * back. A slot bar is taken with a temperature, moved, finished, and can then be taken again.
 * Where the final frame matters, the bars live in an inner scope, because releasing an unfinished
 * block draws once more.
 */
#include "runner/progress/progress_display.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/progress_frames.hpp"

namespace tolvex::runner {
namespace {

using namespace testing::progress_frames;

// An interval of 0 together with a shown bar is the pair decide_progress_settings returns for an
// automatic interval on a terminal.
const ProgressSettings kShown{.log_interval = 0, .show_bar = true};
const ProgressSettings kHidden{.log_interval = 50, .show_bar = false};

// The cells of a slot bar, 20 wide.
std::string slot_cells(std::size_t filled) {
  // The count must not exceed 20, since the unsigned subtraction would wrap. Position 4 of 10
  // fills 8 cells.
  return cells(filled, "", 20 - filled, kFull, kLight);
}

TEST(ProgressDisplayTest, SlotBarMessages) {
  struct Case {
    double temperature;
    const char* running;
    const char* done;
  };
  // Four decimals are kept with rounding, so 1.23456 reads 1.2346, and negative zero keeps its
  // sign. The done text is the running text plus a space and a check mark.
  const Case cases[] = {
      {300.0, "T=300.0000", "T=300.0000 \u2713"},
      {1.23456, "T=1.2346", "T=1.2346 \u2713"},
      {0.0, "T=0.0000", "T=0.0000 \u2713"},
      {-0.0, "T=-0.0000", "T=-0.0000 \u2713"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slot_bar_message(c.temperature), c.running);
    EXPECT_EQ(slot_bar_done_message(c.temperature), c.done);
  }
}

TEST(ProgressDisplayTest, SweepBarIsOneLineFinishedWithDone) {
  // Declared before the bars, which are given its address, so that it outlives them.
  ManualClock clock;
  const auto sink = std::make_shared<MemorySink>();
  {
    const ProgressBar bar = create_sweep_bar(1000, kShown, {sink, &clock});
    EXPECT_EQ(bar.length(), 1000u);
    EXPECT_EQ(bar.position(), 0u);
    clock.advance_ns(kSecond);
    // One second for 250 sweeps puts the remaining 750 at 3 s. A quarter of the 40 cells is 10
    // full ones, followed by the head and 29 unfilled ones.
    bar.set_position(250);
    finish_sweep_bar(bar);
    EXPECT_EQ(bar.position(), 1000u);
    EXPECT_EQ(bar.message(), "done");
    EXPECT_TRUE(bar.is_finished());
  }
  // The template shows no message; releasing the finished bar draws nothing more.
  const std::vector<std::string> expected = {
      "\u2801 [00:00:01] [" + cells(10, ">", 29) + "] 250/1000 sweeps (3s)",
      "\r\x1b[J  [00:00:01] [" + cells(40, "", 0) + "] 1000/1000 sweeps (0s)\n",
  };
  EXPECT_EQ(sink->frames(), expected);
}

TEST(ProgressDisplayTest, SweepBarIsColouredWhenTheTargetAsksForColours) {
  ManualClock clock;
  const auto sink = std::make_shared<MemorySink>(true, 80, /*colours=*/true);
  const ProgressBar bar = create_sweep_bar(100, kShown, {sink, &clock});
  // The position does not change here, yet the call draws the first frame; with no progress made,
  // the estimate is a question mark.
  bar.set_position(0);
  // Code 32 turns the spinner green and 34 turns the cells blue; each is reset by code 0 before
  // the plain text goes on.
  EXPECT_EQ(sink->last_frame(), "\x1b[32m\u2801\x1b[0m [00:00:00] [\x1b[34m" +
                                    cells(0, "", 40) + "\x1b[0m] 0/100 sweeps (?)");
}

TEST(ProgressDisplayTest, BarsThatAreNotShownOrNotLiveDrawNothing) {
  ManualClock clock;
  const auto live = std::make_shared<MemorySink>();
  const auto dead = std::make_shared<MemorySink>(/*live=*/false);  // e.g. TERM unset or "dumb"
  struct Case {
    ProgressSettings progress;
    std::shared_ptr<MemorySink> sink;
  };
  // Either condition alone must silence the output: hidden bars on a live sink, and shown bars on
  // a dead one. Positions and messages are still tracked in both.
  const Case cases[] = {{kHidden, live}, {kShown, dead}};
  for (const Case& c : cases) {
    {
      const ProgressBar sweep = create_sweep_bar(100, c.progress, {c.sink, &clock});
      sweep.set_position(40);
      EXPECT_EQ(sweep.position(), 40u);
      finish_sweep_bar(sweep);
      EXPECT_EQ(sweep.message(), "done");

      // The first argument is the number of temperatures, the second the length of a slot bar and
      // the third the number of slots, so 2 slots and the temperature bar make 3 members.
      IndependentBars bars = create_independent_bars(3, 10, 2, c.progress, {c.sink, &clock});
      EXPECT_EQ(bars.container.member_count(), 3u);
      bars.temperature_bar.advance(1);
      take_slot_bar(bars.slot_bars[1], 5.0);
      bars.slot_bars[1].set_position(7);
      EXPECT_EQ(bars.temperature_bar.position(), 1u);
      EXPECT_EQ(bars.slot_bars[1].position(), 7u);
      EXPECT_EQ(bars.slot_bars[1].message(), "T=5.0000");
    }
    EXPECT_TRUE(c.sink->frames().empty());
  }
}

// Four workers and two temperatures: the block holds the temperature bar and four slot bars;
// two are never taken and are finished at full length, with an empty message, at release.
TEST(ProgressDisplayTest, IndependentBarsBlockFromStartToRelease) {
  ManualClock clock;
  const auto sink = std::make_shared<MemorySink>();
  {
    IndependentBars bars = create_independent_bars(2, 10, 4, kShown, {sink, &clock});
    EXPECT_EQ(bars.container.member_count(), 5u);
    EXPECT_EQ(bars.temperature_bar.length(), 2u);
    ASSERT_EQ(bars.slot_bars.size(), 4u);
    for (const ProgressBar& bar : bars.slot_bars) {
      EXPECT_EQ(bar.length(), 10u);
      EXPECT_EQ(bar.position(), 0u);
      EXPECT_EQ(bar.message(), "");
    }
    // Creating the block draws nothing; the first advance below draws all five lines at once.
    EXPECT_TRUE(sink->frames().empty());

    // The first job is taken: temperature bar first, then slot 0 to slot 3.
    bars.temperature_bar.advance(1);
    // Two leading spaces, an empty message and the space after it give the three spaces at the
    // start.
    const std::string unused = "   [00:00:00/?] [" + slot_cells(0) + "] 0/10";
    EXPECT_EQ(sink->last_frame(),
              "\u2801 [00:00:00] [" + cells(20, ">", 19) + "] 1/2 temperatures\n" +
                  unused + "\n" + unused + "\n" + unused + "\n" + unused);
    take_slot_bar(bars.slot_bars[0], 300.0);
    // The cursor rests on the fifth line, as the block has no closing newline, so a redraw goes up
    // 4 lines and erases from there.
    EXPECT_EQ(sink->last_frame(),
              "\r\x1b[4A\x1b[J\u2801 [00:00:00] [" + cells(20, ">", 19) +
                  "] 1/2 temperatures\n  T=300.0000 [00:00:00/?] [" + slot_cells(0) + "] 0/10\n" +
                  unused + "\n" + unused + "\n" + unused);

    clock.advance_ns(kSecond);
    bars.temperature_bar.advance(1);
    // Taken one second in, so this slot's elapsed time starts here and still reads 00:00:00 after
    // the 10 ms of sweeps below.
    take_slot_bar(bars.slot_bars[1], 310.5);
    for (std::uint64_t sweep = 1; sweep <= 10; ++sweep) {
      clock.advance_ns(kMs);
      bars.slot_bars[0].set_position(sweep);
    }
    finish_slot_bar(bars.slot_bars[0], 10, 300.0);
    EXPECT_TRUE(bars.slot_bars[0].is_finished());
    EXPECT_EQ(bars.slot_bars[0].message(), "T=300.0000 \u2713");
    bars.slot_bars[1].set_position(4);
    // Lines of bars that have not been touched keep the text of their last draw, so the two
    // untaken slots still show 00:00:00 although a second has passed.
    EXPECT_EQ(block_lines(sink->last_frame()),
              (std::vector<std::string>{
                  "\u2809 [00:00:01] [" + cells(40, "", 0) + "] 2/2 temperatures",
                  "  T=300.0000 \u2713 [00:00:01/0s] [" + slot_cells(20) + "] 10/10",
                  "  T=310.5000 [00:00:00/1s] [" + slot_cells(8) + "] 4/10",
                  unused,
                  unused,
              }));
    EXPECT_EQ(bars.temperature_bar.position(), 2u);
    EXPECT_FALSE(bars.temperature_bar.is_finished());  // the mode never finishes it
  }
  // Released: every bar still unfinished is finished in place at its full length, its message
  // kept; the closed block leaves the cursor below it.
  const std::string last = sink->last_frame();
  // The untaken slots now show one second, because their elapsed time is counted from creation and
  // is read again at release.
  EXPECT_EQ(block_lines(last),
            (std::vector<std::string>{
                "  [00:00:01] [" + cells(40, "", 0) + "] 2/2 temperatures",
                "  T=300.0000 \u2713 [00:00:01/0s] [" + slot_cells(20) + "] 10/10",
                "  T=310.5000 [00:00:00/0s] [" + slot_cells(20) + "] 10/10",
                "   [00:00:01/0s] [" + slot_cells(20) + "] 10/10",
                "   [00:00:01/0s] [" + slot_cells(20) + "] 10/10",
            }));
  // Searching backwards from index 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(last.rfind("\r\x1b[4A\x1b[J", 0), 0u);
  EXPECT_EQ(last.back(), '\n');
}

// Three workers take their first jobs within the same millisecond: the temperature bar shows
// all three starts, not only the first.
TEST(ProgressDisplayTest, TemperatureBarCountsJobsStartedTogether) {
  ManualClock clock;
  const auto sink = std::make_shared<MemorySink>();
  const IndependentBars bars = create_independent_bars(5, 10, 3, kShown, {sink, &clock});
  // The clock stands still through the loop, so a later frame must account for all three advances.
  for (std::size_t slot = 0; slot < 3; ++slot) {
    bars.temperature_bar.advance(1);
    take_slot_bar(bars.slot_bars[slot], 100.0 * static_cast<double>(slot + 1));
  }
  clock.advance_ns(kSecond);
  // One sweep of 10 in one second leaves 9 s, and fills 2 of the 20 cells.
  bars.slot_bars[2].set_position(1);
  const std::vector<std::string> lines = block_lines(sink->last_frame());
  ASSERT_EQ(lines.size(), 4u);
  // The last "] " closes the cells, so what follows is just the count; the first one would stop
  // after the elapsed time.
  EXPECT_EQ(lines[0].substr(lines[0].rfind("] ") + 2), "3/5 temperatures");
  EXPECT_EQ(lines[3], "  T=300.0000 [00:00:01/9s] [" + slot_cells(2) + "] 1/10");
}

TEST(ProgressDisplayTest, ASlotTakenAgainStartsAfresh) {
  ManualClock clock;
  const auto sink = std::make_shared<MemorySink>();
  IndependentBars bars = create_independent_bars(2, 10, 1, kShown, {sink, &clock});
  const ProgressBar& slot = bars.slot_bars[0];
  take_slot_bar(slot, 1.0);
  clock.advance_ns(5 * kSecond);
  slot.set_position(6);
  finish_slot_bar(slot, 10, 1.0);
  EXPECT_EQ(slot.position(), 10u);

  // Taking the finished slot again resets position, finished state and message, and restarts its
  // elapsed time, which reads 00:00:00 with the clock at 5 s.
  take_slot_bar(slot, 2.0);
  EXPECT_EQ(slot.position(), 0u);
  EXPECT_FALSE(slot.is_finished());
  EXPECT_EQ(slot.message(), "T=2.0000");
  EXPECT_EQ(block_lines(sink->last_frame()).back(),
            "  T=2.0000 [00:00:00/?] [" + slot_cells(0) + "] 0/10");
}

}  // namespace
}  // namespace tolvex::runner
