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

monte_carlo::UpdateAlgorithm update_algorithm(config::Algorithm algorithm,
                                              const lattice::HamiltonianTerms& terms) {
  if (algorithm == config::Algorithm::Wolff) return monte_carlo::Wolff{terms};
  return monte_carlo::Metropolis{};
}

}  // namespace

Expected<std::vector<monte_carlo::TemperatureResult>> dispatch_model(const RunPlan& plan,
                                                                    ThreadPool& pool) {
  switch (plan.model) {
    case config::Model::Ising: return run_model<lattice::IsingSpin>(plan, pool);
    case config::Model::Xy: return run_model<lattice::XYSpin>(plan, pool);
    case config::Model::Heisenberg: return run_model<lattice::HeisenbergSpin>(plan, pool);
  }
  broken_invariant("unknown spin model");
}

template <lattice::Spin S>
Expected<std::vector<monte_carlo::TemperatureResult>> run_model(const RunPlan& plan,
                                                               ThreadPool& pool) {
  const config::Grid& grid = plan.grid;
  const double boltzmann_constant = plan.boltzmann_constant;
  monte_carlo::Ensemble<S> ensemble;
  ensemble.reserve(plan.temperatures.size());
  for (const double temperature : plan.temperatures) {
    const double beta = monte_carlo::inverse_temperature(boltzmann_constant, temperature);
    const lattice::SimulationRng seed = lattice::SimulationRng::seed_from_thread_generator();
    TOLVEX_TRY(lattice::LatticeGrid<S> lattice,
               lattice::build_lattice<S>(grid.dimensions, grid.sublattices, grid.spin_magnitudes,
                                         grid.periodic_boundary, plan.initial_state, plan.groups,
                                         plan.exchange_bonds, plan.sublattice_anisotropy, seed));
    monte_carlo::StatsAccumulator<S> accumulator(plan.selection, plan.groups, lattice.num_sites,
                                                 lattice.sublattices, boltzmann_constant,
                                                 temperature);
    monte_carlo::Replica replica{
        .algorithm = update_algorithm(plan.algorithm, lattice.terms),
        .rng = seed,
        .beta = beta,
        .wolff_workspace = {},
    };
    ensemble.push_back(monte_carlo::EnsembleMember<S>{
        std::move(lattice), std::move(replica), std::move(accumulator)});
  }

  const bool parallel_tempering = plan.pt_interval > 0;
  log_info(kLogTarget, parallel_tempering ? "PT enabled, swap every " +
                                                std::to_string(plan.pt_interval) + " sweeps"
                                          : std::string("Non-PT mode, independent temperatures"));
  const ProgressSettings progress = compute_progress_settings(
      plan.progress_bar, plan.progress_log_interval, plan.total_sweeps());
  if (parallel_tempering) {
    const ProgressBar sweep_bar = create_sweep_bar(plan.total_sweeps(), progress);
    return run_parallel_tempering<S>(plan, ensemble, progress, sweep_bar, pool);
  }
  return run_independent_temperatures<S>(plan, std::move(ensemble), progress, pool);
}

#define TOLVEX_INSTANTIATE_RUN_MODEL(S)                                          \
  template Expected<std::vector<monte_carlo::TemperatureResult>>                 \
  run_model<S>(const RunPlan&, ThreadPool&);
TOLVEX_FOR_EACH_SPIN(TOLVEX_INSTANTIATE_RUN_MODEL)
#undef TOLVEX_INSTANTIATE_RUN_MODEL

}  // namespace tolvex::runner
