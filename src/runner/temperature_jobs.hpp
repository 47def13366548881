#pragma once
// The independent-temperature mode: with no parallel tempering every temperature of the list
// becomes one job that runs all its sweeps (equilibration, then measurement with sampling) on
// one worker of the run's pool, captures its snapshots, saves its own snapshot archive and
// returns its result. No replica ever meets another; the results come back in the order of
// the temperature list.

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "support/expected.hpp"
#include "lattice/snapshot_array.hpp"
#include "lattice/spin_types.hpp"
#include "monte_carlo/ensemble.hpp"
#include "monte_carlo/temperature_result.hpp"
#include "runner/progress/progress_bar.hpp"
#include "runner/progress/progress_settings.hpp"
#include "runner/run_plan.hpp"
#include "support/thread_pool.hpp"

namespace tolvex::runner {

// What every job of one run reads; built once by run_independent_temperatures and shared
// read-only by all jobs.
struct TemperatureJobContext {
  // The counter from which each job takes its slot bar, modulo `slot_bars.size()` (K, at
  // least 1, the pool's worker count); the only field that changes.
  mutable std::atomic<std::uint64_t> next_slot{0};
  std::span<const ProgressBar> slot_bars;
  // The run's plan: its `temperatures` and the optional `snapshots` table are read.
  const RunPlan& plan;
  std::uint64_t equilibration_steps = 0;
  std::uint64_t total_sweeps = 0;  // equilibration_steps + measurement_steps
  ProgressSettings progress;       // only `log_interval` is read
  std::uint64_t temperature_count = 0;
  std::uint64_t measurement_steps = 0;  // at least 1
  std::uint64_t stats_interval = 0;     // at least 1
};

// The context of a run plan: its step counts, `stats_interval` and the number of
// temperatures, with `progress` and the slot bars (at least one).
TemperatureJobContext make_temperature_job_context(const RunPlan& plan,
                                                   const ProgressSettings& progress,
                                                   std::span<const ProgressBar> slot_bars);

// Runs one job per temperature on `pool` (at most one job per worker at a time, the calling
// worker taking part) and returns the results in temperature-list order. Member i of the
// ensemble belongs to temperature i; each job takes over its member and releases it when it
// ends. The first job error recorded becomes the result:
// no further job starts, running jobs finish and every result is dropped.
template <lattice::Spin S>
Expected<std::vector<monte_carlo::TemperatureResult>> run_independent_temperatures(
    const RunPlan& plan, monte_carlo::Ensemble<S> ensemble, const ProgressSettings& progress,
    ThreadPool& pool);

// The job of list position `position` (0-based), T = temperatures[position]:
// - equilibration: `equilibration_steps` sweeps; a snapshot after sweeps 1, 1 + Ie, 1 + 2Ie, ...
//   of the phase (Ie = `equilibration_interval`, none when 0 or without a `snapshots` table);
// - measurement: `measurement_steps` sweeps; a sample after sweeps 1, 1 + S, 1 + 2S, ... of the
//   phase (S = `stats_interval`) and a snapshot after sweeps 1, 1 + Im, ... likewise;
// - after run sweep k (1-based over both phases) a progress line when progress_line_due says so;
// - with a `snapshots` table: the directory is created (its failure is the job's error), the
//   archive is saved at snapshot_archive_path and the outcome logged; a failed save is only
//   logged.
// Returns finalize_temperature of the member's accumulator.
template <lattice::Spin S>
Expected<monte_carlo::TemperatureResult> run_temperature_job(
    const TemperatureJobContext& context, std::uint64_t position,
    monte_carlo::EnsembleMember<S> member);

#define TOLVEX_DECLARE_TEMPERATURE_JOBS(S)                                                   \
  extern template Expected<std::vector<monte_carlo::TemperatureResult>>                      \
  run_independent_temperatures<S>(const RunPlan&, monte_carlo::Ensemble<S>,                  \
                                  const ProgressSettings&, ThreadPool&);                     \
  extern template Expected<monte_carlo::TemperatureResult> run_temperature_job<S>(           \
      const TemperatureJobContext&, std::uint64_t, monte_carlo::EnsembleMember<S>);
TOLVEX_FOR_EACH_SPIN(TOLVEX_DECLARE_TEMPERATURE_JOBS)
#undef TOLVEX_DECLARE_TEMPERATURE_JOBS

// The phase a progress line reports.
enum class SweepPhase { Equilibration, Measurement };

// Whether a progress line follows run sweep `sweep` (1-based over both phases) of `total`:
// after every multiple of the log interval and after the last sweep; never with interval 0.
constexpr bool progress_line_due(std::uint64_t sweep, std::uint64_t total,
                                 std::uint64_t log_interval) {
  return log_interval != 0 && (sweep == total || sweep % log_interval == 0);
}

// The tail that every progress line shares: "sweep=70/150, 46.7%", the percentage computed
// as sweep * 100.0 / total in f64 and written with one decimal.
std::string format_sweep_progress(std::uint64_t sweep, std::uint64_t total);

// The message of one progress line, `position` 0-based:
// "Progress: temperature=2/8, T=300.0000, phase=measurement, sweep=6/10, 60.0%".
std::string format_job_progress(std::uint64_t position, std::uint64_t temperature_count,
                                double temperature, SweepPhase phase, std::uint64_t sweep,
                                std::uint64_t total);

// The archive path of one temperature, "{save_directory}/T_{:.4}.npz":
// ("snapshots", 300.0) gives "snapshots/T_300.0000.npz".
std::string snapshot_archive_path(std::string_view save_directory, double temperature);

// Creates `save_directory` together with its missing parents (permission bits 0o777 before the
// file-creation mask); an existing directory, and the empty path, are accepted. Fails with
// "Failed to create snapshot directory: {save_directory}" over the operating-system error.
Expected<void> create_snapshot_directory(const std::string& save_directory);

// Saves the snapshot lists of one temperature at its archive path and logs the outcome:
// "Saved snapshots to file {} successfully", or "Failed to save snapshots to file {} because {}"
// with the outermost message of the error, which is then dropped.
void save_temperature_snapshots(const config::Snapshots& snapshots, double temperature,
                                const std::vector<lattice::SnapshotArray>& equil_snapshots,
                                const std::vector<lattice::SnapshotArray>& steps_snapshots);

}  // namespace tolvex::runner
