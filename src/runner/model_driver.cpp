/*
 * Runs a whole plan for one spin type, from seeds to results. A runtime switch on the model picks
 * the template instance, which draws one seed per temperature, builds the members in parallel and
 * gathers them into an ensemble in temperature order. That ensemble then goes either to parallel
 * tempering, where temperatures are coupled by swaps, or to independent runs. Seeds must be drawn
 * before the parallel build starts, and a failed build ends the run before any simulation begins.
 */
#include "runner/model_driver.hpp"

#include <string>
#include <utility>

#include "lattice/build_lattice.hpp"
#include "lattice/lattice_grid.hpp"
#include "lattice/simulation_rng.hpp"
#include "monte_carlo/ensemble.hpp"
#include "monte_carlo/replica.hpp"
#include "monte_carlo/stats_accumulator.hpp"
#include "support/broken_invariant.hpp"
#include "support/logging.hpp"
#include "runner/parallel_tempering.hpp"
#include "runner/progress/progress_display.hpp"
#include "runner/progress/progress_settings.hpp"
#include "runner/temperature_jobs.hpp"

namespace tolvex::runner {
namespace {

constexpr std::string_view kLogTarget = "tolvex::runner";

// Only Wolff is given the Hamiltonian terms; a value other than Wolff selects Metropolis.
monte_carlo::UpdateAlgorithm update_algorithm(config::Algorithm algorithm,
                                              const lattice::HamiltonianTerms& terms) {
  if (algorithm == config::Algorithm::Wolff) return monte_carlo::Wolff{terms};
  return monte_carlo::Metropolis{};
}

// The member of one temperature: the lattice built from `seed` (its failure is the result),
// the accumulator, and the replica (the configured algorithm, a generator started at the same
// seed, beta = 1/(kB*T)).
template <lattice::Spin S>
Expected<monte_carlo::EnsembleMember<S>> build_member(const RunPlan& plan, double temperature,
                                                      const lattice::SimulationRng& seed) {
  const config::Grid& grid = plan.grid;
  TOLVEX_TRY(lattice::LatticeGrid<S> lattice,
             lattice::build_lattice<S>(grid.dimensions, grid.sublattices, grid.spin_magnitudes,
                                       grid.periodic_boundary, plan.initial_state, plan.groups,
                                       plan.exchange_bonds, plan.sublattice_anisotropy, seed));
  // The accumulator and the algorithm read the lattice's counts and terms here, so both must be
  // made before the lattice is moved into the member below.
  monte_carlo::StatsAccumulator<S> accumulator(plan.selection, plan.groups, lattice.num_sites,
                                               lattice.sublattices, plan.boltzmann_constant,
                                               temperature);
  // The seed is const, so building the lattice does not advance it: the replica's generator starts
  // from the seed's own state, not from where the build stopped drawing.
  monte_carlo::Replica replica{
      .algorithm = update_algorithm(plan.algorithm, lattice.terms),
      .rng = seed,
      .beta = monte_carlo::inverse_temperature(plan.boltzmann_constant, temperature),
      .wolff_workspace = {},
  };
  return monte_carlo::EnsembleMember<S>{std::move(lattice), std::move(replica),
                                        std::move(accumulator)};
}

}  // namespace

Expected<std::vector<monte_carlo::TemperatureResult>> dispatch_model(const RunPlan& plan,
                                                                    ThreadPool& pool) {
  switch (plan.model) {
    case config::Model::Ising: return run_model<lattice::IsingSpin>(plan, pool);
    case config::Model::Xy: return run_model<lattice::XYSpin>(plan, pool);
    case config::Model::Heisenberg: return run_model<lattice::HeisenbergSpin>(plan, pool);
  }
  // Reached only when the model holds a value outside the three enumerators.
  broken_invariant("unknown spin model");
}

template <lattice::Spin S>
Expected<std::vector<monte_carlo::TemperatureResult>> run_model(const RunPlan& plan,
                                                               ThreadPool& pool) {
  const std::size_t count = plan.temperatures.size();
  // The seeds come from the driver thread's generator in temperature order; the members are
  // then built in parallel, each from its own seed, and the first failure in temperature
  // order is the result, before anything is logged.
  std::vector<lattice::SimulationRng> seeds;
  seeds.reserve(count);
  // This loop stays serial on the calling thread. Drawing inside the parallel build would use the
  // workers' generators and tie the seeds to how the work was scheduled.
  for (std::size_t i = 0; i < count; ++i) {
    seeds.push_back(lattice::SimulationRng::seed_from_thread_generator());
  }
  // The tasks share the plan and the seed list by reference and only read them; both outlive the
  // call. Index i ties a temperature to its seed and its slot in the result.
  std::vector<Expected<monte_carlo::EnsembleMember<S>>> built = pool.map_ordered(
      count, [&](std::size_t i) { return build_member<S>(plan, plan.temperatures[i], seeds[i]); });
  monte_carlo::Ensemble<S> ensemble;
  ensemble.reserve(count);
  // If temperatures 2 and 5 both fail, the error of 2 is returned, whichever finished first, and
  // the members already gathered are dropped.
  for (Expected<monte_carlo::EnsembleMember<S>>& member : built) {
    if (!member) return unexpected(std::move(member).error());
    ensemble.push_back(std::move(*member));
  }
  // The members were moved out, so this releases the emptied shells before the long run.
  built.clear();

  // An interval of 0 turns tempering off.
  const bool parallel_tempering = plan.pt_interval > 0;
  log_info(kLogTarget, parallel_tempering ? "PT enabled, swap every " +
                                                std::to_string(plan.pt_interval) + " sweeps"
                                          : std::string("Non-PT mode, independent temperatures"));
  const ProgressSettings progress = compute_progress_settings(
      plan.progress_bar, plan.progress_log_interval, plan.total_sweeps());
  if (parallel_tempering) {
    // The bar is a local that outlives the tempering call using it. The ensemble is lent to that
    // call, whereas the independent mode below takes it over by move.
    const ProgressBar sweep_bar = create_sweep_bar(plan.total_sweeps(), progress);
    return run_parallel_tempering<S>(plan, ensemble, progress, sweep_bar, pool);
  }
  return run_independent_temperatures<S>(plan, std::move(ensemble), progress, pool);
}

// The header declares these instances extern, so other translation units rely on the definitions
// emitted here; a spin type left out would fail to link.
#define TOLVEX_INSTANTIATE_RUN_MODEL(S)                                          \
  template Expected<std::vector<monte_carlo::TemperatureResult>>                 \
  run_model<S>(const RunPlan&, ThreadPool&);
TOLVEX_FOR_EACH_SPIN(TOLVEX_INSTANTIATE_RUN_MODEL)
#undef TOLVEX_INSTANTIATE_RUN_MODEL

}  // namespace tolvex::runner
