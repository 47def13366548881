#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "lattice/build_lattice.hpp"
#include "testing/nearest_neighbour_bonds.hpp"

namespace tolvex::bench {

// Near the ordering temperature of the simple cubic ferromagnet with J = 1, kB = 1.
template <class S>
double critical_temperature() {
  if constexpr (std::is_same_v<S, lattice::IsingSpin>) return 4.51;
  if constexpr (std::is_same_v<S, lattice::XYSpin>) return 2.20;
  return 1.443;
}

// A periodic length^3 simple cubic lattice, magnitude 1, spins along z (XY: along x).
template <class S>
lattice::LatticeGrid<S> cubic_lattice(std::uint64_t length, lattice::uint128 seed) {
  const std::vector<double> magnitudes{1.0};
  const lattice::InitialState state =
      std::is_same_v<S, lattice::XYSpin> ? lattice::InitialState::X : lattice::InitialState::Z;
  auto grid = lattice::build_lattice<S>({length, length, length}, 1, magnitudes,
                                        {true, true, true}, state, {},
                                        testing::nearest_neighbour_bonds(3, 1.0), {},
                                        lattice::SimulationRng(seed));
  if (!grid) {
    std::fprintf(stderr, "%s\n", grid.error().message().c_str());
    std::abort();
  }
  return std::move(*grid);
}

}  // namespace tolvex::bench
