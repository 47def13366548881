#pragma once

#include "lattice/lattice_grid.hpp"
#include "lattice/snapshot_array.hpp"
#include "lattice/spin_types.hpp"

namespace tolvex::lattice {

// A copy of the lattice's current spins with shape (sublattices, d0, d1, d2, 3): element
// [s, i0, i1, i2, c] is component c of to_vec3 of that site's spin (Ising fills only z, XY
// only x and y), so the flat data is the three components of every spin in site order.
// Draws no random numbers and shares nothing with the lattice.
template <Spin S>
SnapshotArray spins_to_array(const LatticeGrid<S>& grid);

#define TOLVEX_DECLARE_SPINS_TO_ARRAY(S) \
  extern template SnapshotArray spins_to_array<S>(const LatticeGrid<S>&);
TOLVEX_FOR_EACH_SPIN(TOLVEX_DECLARE_SPINS_TO_ARRAY)
#undef TOLVEX_DECLARE_SPINS_TO_ARRAY

}  // namespace tolvex::lattice
