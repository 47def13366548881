#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <variant>
#include <vector>

#include "lattice/hamiltonian_terms.hpp"
#include "lattice/simulation_rng.hpp"

namespace tolvex::monte_carlo {

// One Metropolis sweep over all sites per step.
struct Metropolis {};

// One Wolff cluster update per step; `terms` is the lattice's HamiltonianTerms copied when the
// replica is made, whose anisotropy switch decides the cluster-level anisotropy test.
struct Wolff {
  lattice::HamiltonianTerms terms;
};

using UpdateAlgorithm = std::variant<Metropolis, Wolff>;

// Scratch space of the Wolff update, reused from update to update so that a steady-state
// update allocates nothing. Between updates every visited flag is clear; `queue` holds the
// sites of the last cluster, in the order they joined (which is the cluster order, since the
// queue is first-in-first-out and each site enters it at most once).
struct WolffWorkspace {
  std::vector<std::uint8_t> visited;  // one byte per site
  std::vector<std::uint64_t> queue;
  std::size_t cluster_size = 0;       // sites of the last cluster: queue[0, cluster_size)
};

// The Monte Carlo state of one temperature. `rng` starts at the replica's seed, the seed its
// lattice was built with, so its first outputs repeat the draws of the initial spins. `beta` is
// 1/(kB*T), +infinity at T = 0; parallel tempering exchanges it between replicas.
struct Replica {
  UpdateAlgorithm algorithm;
  lattice::SimulationRng rng;
  double beta = 0.0;
  WolffWorkspace wolff_workspace;
};

// +infinity when temperature is zero (-0.0 included), else 1.0/(kB*T) with kB*T formed first.
inline double inverse_temperature(double boltzmann_constant, double temperature) {
  if (temperature == 0.0) return std::numeric_limits<double>::infinity();
  return 1.0 / (boltzmann_constant * temperature);
}

}  // namespace tolvex::monte_carlo
