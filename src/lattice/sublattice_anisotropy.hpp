#pragma once

#include <array>

namespace tolvex::lattice {

// The single-ion anisotropy of one sublattice: a unit axis and the constant K in eV.
struct SublatticeAnisotropy {
  std::array<double, 3> axis{};
  double strength = 0.0;
};

}  // namespace tolvex::lattice
