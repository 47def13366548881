#pragma once
// The nearest-neighbour bonds of a simple (hyper)cubic lattice with one sublattice, shared by the
// tests and the benchmarks.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lattice/exchange_bond.hpp"

namespace tolvex::testing {

// The bonds +1 and -1 along each of the first `axes` axes, axis after axis, coupling j
// (axes 3: the six bonds of a simple cubic lattice).
inline std::vector<lattice::ExchangeBond> nearest_neighbour_bonds(std::size_t axes, double j) {
  std::vector<lattice::ExchangeBond> bonds;
  for (std::size_t k = 0; k < axes; ++k)
    for (const std::int64_t step : {1, -1}) {
      lattice::ExchangeBond bond{0, 0, {0, 0, 0}, j};
      bond.offset[k] = step;
      bonds.push_back(bond);
    }
  return bonds;
}

}  // namespace tolvex::testing
