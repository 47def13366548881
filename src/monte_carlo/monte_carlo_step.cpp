/*
 * Picks the update from the alternative held in the replica's variant and runs it on the replica's
 * own generator, so successive steps continue one random sequence.
 */
#include "monte_carlo/monte_carlo_step.hpp"

#include "monte_carlo/metropolis_sweep.hpp"
#include "monte_carlo/wolff_update.hpp"

namespace tolvex::monte_carlo {

template <lattice::Spin S>
void monte_carlo_step(Replica& replica, lattice::LatticeGrid<S>& grid) {
  // `wolff` points into the replica, so the terms are read without a copy.
  if (const Wolff* wolff = std::get_if<Wolff>(&replica.algorithm)) {
    wolff_update(replica.rng, replica.beta, wolff->terms, grid, replica.wolff_workspace);
  } else {
    metropolis_sweep(replica.rng, replica.beta, grid);
  }
}

#define TOLVEX_INSTANTIATE_MONTE_CARLO_STEP(S) \
  template void monte_carlo_step<S>(Replica&, lattice::LatticeGrid<S>&);
TOLVEX_FOR_EACH_SPIN(TOLVEX_INSTANTIATE_MONTE_CARLO_STEP)

}  // namespace tolvex::monte_carlo
