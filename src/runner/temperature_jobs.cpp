/*
 * Runs one Monte Carlo simulation per temperature on the thread pool and collects the results. The
 * ensemble member and the temperature at the same position form one job, which equilibrates,
 * measures, writes its snapshots if the plan has them, and then reduces its accumulator to a
 * result. Concurrent jobs share the context, the progress bars and the snapshot directory, while
 * each job owns its spins and statistics. The remaining functions build the log texts, archive
 * paths and directories that the jobs use.
 */
#include "runner/temperature_jobs.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "lattice/snapshot_array.hpp"
#include "lattice/spins_to_array.hpp"
#include "support/broken_invariant.hpp"
#include "support/logging.hpp"
#include "monte_carlo/monte_carlo_step.hpp"
#include "support/number_text.hpp"
#include "runner/progress/progress_display.hpp"
#include "runner/output/snapshot_archive.hpp"

namespace tolvex::runner {
namespace {

constexpr std::string_view kLogTarget = "tolvex::runner";

// stat follows symbolic links, so a link to a directory counts as one.
bool is_directory(const char* path) {
  struct stat status {};
  return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// mkdir of `path` alone; 0 or the error number. An existing directory counts as created.
int make_one_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  // errno is saved before is_directory runs, because its stat call may overwrite the value.
  const int error = errno;
  return is_directory(path.c_str()) ? 0 : error;
}

// The path without its last component ("a/b/" and "a/b" give "a", "a" gives ""), or false
// when there is none ("/").
bool parent_directory(const std::string& path, std::string& parent) {
  // Trailing slashes are dropped before the search, so that "a/b/" is not split after its last
  // slash.
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return false;
  const std::size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) {
    parent.clear();
    return true;
  }
  // A run of slashes counts as one separator: for "a//b" the last slash is at index 2, and
  // stepping back over index 1 leaves "a".
  std::size_t parent_end = slash;
  while (parent_end > 0 && path[parent_end - 1] == '/') --parent_end;
  parent.assign(path, 0, parent_end == 0 ? 1 : parent_end);  // "/a" has the parent "/"
  return true;
}

// The directory and its missing parents, outermost first; 0 or the error number.
int make_directory_tree(const std::string& path) {
  // An empty path arises as the parent of a relative name such as "a". It stands for the current
  // directory, so there is nothing to make and the recursion ends.
  if (path.empty()) return 0;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  const int error = errno;
  // Only ENOENT points to a missing parent. With any other error making parents would not help, so
  // the path is either a directory already or the error stands.
  if (error != ENOENT) return is_directory(path.c_str()) ? 0 : error;
  std::string parent;
  // The recursion ends only if each parent differs from its path; where there is no parent to
  // make, the first mkdir error is the answer.
  if (!parent_directory(path, parent) || parent == path) return error;
  if (const int parent_error = make_directory_tree(parent); parent_error != 0) return parent_error;
  // Another job may have made the same directory since the first attempt. make_one_directory
  // accepts one that exists, so jobs racing on a shared snapshot directory all succeed.
  return make_one_directory(path);
}

[[gnu::cold]] RunError snapshot_directory_error(const std::string& save_directory, RunError cause) {
  return RunError("Failed to create snapshot directory: " + save_directory, std::move(cause));
}

[[gnu::cold]] void log_job_progress(const TemperatureJobContext& context, std::uint64_t position,
                                    double temperature, SweepPhase phase, std::uint64_t sweep) {
  // The level is tested before the text is built, so the sweep loops do not pay for formatting a
  // line that would be dropped.
  if (!log_enabled(LogLevel::Info)) return;
  log_info(kLogTarget, format_job_progress(position, context.temperature_count, temperature,
                                           phase, sweep, context.total_sweeps));
}

}  // namespace

TemperatureJobContext make_temperature_job_context(const RunPlan& plan,
                                                   const ProgressSettings& progress,
                                                   std::span<const ProgressBar> slot_bars) {
  // Each job picks its bar by a remainder modulo the number of bars, so an empty span would mean a
  // division by zero.
  if (slot_bars.empty()) {
    broken_invariant("temperature jobs without a slot bar");
  }
  return TemperatureJobContext{
      .slot_bars = slot_bars,
      .plan = plan,
      .equilibration_steps = plan.equilibration_steps,
      .total_sweeps = plan.total_sweeps(),
      .progress = progress,
      .temperature_count = plan.temperatures.size(),
      .measurement_steps = plan.measurement_steps,
      .stats_interval = plan.stats_interval,
  };
}

// Position p selects both ensemble[p] and plan.temperatures[p], so the two lengths must agree
// before any job starts. The context is given a view of the slot bars, which is why the bars are
// created first and stay alive in this frame while the pool works.
template <lattice::Spin S>
Expected<std::vector<monte_carlo::TemperatureResult>> run_independent_temperatures(
    const RunPlan& plan, monte_carlo::Ensemble<S> ensemble, const ProgressSettings& progress,
    ThreadPool& pool) {
  const std::size_t count = ensemble.size();
  if (count != plan.temperatures.size()) {
    broken_invariant("the job ensemble does not match the temperature list");
  }
  // Released after the results are collected: bars still unfinished end at full length.
  const IndependentBars bars =
      create_independent_bars(count, plan.total_sweeps(), pool.worker_count(), progress);
  const TemperatureJobContext context =
      make_temperature_job_context(plan, progress, bars.slot_bars);
  // Each position is claimed by exactly one worker, so the moves below never race; the
  // members of positions that never start are released with the ensemble.
  return pool.try_map_ordered(count, [&](std::size_t position) {
    bars.temperature_bar.advance(1);
    return run_temperature_job<S>(context, position, std::move(ensemble[position]));
  });
}

// The sweep number runs through both phases, while j restarts at 0 in each and drives the sampling
// and snapshot intervals. With 100 equilibration steps, the first measurement has j = 0 and sweep
// = 101.
template <lattice::Spin S>
Expected<monte_carlo::TemperatureResult> run_temperature_job(
    const TemperatureJobContext& context, std::uint64_t position,
    monte_carlo::EnsembleMember<S> member) {
  lattice::LatticeGrid<S>& lattice = member.lattice;
  monte_carlo::Replica& replica = member.replica;
  monte_carlo::StatsAccumulator<S>& accumulator = member.accumulator;
  const double temperature = context.plan.temperatures[position];
  const std::optional<config::Snapshots>& snapshots = context.plan.snapshots;
  const std::uint64_t total = context.total_sweeps;
  const std::uint64_t log_interval = context.progress.log_interval;
  const std::uint64_t equilibration_steps = context.equilibration_steps;
  const std::uint64_t stats_interval = context.stats_interval;
  // Without a snapshot table both intervals are 0, which turns copying off in the loops below.
  const std::uint64_t equilibration_interval = snapshots ? snapshots->equilibration_interval : 0;
  const std::uint64_t measurement_interval = snapshots ? snapshots->measurement_interval : 0;
  // Bars are handed out in the order jobs start, wrapping round: with 4 bars, six starts take 0,
  // 1, 2, 3, 0, 1. Relaxed ordering is enough because the counter only has to give distinct
  // numbers and publishes no other data.
  const ProgressBar& bar =
      context.slot_bars[context.next_slot.fetch_add(1, std::memory_order_relaxed) %
                        context.slot_bars.size()];
  take_slot_bar(bar, temperature);
  std::vector<lattice::SnapshotArray> equil_snapshots;
  std::vector<lattice::SnapshotArray> steps_snapshots;

  for (std::uint64_t j = 0; j < equilibration_steps; ++j) {
    const std::uint64_t sweep = j + 1;
    monte_carlo::monte_carlo_step(replica, lattice);
    bar.set_position(sweep);
    if (progress_line_due(sweep, total, log_interval)) {
      log_job_progress(context, position, temperature, SweepPhase::Equilibration, sweep);
    }
    // The zero test also guards the remainder. Since j starts at 0, the first sweep is captured:
    // 250 steps at interval 100 give copies after sweeps 1, 101 and 201.
    if (equilibration_interval != 0 && j % equilibration_interval == 0) {
      equil_snapshots.push_back(lattice::spins_to_array(lattice));
    }
  }

  bar.set_position(equilibration_steps);

  for (std::uint64_t j = 0; j < context.measurement_steps; ++j) {
    const std::uint64_t sweep = equilibration_steps + j + 1;
    monte_carlo::monte_carlo_step(replica, lattice);
    // The sample is taken after the step, starting with the first measurement: 10 steps at
    // interval 4 record j = 0, 4 and 8. The interval must not be 0, which the plan's minimum of 1
    // ensures.
    if (j % stats_interval == 0) monte_carlo::record_sample(accumulator, lattice);
    bar.set_position(sweep);
    if (progress_line_due(sweep, total, log_interval)) {
      log_job_progress(context, position, temperature, SweepPhase::Measurement, sweep);
    }
    if (measurement_interval != 0 && j % measurement_interval == 0) {
      steps_snapshots.push_back(lattice::spins_to_array(lattice));
    }
  }

  // This runs whenever the table is present, even if both lists are empty. A directory that cannot
  // be made fails the job and returns before the bar is finished or the statistics are reduced.
  if (snapshots) {
    TOLVEX_TRY_VOID(create_snapshot_directory(snapshots->save_directory));
    save_temperature_snapshots(*snapshots, temperature, equil_snapshots, steps_snapshots);
  }
  // Finishing comes after the snapshot work, so the check mark does not appear while files are
  // still being written.
  finish_slot_bar(bar, total, temperature);
  return monte_carlo::finalize_temperature(accumulator);
}

// The zero-based position is shown from 1, giving for example "Progress: temperature=1/8,
// T=300.0000, phase=equilibration, sweep=50/1000, 5.0%".
std::string format_job_progress(std::uint64_t position, std::uint64_t temperature_count,
                                double temperature, SweepPhase phase, std::uint64_t sweep,
                                std::uint64_t total) {
  std::string text = "Progress: temperature=";
  text += std::to_string(position + 1);
  text += '/';
  text += std::to_string(temperature_count);
  text += ", T=";
  text += format_fixed(temperature, 4);
  text += phase == SweepPhase::Equilibration ? ", phase=equilibration, "
                                              : ", phase=measurement, ";
  text += format_sweep_progress(sweep, total);
  return text;
}

std::string format_sweep_progress(std::uint64_t sweep, std::uint64_t total) {
  // The arithmetic is done in double, so multiplying by 100 cannot wrap and the fraction survives:
  // 1 of 3 gives 33.3. The total must not be 0, which holds for a job because it logs only after a
  // sweep.
  const double percent = static_cast<double>(sweep) * 100.0 / static_cast<double>(total);
  std::string text = "sweep=";
  text += std::to_string(sweep);
  text += '/';
  text += std::to_string(total);
  text += ", ";
  text += format_fixed(percent, 1);
  text += '%';
  return text;
}

// The temperature is written with four decimals, so 2.5 under "out" gives "out/T_2.5000.npz".
// Temperatures get separate files only if they still differ after that rounding.
std::string snapshot_archive_path(std::string_view save_directory, double temperature) {
  std::string path(save_directory);
  path += "/T_";
  path += format_fixed(temperature, 4);
  path += ".npz";
  return path;
}

Expected<void> create_snapshot_directory(const std::string& save_directory) {
  // mkdir reads a C string and would stop at an embedded NUL, creating a directory with a
  // shortened name, so such a path is refused before any system call.
  if (save_directory.find('\0') != std::string::npos) {
    return unexpected(snapshot_directory_error(
        save_directory, RunError("file name contained an unexpected NUL byte")));
  }
  if (const int error = make_directory_tree(save_directory); error != 0) {
    return unexpected(snapshot_directory_error(save_directory, os_error(error)));
  }
  return {};
}

// Both templates are defined in this source file, so other translation units can link only to the
// instantiations made here, one pair for each spin type in the TOLVEX_FOR_EACH_SPIN list.
#define TOLVEX_INSTANTIATE_TEMPERATURE_JOBS(S)                                               \
  template Expected<std::vector<monte_carlo::TemperatureResult>>                             \
  run_independent_temperatures<S>(const RunPlan&, monte_carlo::Ensemble<S>,                  \
                                  const ProgressSettings&, ThreadPool&);                     \
  template Expected<monte_carlo::TemperatureResult> run_temperature_job<S>(                  \
      const TemperatureJobContext&, std::uint64_t, monte_carlo::EnsembleMember<S>);
TOLVEX_FOR_EACH_SPIN(TOLVEX_INSTANTIATE_TEMPERATURE_JOBS)
#undef TOLVEX_INSTANTIATE_TEMPERATURE_JOBS

void save_temperature_snapshots(const config::Snapshots& snapshots, double temperature,
                                const std::vector<lattice::SnapshotArray>& equil_snapshots,
                                const std::vector<lattice::SnapshotArray>& steps_snapshots) {
  const std::string path = snapshot_archive_path(snapshots.save_directory, temperature);
  auto saved = save_snapshots(path, equil_snapshots, steps_snapshots, snapshots.compression_level);
  // A failed save is logged and not returned, so the job goes on to deliver its result without the
  // archive.
  if (saved) {
    log_info(kLogTarget, "Saved snapshots to file " + path + " successfully");
  } else {
    log_info(kLogTarget,
             "Failed to save snapshots to file " + path + " because " + saved.error().message());
  }
}

}  // namespace tolvex::runner
