#pragma once
// The three spin types, and the list used for their explicit instantiations.

#include "lattice/heisenberg_spin.hpp"
#include "lattice/ising_spin.hpp"
#include "lattice/spin.hpp"
#include "lattice/xy_spin.hpp"

namespace tolvex::lattice {

static_assert(Spin<IsingSpin> && Spin<XYSpin> && Spin<HeisenbergSpin>);

}  // namespace tolvex::lattice

// TOLVEX_FOR_EACH_SPIN(M) expands M(IsingSpin) M(XYSpin) M(HeisenbergSpin), with the types
// named from tolvex::lattice.
#define TOLVEX_FOR_EACH_SPIN(M)            \
  M(::tolvex::lattice::IsingSpin)          \
  M(::tolvex::lattice::XYSpin)             \
  M(::tolvex::lattice::HeisenbergSpin)
