#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tolvex::lattice {

// One bond as the energy loops follow it: a direct reference to the neighbour's entry in the
// lattice's `spins`, and the coupling J.
template <class S>
struct ExchangeRef {
  const S* spin;
  double j;
};

// One bond in the lattice's compact bond list: the neighbour's site number and the number of
// the bond's coupling among the lattice's distinct couplings.
struct CompactBond {
  std::uint32_t neighbor;
  std::uint32_t coupling;
};

// The bonds and anisotropy of one site. The three bond lists are parallel (bond k of the site
// is exchanges[k], exchange_neighbors[k], exchange_ptr[k]) and are views into storage owned by
// the LatticeGrid the site belongs to, laid out flat in site order; they are valid as long as
// that lattice lives.
template <class S>
struct Site {
  std::span<const double> exchanges;                  // J of each bond, in bond order
  std::span<const std::uint64_t> exchange_neighbors;  // neighbour site index of each bond
  std::span<const ExchangeRef<S>> exchange_ptr;       // neighbour spin and J of each bond
  double magnitude = 0.0;                             // m of the site's sublattice
  double anisotropy_strength = 0.0;                   // K; 0 without anisotropy
  std::array<double, 3> anisotropy_axis{0.0, 0.0, 1.0};  // unit axis; z without anisotropy
};

}  // namespace tolvex::lattice
