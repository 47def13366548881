/*
 * Turns the configured switches and the state of standard error into what a run logs and draws.
 * The functions that ask the process, through isatty and TERM, pass the answers to siblings that
 * decide from their arguments alone.
 */
#include "runner/progress/progress_settings.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "support/utf8.hpp"

namespace tolvex::runner {
namespace {

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace

ProgressSettings decide_progress_settings(bool progress_bar, std::uint64_t progress_log_interval,
                                          std::uint64_t total_sweeps, bool stderr_is_terminal) {
  ProgressSettings settings;
  settings.show_bar = progress_bar && stderr_is_terminal;
  if (progress_log_interval != 0) {
    settings.log_interval = progress_log_interval;
  } else if (!settings.show_bar) {
    // Integer division gives 0 below 20 sweeps, which would mean no lines at all; the floor of 1
    // keeps them for such short runs.
    settings.log_interval = std::max<std::uint64_t>(1, total_sweeps / 20);
  }
  return settings;
}

ProgressSettings compute_progress_settings(bool progress_bar, std::uint64_t progress_log_interval,
                                           std::uint64_t total_sweeps) {
  return decide_progress_settings(progress_bar, progress_log_interval, total_sweeps,
                                  stderr_is_terminal());
}

bool stderr_draws_bars(bool stderr_is_terminal, const char* term) {
  // Null is ruled out first, because building a string_view from a null pointer is undefined.
  if (!stderr_is_terminal || term == nullptr) return false;
  const std::string_view value(term);
  return utf8::is_valid(value) && value != "dumb";
}

bool stderr_draws_bars() { return stderr_draws_bars(stderr_is_terminal(), std::getenv("TERM")); }

}  // namespace tolvex::runner
