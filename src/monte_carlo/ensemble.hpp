#pragma once
// The ensemble of a run: for every temperature of the list, the lattice, the replica that
// sweeps it and the accumulator of its samples, kept together so that no record of one
// temperature can be paired with another's by an index that went astray.

#include <vector>

#include "lattice/lattice_grid.hpp"
#include "lattice/spin.hpp"
#include "monte_carlo/replica.hpp"
#include "monte_carlo/stats_accumulator.hpp"

namespace tolvex::monte_carlo {

// The records of one temperature. The replica sweeps this lattice and records into this
// accumulator; in parallel tempering a member keeps its lattice and replica (with its
// generator and algorithm) and trades only its beta and its accumulator.
template <lattice::Spin S>
struct EnsembleMember {
  lattice::LatticeGrid<S> lattice;
  Replica replica;
  StatsAccumulator<S> accumulator;
};

// One member per temperature, entry i belonging to temperature i of the list at the start.
template <lattice::Spin S>
using Ensemble = std::vector<EnsembleMember<S>>;

}  // namespace tolvex::monte_carlo
