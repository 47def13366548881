#pragma once
// The run plan: what a run uses of its configuration once it is checked and resolved, beside
// the configuration itself, which stays as it was read. The pipeline builds it from the
// results of validation (the temperature list), exchange resolution and anisotropy
// normalisation; the model driver and the run modes read the plan alone.

#include <cstdint>
#include <optional>
#include <vector>

#include "config/config.hpp"
#include "lattice/exchange_bond.hpp"
#include "lattice/initial_state.hpp"
#include "lattice/sublattice_anisotropy.hpp"
#include "monte_carlo/observable_selection.hpp"

namespace tolvex::runner {

struct RunPlan {
  config::Model model = config::Model::Ising;
  config::Algorithm algorithm = config::Algorithm::Metropolis;
  lattice::InitialState initial_state = lattice::InitialState::Random;
  config::Grid grid;
  // The run's temperature list: the explicit list, or the expanded ranges.
  std::vector<double> temperatures;
  std::vector<lattice::ExchangeBond> exchange_bonds;
  // One unit-axis entry per sublattice number given in the `anisotropy` table.
  std::vector<lattice::SublatticeAnisotropy> sublattice_anisotropy;
  std::vector<std::vector<std::uint64_t>> groups;  // the `output` groups
  monte_carlo::ObservableSelection selection;
  double boltzmann_constant = 0.0;
  std::uint64_t equilibration_steps = 0;
  std::uint64_t measurement_steps = 0;
  std::uint64_t pt_interval = 0;     // 0: independent temperatures
  std::uint64_t num_threads = 1;     // at least 1
  std::uint64_t stats_interval = 1;  // at least 1
  bool progress_bar = true;
  std::uint64_t progress_log_interval = 0;
  std::optional<config::Snapshots> snapshots;

  // equilibration_steps + measurement_steps, which validation keeps within 64 bits.
  std::uint64_t total_sweeps() const { return equilibration_steps + measurement_steps; }
};

// The plan of `config` with its resolved pieces, taken as given (nothing is checked): every
// other field is copied from the configuration, the selection built from its `output` table.
RunPlan make_run_plan(const config::Config& config, std::vector<double> temperatures,
                      std::vector<lattice::ExchangeBond> exchange_bonds,
                      std::vector<lattice::SublatticeAnisotropy> sublattice_anisotropy);

}  // namespace tolvex::runner
