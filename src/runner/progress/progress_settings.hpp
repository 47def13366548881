#pragma once
// The one decision that governs both progress outputs of a run: the progress lines written
// through the log and the progress bars drawn on standard error.

#include <cstdint>

namespace tolvex::runner {

struct ProgressSettings {
  // Sweeps between progress log lines; 0 means that no progress line is written at all.
  std::uint64_t log_interval = 0;
  // Whether the bars of this run may be drawn; when false every bar is hidden.
  bool show_bar = false;
};

// The settings for the `output` keys `progress_bar` and `progress_log_interval` and the run's
// total sweep count (equilibration plus measurement, at least 1), with the terminal test of
// standard error made here. Computed once per run by the model driver.
ProgressSettings compute_progress_settings(bool progress_bar, std::uint64_t progress_log_interval,
                                           std::uint64_t total_sweeps);

// The same decision for a given answer of the terminal test: bars only with `progress_bar` on
// a terminal; a given interval is used unchanged, and without bars the automatic interval is
// max(1, total / 20) (total 1000 gives 50).
ProgressSettings decide_progress_settings(bool progress_bar, std::uint64_t progress_log_interval,
                                          std::uint64_t total_sweeps, bool stderr_is_terminal);

// Whether bars shown on standard error are drawn at all: standard error is a terminal and
// `TERM` is set to valid text other than "dumb". A bar that may be shown but is not drawn
// still keeps its state; nothing is written in its place.
bool stderr_draws_bars();

// The same for given answers: `term` is the value of `TERM`, or nullptr when it is unset.
bool stderr_draws_bars(bool stderr_is_terminal, const char* term);

}  // namespace tolvex::runner
