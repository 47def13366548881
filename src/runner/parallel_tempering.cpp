#include "runner/parallel_tempering.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>

#include "lattice/snapshot_array.hpp"
#include "lattice/spins_to_array.hpp"
#include "support/broken_invariant.hpp"
#include "support/logging.hpp"
#include "monte_carlo/monte_carlo_step.hpp"
#include "monte_carlo/replica_exchange.hpp"
#include "runner/progress/progress_display.hpp"
#include "runner/output/snapshot_archive.hpp"
#include "runner/temperature_jobs.hpp"

namespace tolvex::runner {
namespace {

constexpr std::string_view kLogTarget = "tolvex::runner";

}  // namespace

template <lattice::Spin S>
Expected<std::vector<monte_carlo::TemperatureResult>> run_parallel_tempering(
    const RunPlan& plan, monte_carlo::Ensemble<S>& ensemble, const ProgressSettings& progress,
    const ProgressBar& sweep_bar, ThreadPool& pool) {
  const std::optional<config::Snapshots>& snapshots = plan.snapshots;
  const std::size_t count = ensemble.size();
  if (count != plan.temperatures.size()) {
    broken_invariant("the tempering ensemble does not match the temperature list");
  }
  const std::uint64_t interval = plan.pt_interval;
  if (interval == 0) broken_invariant("parallel tempering without a swap interval");
  const std::uint64_t equilibration_steps = plan.equilibration_steps;
  const std::uint64_t total = plan.total_sweeps();
  const std::uint64_t stats_interval = plan.stats_interval;

  std::vector<std::uint64_t> replica_of_temperature(count);
  std::iota(replica_of_temperature.begin(), replica_of_temperature.end(), std::uint64_t{0});
  std::vector<std::vector<lattice::SnapshotArray>> equil_snapshots(count);
  std::vector<std::vector<lattice::SnapshotArray>> steps_snapshots(count);

  std::vector<std::uint8_t> energy_due(count);
  std::vector<double> energies(count);

  std::uint64_t done = 0;
  while (done < total) {
    const std::uint64_t end = std::min(done + interval, total);
    const bool swap_follows = end < total;
    const std::uint64_t step = end / interval;
    if (swap_follows) {
      for (std::size_t k = 0; k < count; ++k) {
        energy_due[replica_of_temperature[k]] = monte_carlo::in_swap_pair(step, k, count);
      }
    }
    run_sweep_chunk<S>(ensemble, done, end - done, equilibration_steps, stats_interval, pool,
                       swap_follows ? SwapEnergies{energy_due, energies} : SwapEnergies{});
    if (swap_follows) swap_replicas<S>(step, energies, ensemble, replica_of_temperature);
    if (snapshots) {
      const bool measuring = end > equilibration_steps;
      const std::uint64_t capture_interval =
          measuring ? snapshots->measurement_interval : snapshots->equilibration_interval;
      if (capture_interval != 0 && end % capture_interval == 0) {
        auto& captures = measuring ? steps_snapshots : equil_snapshots;
        for (std::size_t k = 0; k < count; ++k) {
          const std::uint64_t replica = replica_of_temperature[k];
          captures[k].push_back(lattice::spins_to_array(ensemble[replica].lattice));
        }
      }
    }
    done = end;
    sweep_bar.set_position(done);
    if (progress_line_due(done, total, progress.log_interval) && log_enabled(LogLevel::Info)) {
      log_info(kLogTarget, format_tempering_progress(done, total));
    }
  }

  finish_sweep_bar(sweep_bar);

  if (snapshots) {
    TOLVEX_TRY_VOID(create_snapshot_directory(snapshots->save_directory));
    for (std::size_t k = 0; k < count; ++k) {
      save_temperature_snapshots(*snapshots, plan.temperatures[k], equil_snapshots[k],
                                 steps_snapshots[k]);
    }
  }

  std::vector<monte_carlo::TemperatureResult> results;
  results.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    results.push_back(
        monte_carlo::finalize_temperature(ensemble[replica_of_temperature[k]].accumulator));
  }
  return results;
}

template <lattice::Spin S>
void run_sweep_chunk(std::span<monte_carlo::EnsembleMember<S>> members, std::uint64_t start,
                     std::uint64_t length, std::uint64_t equilibration_steps,
                     std::uint64_t stats_interval, ThreadPool& pool, SwapEnergies swap) {
  const std::uint64_t end = start + length;
  pool.for_each_index(members.size(), [&](std::size_t i) {
    monte_carlo::EnsembleMember<S>& member = members[i];
    for (std::uint64_t s = start; s < end; ++s) {
      monte_carlo::monte_carlo_step(member.replica, member.lattice);
      if (s >= equilibration_steps && s % stats_interval == 0) {
        monte_carlo::record_sample(member.accumulator, member.lattice);
      }
    }
    if (!swap.due.empty() && swap.due[i] != 0) {
      swap.energies[i] = monte_carlo::swap_energy(member.lattice);
    }
  });
}

template <lattice::Spin S>
void swap_replicas(std::uint64_t step, std::span<const double> energies,
                   std::span<monte_carlo::EnsembleMember<S>> members,
                   std::span<std::uint64_t> replica_of_temperature) {
  lattice::SimulationRng swap_rng = lattice::SimulationRng::seed_from_thread_generator();
  monte_carlo::replica_exchange_step<S>(step, energies, members, replica_of_temperature,
                                        swap_rng);
}

std::string format_tempering_progress(std::uint64_t done, std::uint64_t total) {
  return "Progress: parallel_tempering " + format_sweep_progress(done, total);
}

#define TOLVEX_INSTANTIATE_PARALLEL_TEMPERING(S)                                             \
  template Expected<std::vector<monte_carlo::TemperatureResult>>                             \
  run_parallel_tempering<S>(const RunPlan&, monte_carlo::Ensemble<S>&,                       \
                            const ProgressSettings&, const ProgressBar&, ThreadPool&);       \
  template void run_sweep_chunk<S>(std::span<monte_carlo::EnsembleMember<S>>, std::uint64_t, \
                                   std::uint64_t, std::uint64_t, std::uint64_t, ThreadPool&,  \
                                   SwapEnergies);                                             \
  template void swap_replicas<S>(std::uint64_t, std::span<const double>,                     \
                                 std::span<monte_carlo::EnsembleMember<S>>,                  \
                                 std::span<std::uint64_t>);
TOLVEX_FOR_EACH_SPIN(TOLVEX_INSTANTIATE_PARALLEL_TEMPERING)
#undef TOLVEX_INSTANTIATE_PARALLEL_TEMPERING

}  // namespace tolvex::runner
