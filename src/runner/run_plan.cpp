#include "runner/run_plan.hpp"

#include <utility>

namespace tolvex::runner {
namespace {

monte_carlo::ObservableSelection observable_selection(const config::Output& output) {
  return monte_carlo::ObservableSelection{
      .num_groups = output.group.size(),
      .energy = output.energy,
      .heat_capacity = output.heat_capacity,
      .magnetization = output.magnetization,
      .susceptibility = output.susceptibility,
      .magnetization_abs = output.magnetization_abs,
      .susceptibility_abs = output.susceptibility_abs,
      .group_magnetization = output.group_magnetization,
      .group_susceptibility = output.group_susceptibility,
      .group_magnetization_abs = output.group_magnetization_abs,
      .group_susceptibility_abs = output.group_susceptibility_abs,
  };
}

}  // namespace

RunPlan make_run_plan(const config::Config& config, std::vector<double> temperatures,
                      std::vector<lattice::ExchangeBond> exchange_bonds,
                      std::vector<lattice::SublatticeAnisotropy> sublattice_anisotropy) {
  const config::Simulation& simulation = config.simulation;
  const config::Output& output = config.output;
  return RunPlan{
      .model = simulation.model,
      .algorithm = simulation.algorithm,
      .initial_state = simulation.initial_state,
      .grid = config.grid,
      .temperatures = std::move(temperatures),
      .exchange_bonds = std::move(exchange_bonds),
      .sublattice_anisotropy = std::move(sublattice_anisotropy),
      .groups = output.group,
      .selection = observable_selection(output),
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
