#pragma once

#include "lattice/lattice_grid.hpp"
#include "lattice/simulation_rng.hpp"
#include "lattice/spin_types.hpp"
#include "monte_carlo/kernel_trace.hpp"

namespace tolvex::monte_carlo {

// One Metropolis pass over all sites in site order. Per site: the proposal's outputs (XY and
// Heisenberg draw a fresh direction; Ising proposes -s and draws nothing), then, unless the
// energy change dE = site_energy(s') - site_energy(s) is negative (always accepted), one
// uniform01 u and acceptance when exp(dE*(-beta)) > u. At beta = +infinity no u is drawn and
// only dE < 0 is accepted. Each site sees the values already accepted earlier in the sweep.
template <lattice::Spin S>
void metropolis_sweep(lattice::SimulationRng& rng, double beta, lattice::LatticeGrid<S>& grid);

// The same sweep, reporting each site's dE and decision to `trace` (for tests).
template <lattice::Spin S>
void metropolis_sweep(lattice::SimulationRng& rng, double beta, lattice::LatticeGrid<S>& grid,
                      KernelTrace& trace);

#define TOLVEX_DECLARE_METROPOLIS_SWEEP(S)                                                    \
  extern template void metropolis_sweep<S>(lattice::SimulationRng&, double,                 \
                                           lattice::LatticeGrid<S>&);                       \
  extern template void metropolis_sweep<S>(lattice::SimulationRng&, double,                 \
                                           lattice::LatticeGrid<S>&, KernelTrace&);
TOLVEX_FOR_EACH_SPIN(TOLVEX_DECLARE_METROPOLIS_SWEEP)
#undef TOLVEX_DECLARE_METROPOLIS_SWEEP

}  // namespace tolvex::monte_carlo
