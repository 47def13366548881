/*
 * Gathers the configuration and the separately resolved temperatures, bonds and anisotropy into
 * one plan, moving the resolved lists in and leaving the configuration untouched.
 */
#include "runner/run_plan.hpp"

#include <utility>

namespace tolvex::runner {
RunPlan make_run_plan(const config::Config& config, std::vector<double> temperatures,
                      std::vector<lattice::ExchangeBond> exchange_bonds,
                      std::vector<lattice::SublatticeAnisotropy> sublattice_anisotropy) {
  const config::Simulation& simulation = config.simulation;
  const config::Output& output = config.output;
  // Designated initialisers must follow the member order of RunPlan. A member with a default that
  // is left out here would silently keep that default, so a new field needs its own line in this
  // list.
  return RunPlan{
      .model = simulation.model,
      .algorithm = simulation.algorithm,
      .initial_state = simulation.initial_state,
      .grid = config.grid,
      .temperatures = std::move(temperatures),
      .exchange_bonds = std::move(exchange_bonds),
      .sublattice_anisotropy = std::move(sublattice_anisotropy),
      .groups = output.group,
      .selection = monte_carlo::ObservableSelection(output, output.group.size()),
      .boltzmann_constant = simulation.boltzmann_constant,
      .equilibration_steps = simulation.equilibration_steps,
      .measurement_steps = simulation.measurement_steps,
      .pt_interval = simulation.pt_interval,
      .num_threads = simulation.num_threads,
      .stats_interval = output.stats_interval,
      .progress_bar = output.progress_bar,
      .progress_log_interval = output.progress_log_interval,
      .snapshots = config.snapshots,
  };
}

}  // namespace tolvex::runner
