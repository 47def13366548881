/*
 * Flattens a lattice's spins into one row-major block of doubles, widening each spin to three
 * components through `to_vec3` whatever its type.
 */
#include "lattice/spins_to_array.hpp"

#include <string>

#include "support/broken_invariant.hpp"

namespace tolvex::lattice {

template <Spin S>
SnapshotArray spins_to_array(const LatticeGrid<S>& grid) {
  const auto [d0, d1, d2] = grid.dimensions;
  const std::uint64_t sublattices = grid.sublattices;
  SnapshotArray array;
  array.shape = {sublattices, d0, d1, d2, 3};
  // With a zero extent the shape is still reported and `data` stays empty.
  if (d0 == 0 || d1 == 0 || d2 == 0 || sublattices == 0) return array;
  array.data.assign(sublattices * d0 * d1 * d2 * 3, 0.0);
  double* out = array.data.data();
  for (std::uint64_t s = 0; s < sublattices; ++s)
    for (std::uint64_t i0 = 0; i0 < d0; ++i0)
      for (std::uint64_t i1 = 0; i1 < d1; ++i1)
        for (std::uint64_t i2 = 0; i2 < d2; ++i2) {
          // Site order has the sublattice slowest and i2 fastest. With d0, d1, d2 = 2, 3, 4, site
          // s=1, i0=0, i1=2, i2=1 gives k = ((2+0)*3+2)*4+1 = 33, written to out[99] to out[101].
          const std::uint64_t k = ((s * d0 + i0) * d1 + i1) * d2 + i2;
          if (k >= grid.spins.size())
            broken_invariant("Internal error: invalid spin coordinate (sub=" + std::to_string(s) +
                             ", x=" + std::to_string(i0) + ", y=" + std::to_string(i1) +
                             ", z=" + std::to_string(i2) + ")");
          const std::array<double, 3> v = S::to_vec3(grid.spins[k]);
          out[3 * k] = v[0];
          out[3 * k + 1] = v[1];
          out[3 * k + 2] = v[2];
        }
  return array;
}

#define TOLVEX_INSTANTIATE_SPINS_TO_ARRAY(S) template SnapshotArray spins_to_array<S>(const LatticeGrid<S>&);
TOLVEX_FOR_EACH_SPIN(TOLVEX_INSTANTIATE_SPINS_TO_ARRAY)

}  // namespace tolvex::lattice
