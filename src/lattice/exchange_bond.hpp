#pragma once

#include <array>
#include <cstdint>

namespace tolvex::lattice {

// One resolved exchange coupling. A bond acts only from `from_sublattice`: every site of that
// sublattice is coupled with strength J to the site of `to_sublattice` in the cell `offset`
// cells away.
struct ExchangeBond {
  std::uint64_t from_sublattice = 0;
  std::uint64_t to_sublattice = 0;
  std::array<std::int64_t, 3> offset{};
  double strength = 0.0;  // J in eV
};

}  // namespace tolvex::lattice
