#pragma once
// The progress bars of the two run modes: the one `sweep_bar` of parallel tempering, and the
// multi-bar container of the independent-temperature mode with its `temperature_bar` and one
// slot bar per worker. Every bar is hidden when the run's ProgressSettings say that no bar is
// shown; a hidden bar keeps its state and draws nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runner/progress/progress_bar.hpp"
#include "runner/progress/progress_settings.hpp"

namespace tolvex::runner {

inline constexpr std::string_view kSweepBarTemplate =
    "{spinner:.green} [{elapsed_precise}] [{bar:40.cyan/blue}] {pos}/{len} sweeps ({eta})";
inline constexpr std::string_view kTemperatureBarTemplate =
    "{spinner:.green} [{elapsed_precise}] [{bar:40.cyan/blue}] {pos}/{len} temperatures";
inline constexpr std::string_view kSlotBarTemplate =
    "  {msg} [{elapsed_precise}/{eta}] [{bar:20.cyan/dim}] {pos}/{len}";
inline constexpr std::string_view kSweepBarChars = "#>-";
inline constexpr std::string_view kTemperatureBarChars = "#>-";
inline constexpr std::string_view kSlotBarChars = "\u2588\u2591";  // "█░"

// Where the bars of a run draw. The defaults, standard error and the steady clock, are the
// run's; tests give a MemorySink and a ManualClock (which must outlive the bars).
struct ProgressOutput {
  std::shared_ptr<DrawSink> sink;        // nullptr: standard error, live by stderr_draws_bars()
  const ProgressClock* clock = nullptr;  // nullptr: the steady clock
};

// The bar of parallel tempering: length `total_sweeps`, one line on standard error,
// "{spinner} [{elapsed_precise}] [{bar:40}] {pos}/{len} sweeps ({eta})" with "#>-".
ProgressBar create_sweep_bar(std::uint64_t total_sweeps, const ProgressSettings& progress,
                             const ProgressOutput& output = {});

// Finishes the sweep bar after the last chunk, with the message "done" (its template shows
// no message).
void finish_sweep_bar(const ProgressBar& sweep_bar);

// The bars of the independent-temperature mode. The members are declared so that they are
// released in the mode's order: the slot bars, the container, then the temperature bar; each
// bar still unfinished then is finished in place at its full length.
struct IndependentBars {
  // Length n; counts the jobs started; first member of the container.
  ProgressBar temperature_bar;
  // Draws its members as a block: the temperature bar, then slot 0 to slot K-1.
  MultiProgress container;
  // K bars of length `total_sweeps`, indexed by slot number.
  std::vector<ProgressBar> slot_bars;
};

// The container, then the temperature bar (length `temperature_count`), then slot bars 0 to
// `slot_count` - 1 (length `total_sweeps`), each made, put into the container, hidden when no
// bar is shown and styled before the next.
IndependentBars create_independent_bars(std::uint64_t temperature_count,
                                        std::uint64_t total_sweeps, std::uint64_t slot_count,
                                        const ProgressSettings& progress,
                                        const ProgressOutput& output = {});

// The message of a slot bar while its job runs: "T=300.0000".
std::string slot_bar_message(double temperature);

// The message of a slot bar whose job has finished: "T=300.0000 ✓".
std::string slot_bar_done_message(double temperature);

// A job takes its slot bar: the bar is reset and gets the message slot_bar_message.
void take_slot_bar(const ProgressBar& slot_bar, double temperature);

// A job finishes its slot bar: the position becomes `total_sweeps`, then the bar is finished
// with slot_bar_done_message.
void finish_slot_bar(const ProgressBar& slot_bar, std::uint64_t total_sweeps, double temperature);

}  // namespace tolvex::runner
