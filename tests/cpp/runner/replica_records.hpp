#pragma once
// The ensemble members of a run plan's temperatures (lattice, replica, statistics) built by
// hand, for tests that run the runner's jobs and modes and sweep the same members themselves to
// know what they must produce.

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "lattice/build_lattice.hpp"
#include "monte_carlo/ensemble.hpp"
#include "monte_carlo/replica.hpp"
#include "monte_carlo/stats_accumulator.hpp"
#include "runner/run_plan.hpp"

namespace tolvex::testing {

// The plan of `config` as it stands, unchecked: its explicit temperatures, the given bonds and
// no anisotropy.
inline runner::RunPlan plan_of(const config::Config& config,
                               std::vector<lattice::ExchangeBond> bonds = {}) {
  return runner::make_run_plan(config, config.simulation.temperatures, std::move(bonds), {});
}

// The member of `temperature` with a Metropolis replica, lattice and replica both from the
// stream 2 * seed + 1, so that two members built alike evolve alike.
template <lattice::Spin S>
monte_carlo::EnsembleMember<S> make_records(
    const runner::RunPlan& plan, double temperature, std::uint64_t seed,
    lattice::InitialState state = lattice::InitialState::Random) {
  const double kB = plan.boltzmann_constant;
  const lattice::SimulationRng rng(lattice::uint128{seed} * 2 + 1);
  auto lattice = lattice::build_lattice<S>(
      plan.grid.dimensions, plan.grid.sublattices, plan.grid.spin_magnitudes,
      plan.grid.periodic_boundary, state, plan.groups, plan.exchange_bonds,
      plan.sublattice_anisotropy, rng);
  if (!lattice) std::abort();
  monte_carlo::StatsAccumulator<S> accumulator(plan.selection, plan.groups,
                                               lattice->num_sites, lattice->sublattices, kB,
                                               temperature);
  monte_carlo::Replica replica{monte_carlo::Metropolis{}, rng,
                               monte_carlo::inverse_temperature(kB, temperature), {}};
  return {std::move(*lattice), std::move(replica), std::move(accumulator)};
}

// The ensemble of every temperature of `plan` in list order, member i built by make_records
// from seed first_seed + i.
template <lattice::Spin S>
monte_carlo::Ensemble<S> make_ensemble(
    const runner::RunPlan& plan, std::uint64_t first_seed = 1,
    lattice::InitialState state = lattice::InitialState::Random) {
  monte_carlo::Ensemble<S> ensemble;
  for (std::size_t i = 0; i < plan.temperatures.size(); ++i) {
    ensemble.push_back(make_records<S>(plan, plan.temperatures[i], first_seed + i, state));
  }
  return ensemble;
}

}  // namespace tolvex::testing
