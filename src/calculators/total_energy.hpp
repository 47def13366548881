#pragma once

#include "lattice/lattice_grid.hpp"
#include "lattice/spin_types.hpp"

namespace tolvex::calculators {

// The energy of the whole lattice: starting from -0.0, the sum in site order of
// ((exchange sum)*0.5 + 0.0) - (K*d)*d per site, each term only when its switch is on, so a
// bond listed at both its sites counts once. -0.0 for a lattice without sites.
template <lattice::Spin S>
double total_energy(const lattice::LatticeGrid<S>& grid);

// The total energy and, from the same pass over the lattice, the spin_sum of all its spins (in
// site order from zero): both the same bits as total_energy and S::spin_sum.
template <lattice::Spin S>
struct EnergyAndSpinSum {
  double energy;
  S sum;
};
template <lattice::Spin S>
EnergyAndSpinSum<S> total_energy_and_spin_sum(const lattice::LatticeGrid<S>& grid);

// total_energy with the baseline instructions only, whatever the processor offers at run time
// (for tests: the result is the same bits).
template <lattice::Spin S>
double total_energy_baseline(const lattice::LatticeGrid<S>& grid);

#define TOLVEX_DECLARE_TOTAL_ENERGY(S)                                              \
  extern template double total_energy<S>(const lattice::LatticeGrid<S>&); \
  extern template EnergyAndSpinSum<S> total_energy_and_spin_sum<S>(const lattice::LatticeGrid<S>&); \
  extern template double total_energy_baseline<S>(const lattice::LatticeGrid<S>&);
TOLVEX_FOR_EACH_SPIN(TOLVEX_DECLARE_TOTAL_ENERGY)
#undef TOLVEX_DECLARE_TOTAL_ENERGY

}  // namespace tolvex::calculators
