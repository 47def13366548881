#pragma once
// The records of a temperature (statistics, replica, lattice) built by hand from a
// configuration, for tests that run the runner's jobs and modes and sweep the same records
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

namespace tolvex::testing {

// What a run of `config` measures: every observable its output table turns on.
inline monte_carlo::ObservableSelection selection_of(const config::Config& config) {
  const config::Output& output = config.output;
  monte_carlo::ObservableSelection selection;
  selection.num_groups = output.group.size();
  selection.energy = output.energy;
  selection.heat_capacity = output.heat_capacity;
  selection.magnetization = output.magnetization;
  selection.susceptibility = output.susceptibility;
  selection.magnetization_abs = output.magnetization_abs;
  selection.susceptibility_abs = output.susceptibility_abs;
  selection.group_magnetization = output.group_magnetization;
  selection.group_susceptibility = output.group_susceptibility;
  selection.group_magnetization_abs = output.group_magnetization_abs;
  selection.group_susceptibility_abs = output.group_susceptibility_abs;
  return selection;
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
Records<S> make_records(const config::Config& config, double temperature, std::uint64_t seed,
                        lattice::InitialState state = lattice::InitialState::Random) {
  const double kB = config.simulation.boltzmann_constant;
  const lattice::SimulationRng rng(lattice::uint128{seed} * 2 + 1);
  auto lattice = lattice::build_lattice<S>(
      config.grid.dimensions, config.grid.sublattices, config.grid.spin_magnitudes,
      config.grid.periodic_boundary, state, config.output.group, config.exchange_bonds,
      config.sublattice_anisotropy, rng);
  if (!lattice) std::abort();
  monte_carlo::StatsAccumulator<S> accumulator(selection_of(config), config.output.group,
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

// The lists of every temperature of `config` in list order, entry i built by make_records
// from seed first_seed + i.
template <lattice::Spin S>
Lists<S> make_lists(const config::Config& config, std::uint64_t first_seed = 1,
                    lattice::InitialState state = lattice::InitialState::Random) {
  Lists<S> lists;
  for (std::size_t i = 0; i < config.simulation.temperatures.size(); ++i) {
    Records<S> records =
        make_records<S>(config, config.simulation.temperatures[i], first_seed + i, state);
    lists.accumulators.push_back(std::move(records.accumulator));
    lists.replicas.push_back(std::move(records.replica));
    lists.lattices.push_back(std::move(records.lattice));
  }
  return lists;
}

}  // namespace tolvex::testing
