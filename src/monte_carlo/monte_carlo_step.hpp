#pragma once

#include "lattice/lattice_grid.hpp"
#include "lattice/spin_types.hpp"
#include "monte_carlo/replica.hpp"

namespace tolvex::monte_carlo {

// Advances a replica by one step, the unit every count of sweeps refers to: one
// metropolis_sweep or one wolff_update, as `replica.algorithm` says, on the replica's own
// generator and beta. `grid` is the replica's lattice.
template <lattice::Spin S>
void monte_carlo_step(Replica& replica, lattice::LatticeGrid<S>& grid);

#define TOLVEX_DECLARE_MONTE_CARLO_STEP(S) \
  extern template void monte_carlo_step<S>(Replica&, lattice::LatticeGrid<S>&);
TOLVEX_FOR_EACH_SPIN(TOLVEX_DECLARE_MONTE_CARLO_STEP)
#undef TOLVEX_DECLARE_MONTE_CARLO_STEP

}  // namespace tolvex::monte_carlo
