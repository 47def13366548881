#pragma once

#include <cstdint>
#include <vector>

#include "lattice/exchange_bond.hpp"

namespace tolvex::bench {

// The six nearest-neighbour bonds of a simple cubic lattice with one sublattice, J = 1.
inline std::vector<lattice::ExchangeBond> cubic_bonds() {
  std::vector<lattice::ExchangeBond> bonds;
  for (std::size_t k = 0; k < 3; ++k)
    for (const std::int64_t step : {1, -1}) {
      lattice::ExchangeBond bond{0, 0, {0, 0, 0}, 1.0};
      bond.offset[k] = step;
      bonds.push_back(bond);
    }
  return bonds;
}

}  // namespace tolvex::bench
