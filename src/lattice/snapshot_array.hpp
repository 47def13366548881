#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace tolvex::lattice {

// A copy of every spin of one lattice: f64 values with axes (sublattice, d0, d1, d2,
// component), stored contiguously in row-major order (the last axis fastest).
struct SnapshotArray {
  std::array<std::size_t, 5> shape{};
  std::vector<double> data;
};

}  // namespace tolvex::lattice
