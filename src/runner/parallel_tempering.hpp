#pragma once
// Parallel tempering: all replicas sweep in chunks of `pt_interval` sweeps on the worker pool;
// after each chunk a replica-exchange step (the swap rule lives with the other update rules)
// tries to swap neighbouring temperatures, the snapshots that are due are captured and
// progress is reported. A replica waits at a chunk end only for the replica its swap pair
// needs, never for the whole ensemble. Temperatures move between replicas by swapping betas
// (and the accumulators with them); a lattice, its replica's generator and its algorithm
// never change their index. At the end one snapshot archive per temperature is written and
// each temperature's accumulator is finalised through the temperature-to-replica permutation.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "support/expected.hpp"
#include "lattice/simulation_rng.hpp"
#include "lattice/spin_types.hpp"
#include "monte_carlo/ensemble.hpp"
#include "monte_carlo/temperature_result.hpp"
#include "runner/progress/progress_bar.hpp"
#include "runner/progress/progress_settings.hpp"
#include "runner/run_plan.hpp"
#include "support/thread_pool.hpp"

namespace tolvex::runner {

// Where the generator of each swap step comes from: called once per swap step, in step order,
// on the driver thread. Empty: lattice::SimulationRng::seed_from_thread_generator, the driver
// thread's own generator; tests give fixed generators.
using ExchangeRngSource = std::function<lattice::SimulationRng()>;

// Runs the whole tempering mode of a run plan (`pt_interval` > 0) on `pool`, from the calling
// worker (the driver thread). The ensemble, member i belonging to temperature i at the start,
// is lent, swept and swapped in place, and left in its final state. With total =
// equilibration_steps + measurement_steps, chunk after chunk, each chunk ending at
// end = min(done + pt_interval, total):
// - every member sweeps [done, end) as run_sweep_chunk does, and the members that the next
//   swap step pairs then compute their energies on their workers;
// - when end < total, swap step end / pt_interval as monte_carlo::replica_exchange_step
//   describes, its generator from `exchange_rng`;
// - with a `snapshots` table, when the interval of the phase (`measurement_interval` once end
//   > equilibration_steps, else `equilibration_interval`) is not 0 and divides end: one
//   snapshot per temperature position, of the lattice now at that temperature (after the
//   swaps), into the equilibration list when end <= equilibration_steps, else the measurement
//   list;
// - the sweep bar takes the position end, and when progress_line_due(end, total,
//   log_interval): the INFO line of format_tempering_progress.
// The outcome is that of this order, but the members do not wait for each other at chunk
// ends: a member goes on with its next chunk once the swap step after its chunk has decided
// its own pair (any worker decides a pair, with the pair's own draw), and a chunk's bar
// position and progress line come, in chunk order, once every member is past it.
// Then, with a `snapshots` table, the directory is created (its failure is the result, and no
// archive is written) and one archive per temperature position is saved at
// snapshot_archive_path, its outcome logged; a failed save is only logged. Returns the
// results in temperature-list order. The sweep bar is finished with "done" after the last
// chunk.
template <lattice::Spin S>
Expected<std::vector<monte_carlo::TemperatureResult>> run_parallel_tempering(
    const RunPlan& plan, monte_carlo::Ensemble<S>& ensemble, const ProgressSettings& progress,
    const ProgressBar& sweep_bar, ThreadPool& pool, const ExchangeRngSource& exchange_rng = {});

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

// The message of one progress line of the mode:
// "Progress: parallel_tempering sweep=70/150, 46.7%".
std::string format_tempering_progress(std::uint64_t done, std::uint64_t total);

#define TOLVEX_DECLARE_PARALLEL_TEMPERING(S)                                                 \
  extern template Expected<std::vector<monte_carlo::TemperatureResult>>                      \
  run_parallel_tempering<S>(const RunPlan&, monte_carlo::Ensemble<S>&,                       \
                            const ProgressSettings&, const ProgressBar&, ThreadPool&,        \
                            const ExchangeRngSource&);                                       \
  extern template void run_sweep_chunk<S>(std::span<monte_carlo::EnsembleMember<S>>,         \
                                          std::uint64_t, std::uint64_t, std::uint64_t,       \
                                          std::uint64_t, ThreadPool&, SwapEnergies);
TOLVEX_FOR_EACH_SPIN(TOLVEX_DECLARE_PARALLEL_TEMPERING)
#undef TOLVEX_DECLARE_PARALLEL_TEMPERING

}  // namespace tolvex::runner
