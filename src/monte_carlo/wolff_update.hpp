#pragma once

#include "lattice/hamiltonian_terms.hpp"
#include "lattice/lattice_grid.hpp"
#include "lattice/simulation_rng.hpp"
#include "lattice/spin_types.hpp"
#include "monte_carlo/kernel_trace.hpp"
#include "monte_carlo/replica.hpp"

namespace tolvex::monte_carlo {

// One Wolff cluster update. Draws, in order: the seed site (index_below(num_sites)), the
// reflection axis (XY and Heisenberg), one uniform01 per candidate neighbour in the order the
// candidates are reached (cluster order, then bond-list order), and at most one uniform01 for
// the cluster's anisotropy test when `terms.anisotropy` is on. A neighbour joins when
// p = 1 - exp(X*(-2*beta)) > u, with X the spin type's bond_weight of the unreflected values;
// at beta = +infinity p is 1 for X > 0 and 0 otherwise. An accepted cluster is reflected in
// cluster order. `workspace` is scratch kept between updates; it grows to num_sites once.
template <lattice::Spin S>
void wolff_update(lattice::SimulationRng& rng, double beta, const lattice::HamiltonianTerms& terms,
                  lattice::LatticeGrid<S>& grid, WolffWorkspace& workspace);

// The same update, reporting every candidate's bond weight and join and the anisotropy test's
// dE_A to `trace` (for tests).
template <lattice::Spin S>
void wolff_update(lattice::SimulationRng& rng, double beta, const lattice::HamiltonianTerms& terms,
                  lattice::LatticeGrid<S>& grid, WolffWorkspace& workspace, KernelTrace& trace);

#define TOLVEX_DECLARE_WOLFF_UPDATE(S)                                                 \
  extern template void wolff_update<S>(lattice::SimulationRng&, double,               \
                                       const lattice::HamiltonianTerms&,              \
                                       lattice::LatticeGrid<S>&, WolffWorkspace&);    \
  extern template void wolff_update<S>(lattice::SimulationRng&, double,               \
                                       const lattice::HamiltonianTerms&,              \
                                       lattice::LatticeGrid<S>&, WolffWorkspace&,     \
                                       KernelTrace&);
TOLVEX_FOR_EACH_SPIN(TOLVEX_DECLARE_WOLFF_UPDATE)
#undef TOLVEX_DECLARE_WOLFF_UPDATE

}  // namespace tolvex::monte_carlo
