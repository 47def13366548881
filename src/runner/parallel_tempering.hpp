#pragma once
// Parallel tempering: all replicas sweep together in chunks of `pt_interval` sweeps on the
// worker pool; between chunks the driver thread alone schedules a replica-exchange step (the
// swap rule lives with the other update rules), captures the snapshots that are due and
// reports progress. Temperatures move between replicas by swapping betas (and the
// accumulators with them); a lattice, its replica's generator and its algorithm never change
// their index. At the end one snapshot archive per temperature is written and each
// temperature's accumulator is finalised through the temperature-to-replica permutation.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/expected.hpp"
#include "lattice/spin_types.hpp"
#include "monte_carlo/ensemble.hpp"
#include "monte_carlo/temperature_result.hpp"
#include "runner/progress/progress_bar.hpp"
#include "runner/progress/progress_settings.hpp"
#include "runner/run_plan.hpp"
#include "support/thread_pool.hpp"

namespace tolvex::runner {

// Runs the whole tempering mode of a run plan (`pt_interval` > 0) on `pool`, from the calling
// worker (the driver thread). The ensemble, member i belonging to temperature i at the start,
// is lent, swept and swapped in place, and left in its final state. With total =
// equilibration_steps + measurement_steps, chunk after chunk:
// - run_sweep_chunk over [done, end), end = min(done + pt_interval, total), whose workers
//   also compute the energies of the members the next swap step pairs;
// - when end < total, swap_replicas with step number end / pt_interval, on the driver;
// - with a `snapshots` table, when the interval of the phase (`measurement_interval` once end
//   > equilibration_steps, else `equilibration_interval`) is not 0 and divides end: one
//   snapshot per temperature position, of the lattice now at that temperature (after the
//   swaps), into the
//   equilibration list when end <= equilibration_steps, else the measurement list;
// - when progress_line_due(end, total, log_interval): the INFO line of
//   format_tempering_progress.
// Then, with a `snapshots` table, the directory is created (its failure is the result, and no
// archive is written) and one archive per temperature position is saved at
// snapshot_archive_path, its outcome logged; a failed save is only logged. Returns the
// results in temperature-list order.
// The sweep bar takes the number of sweeps done after every chunk and is finished with "done"
// after the last one.
template <lattice::Spin S>
Expected<std::vector<monte_carlo::TemperatureResult>> run_parallel_tempering(
    const RunPlan& plan, monte_carlo::Ensemble<S>& ensemble, const ProgressSettings& progress,
    const ProgressBar& sweep_bar, ThreadPool& pool);

// The energies a sweep chunk leaves for the swap step that follows it: after its last sweep,
// every member i with due[i] set stores swap_energy of its lattice in energies[i]. Empty when
// no swap step follows.
struct SwapEnergies {
  std::span<const std::uint8_t> due;
  std::span<double> energies;
};

// Sweeps every member's replica on its lattice through the run's sweeps with 0-based indices
// start, ..., start + length - 1, one member per worker at a time (the calling worker takes
// part); after sweep s, when s >= equilibration_steps and s is a multiple of stats_interval (at
// least 1), a sample into the member's accumulator; after the last sweep the member's swap
// energy when `swap` asks for it. Returns when every member has finished the chunk. With
// equilibration_steps 5 and stats_interval 2 the samples follow the sweeps with indices 6,
// 8, ...: the index counts the whole run, not the measurement phase.
template <lattice::Spin S>
void run_sweep_chunk(std::span<monte_carlo::EnsembleMember<S>> members, std::uint64_t start,
                     std::uint64_t length, std::uint64_t equilibration_steps,
                     std::uint64_t stats_interval, ThreadPool& pool, SwapEnergies swap = {});

// Swap step `step` of the mode on the members' energies (`energies[i]` of member i, for every
// member of a pair), with a swap generator seeded afresh from the calling thread's generator.
template <lattice::Spin S>
void swap_replicas(std::uint64_t step, std::span<const double> energies,
                   std::span<monte_carlo::EnsembleMember<S>> members,
                   std::span<std::uint64_t> replica_of_temperature);

// The message of one progress line of the mode:
// "Progress: parallel_tempering sweep=70/150, 46.7%".
std::string format_tempering_progress(std::uint64_t done, std::uint64_t total);

#define TOLVEX_DECLARE_PARALLEL_TEMPERING(S)                                                 \
  extern template Expected<std::vector<monte_carlo::TemperatureResult>>                      \
  run_parallel_tempering<S>(const RunPlan&, monte_carlo::Ensemble<S>&,                       \
                            const ProgressSettings&, const ProgressBar&, ThreadPool&);       \
  extern template void run_sweep_chunk<S>(std::span<monte_carlo::EnsembleMember<S>>,         \
                                          std::uint64_t, std::uint64_t, std::uint64_t,       \
                                          std::uint64_t, ThreadPool&, SwapEnergies);         \
  extern template void swap_replicas<S>(std::uint64_t, std::span<const double>,              \
                                        std::span<monte_carlo::EnsembleMember<S>>,           \
                                        std::span<std::uint64_t>);
TOLVEX_FOR_EACH_SPIN(TOLVEX_DECLARE_PARALLEL_TEMPERING)
#undef TOLVEX_DECLARE_PARALLEL_TEMPERING

}  // namespace tolvex::runner
