#pragma once
// The records of a temperature (statistics, replica, lattice) built by hand from a run plan, for tests that run the runner's jobs and modes and sweep the same records
// themselves to know what they must produce.

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "lattice/build_lattice.hpp"
#include "monte_carlo/observable_selection.hpp"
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

template <lattice::Spin S>
struct Records {
  monte_carlo::StatsAccumulator<S> accumulator;
  monte_carlo::Replica replica;
  lattice::LatticeGrid<S> lattice;
};

// The records of `temperature` with a Metropolis replica, lattice and replica both from the
// stream 2 * seed + 1, so that two sets built alike evolve alike.
template <lattice::Spin S>
Records<S> make_records(const runner::RunPlan& plan, double temperature, std::uint64_t seed,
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
  return {std::move(accumulator), std::move(replica), std::move(*lattice)};
}

// The records of every temperature, as the three per-temperature lists the modes take.
template <lattice::Spin S>
struct Lists {
  std::vector<monte_carlo::StatsAccumulator<S>> accumulators;
  std::vector<monte_carlo::Replica> replicas;
  std::vector<lattice::LatticeGrid<S>> lattices;
};

// The lists of every temperature of `plan` in list order, entry i built by make_records
// from seed first_seed + i.
template <lattice::Spin S>
Lists<S> make_lists(const runner::RunPlan& plan, std::uint64_t first_seed = 1,
                    lattice::InitialState state = lattice::InitialState::Random) {
  Lists<S> lists;
  for (std::size_t i = 0; i < plan.temperatures.size(); ++i) {
    Records<S> records = make_records<S>(plan, plan.temperatures[i], first_seed + i, state);
    lists.accumulators.push_back(std::move(records.accumulator));
    lists.replicas.push_back(std::move(records.replica));
    lists.lattices.push_back(std::move(records.lattice));
  }
  return lists;
}

}  // namespace tolvex::testing
