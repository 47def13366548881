#include "runner/parallel_tempering.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <utility>

#include "calculators/total_energy.hpp"
#include "lattice/snapshot_array.hpp"
#include "lattice/spins_to_array.hpp"
#include "support/logging.hpp"
#include "monte_carlo/monte_carlo_step.hpp"
#include "runner/progress/progress_display.hpp"
#include "runner/output/snapshot_archive.hpp"
#include "runner/temperature_jobs.hpp"

namespace tolvex::runner {
namespace {

constexpr std::string_view kLogTarget = "tolvex::runner";

[[noreturn]] void broken_tempering_invariant(const char* what) {
  std::fprintf(stderr, "Internal error: %s\n", what);
  std::abort();
}

}  // namespace

template <lattice::Spin S>
Expected<std::vector<monte_carlo::TemperatureResult>> run_parallel_tempering(
    const RunPlan& plan, monte_carlo::Ensemble<S>& ensemble, const ProgressSettings& progress,
    const ProgressBar& sweep_bar, ThreadPool& pool) {
  const std::optional<config::Snapshots>& snapshots = plan.snapshots;
  const std::size_t count = ensemble.size();
  const std::uint64_t interval = plan.pt_interval;
  if (interval == 0) broken_tempering_invariant("parallel tempering without an exchange interval");
  const std::uint64_t equilibration_steps = plan.equilibration_steps;
  const std::uint64_t total = plan.total_sweeps();
  const std::uint64_t stats_interval = plan.stats_interval;

  std::vector<std::uint64_t> replica_of_temperature(count);
  std::iota(replica_of_temperature.begin(), replica_of_temperature.end(), std::uint64_t{0});
  std::vector<std::vector<lattice::SnapshotArray>> equil_snapshots(count);
  std::vector<std::vector<lattice::SnapshotArray>> steps_snapshots(count);

  std::uint64_t done = 0;
  while (done < total) {
    const std::uint64_t end = std::min(done + interval, total);
    run_sweep_chunk<S>(ensemble, done, end - done, equilibration_steps, stats_interval, pool);
    if (end < total) exchange_replicas<S>(end / interval, ensemble, replica_of_temperature);
    if (snapshots) {
      const bool measuring = end > equilibration_steps;
      const std::uint64_t capture_interval =
          measuring ? snapshots->measurement_interval : snapshots->equilibration_interval;
      if (capture_interval != 0 && end % capture_interval == 0) {
        auto& captures = measuring ? steps_snapshots : equil_snapshots;
        for (std::size_t k = 0; k < count; ++k) {
          captures[k].push_back(lattice::spins_to_array(ensemble[replica_of_temperature[k]].lattice));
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
                     std::uint64_t stats_interval, ThreadPool& pool) {
  const std::uint64_t end = start + length;
  pool.for_each_index(members.size(), [&](std::size_t i) {
    monte_carlo::EnsembleMember<S>& member = members[i];
    for (std::uint64_t s = start; s < end; ++s) {
      monte_carlo::monte_carlo_step(member.replica, member.lattice);
      if (s >= equilibration_steps && s % stats_interval == 0) {
        monte_carlo::record_sample(member.accumulator, member.lattice);
      }
    }
  });
}

bool exchange_accepted(double energy_a, double energy_b, double beta_a, double beta_b,
                       double u) {
  const double d = energy_a - energy_b;
  if (std::isinf(beta_a)) return d > 0.0 && std::isfinite(beta_b);
  if (std::isinf(beta_b)) return d < 0.0;
  return d * (beta_a - beta_b) >= std::log(u);
}

template <lattice::Spin S>
void exchange_replicas(std::uint64_t step, std::span<monte_carlo::EnsembleMember<S>> members,
                       std::span<std::uint64_t> replica_of_temperature,
                       lattice::SimulationRng& exchange_rng) {
  const std::size_t count = replica_of_temperature.size();
  for (std::size_t k = step % 2; k + 1 < count; k += 2) {
    monte_carlo::EnsembleMember<S>& a = members[replica_of_temperature[k]];
    monte_carlo::EnsembleMember<S>& b = members[replica_of_temperature[k + 1]];
    const double energy_a = calculators::total_energy(a.lattice);
    const double energy_b = calculators::total_energy(b.lattice);
    const double u = exchange_rng.uniform01();
    if (!exchange_accepted(energy_a, energy_b, a.replica.beta, b.replica.beta, u)) continue;
    std::swap(a.replica.beta, b.replica.beta);
    std::swap(a.accumulator, b.accumulator);
    std::swap(replica_of_temperature[k], replica_of_temperature[k + 1]);
  }
}

template <lattice::Spin S>
void exchange_replicas(std::uint64_t step, std::span<monte_carlo::EnsembleMember<S>> members,
                       std::span<std::uint64_t> replica_of_temperature) {
  lattice::SimulationRng exchange_rng = lattice::SimulationRng::seed_from_thread_generator();
  exchange_replicas<S>(step, members, replica_of_temperature, exchange_rng);
}

std::string format_tempering_progress(std::uint64_t done, std::uint64_t total) {
  return "Progress: parallel_tempering " + format_sweep_progress(done, total);
}

#define TOLVEX_INSTANTIATE_PARALLEL_TEMPERING(S)                                             \
  template Expected<std::vector<monte_carlo::TemperatureResult>>                             \
  run_parallel_tempering<S>(const RunPlan&, monte_carlo::Ensemble<S>&,                       \
                            const ProgressSettings&, const ProgressBar&, ThreadPool&);       \
  template void run_sweep_chunk<S>(std::span<monte_carlo::EnsembleMember<S>>, std::uint64_t, \
                                   std::uint64_t, std::uint64_t, std::uint64_t, ThreadPool&); \
  template void exchange_replicas<S>(std::uint64_t, std::span<monte_carlo::EnsembleMember<S>>, \
                                     std::span<std::uint64_t>, lattice::SimulationRng&);      \
  template void exchange_replicas<S>(std::uint64_t, std::span<monte_carlo::EnsembleMember<S>>, \
                                     std::span<std::uint64_t>);
TOLVEX_FOR_EACH_SPIN(TOLVEX_INSTANTIATE_PARALLEL_TEMPERING)
#undef TOLVEX_INSTANTIATE_PARALLEL_TEMPERING

}  // namespace tolvex::runner
