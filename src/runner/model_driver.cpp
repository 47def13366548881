#include "runner/model_driver.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "lattice/build_lattice.hpp"
#include "lattice/lattice_grid.hpp"
#include "lattice/simulation_rng.hpp"
#include "support/logging.hpp"
#include "monte_carlo/replica.hpp"
#include "monte_carlo/stats_accumulator.hpp"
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

Expected<std::vector<monte_carlo::TemperatureResult>> dispatch_model(
    const config::Config& config, const monte_carlo::ObservableSelection& selection,
    ThreadPool& pool) {
  switch (config.simulation.model) {
    case config::Model::Ising: return run_model<lattice::IsingSpin>(config, selection, pool);
    case config::Model::Xy: return run_model<lattice::XYSpin>(config, selection, pool);
    case config::Model::Heisenberg:
      return run_model<lattice::HeisenbergSpin>(config, selection, pool);
  }
  std::fprintf(stderr, "Internal error: unknown spin model\n");
  std::abort();
}

template <lattice::Spin S>
Expected<std::vector<monte_carlo::TemperatureResult>> run_model(
    const config::Config& config, const monte_carlo::ObservableSelection& selection,
    ThreadPool& pool) {
  const config::Grid& grid = config.grid;
  const config::Simulation& simulation = config.simulation;
  const config::Output& output = config.output;
  const double boltzmann_constant = simulation.boltzmann_constant;
  const std::size_t count = simulation.temperatures.size();

  std::vector<monte_carlo::Replica> replicas;
  std::vector<lattice::LatticeGrid<S>> lattices;
  std::vector<monte_carlo::StatsAccumulator<S>> accumulators;
  replicas.reserve(count);
  lattices.reserve(count);
  accumulators.reserve(count);
  for (const double temperature : simulation.temperatures) {
    const double beta = monte_carlo::inverse_temperature(boltzmann_constant, temperature);
    const lattice::SimulationRng seed = lattice::SimulationRng::seed_from_thread_generator();
    TOLVEX_TRY(lattice::LatticeGrid<S> lattice,
               lattice::build_lattice<S>(grid.dimensions, grid.sublattices, grid.spin_magnitudes,
                                         grid.periodic_boundary,
                                         simulation.initial_state,
                                         output.group, config.exchange_bonds,
                                         config.sublattice_anisotropy, seed));
    accumulators.emplace_back(selection, output.group, lattice.num_sites, lattice.sublattices,
                              boltzmann_constant, temperature);
    replicas.push_back(monte_carlo::Replica{
        .algorithm = update_algorithm(simulation.algorithm, lattice.terms),
        .rng = seed,
        .beta = beta,
        .wolff_workspace = {},
    });
    lattices.push_back(std::move(lattice));
  }

  const bool parallel_tempering = simulation.pt_interval > 0;
  log_info(kLogTarget, parallel_tempering ? "PT enabled, swap every " +
                                                std::to_string(simulation.pt_interval) + " sweeps"
                                          : std::string("Non-PT mode, independent temperatures"));
  const ProgressSettings progress = compute_progress_settings(
      output.progress_bar, output.progress_log_interval,
      simulation.equilibration_steps + simulation.measurement_steps);
  if (parallel_tempering) {
    const ProgressBar sweep_bar = create_sweep_bar(
        simulation.equilibration_steps + simulation.measurement_steps, progress);
    return run_parallel_tempering<S>(config, accumulators, replicas, lattices, progress, sweep_bar,
                                     pool);
  }
  return run_independent_temperatures<S>(config, std::move(accumulators), std::move(replicas),
                                         std::move(lattices), progress, pool);
}

#define TOLVEX_INSTANTIATE_RUN_MODEL(S)                                          \
  template Expected<std::vector<monte_carlo::TemperatureResult>>                 \
  run_model<S>(const config::Config&, const monte_carlo::ObservableSelection&, ThreadPool&);
TOLVEX_FOR_EACH_SPIN(TOLVEX_INSTANTIATE_RUN_MODEL)
#undef TOLVEX_INSTANTIATE_RUN_MODEL

}  // namespace tolvex::runner
