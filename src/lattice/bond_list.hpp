#pragma once

#include <cstdint>

#include "lattice/lattice_grid.hpp"
#include "lattice/site.hpp"
#include "lattice/spin.hpp"

namespace tolvex::lattice {

// The flat bond list of a lattice as the kernels walk it, entry b giving the neighbour's site
// number and spin and the coupling J. Both lists give every bond with the same bits; the compact
// one fetches half the bytes per bond.

// The compact list: 32-bit neighbour numbers and numbers of the distinct couplings.
template <Spin S>
struct CompactBondList {
  const S* spins;
  const CompactBond* bonds;
  const double* couplings;

  std::uint64_t neighbor(std::uint64_t b) const { return bonds[b].neighbor; }
  const S& spin(std::uint64_t b) const { return spins[bonds[b].neighbor]; }
  double j(std::uint64_t b) const { return couplings[bonds[b].coupling]; }
  const void* address(std::uint64_t b) const { return bonds + b; }
};

// The references into the spins (`spins` is needed for neighbor() only).
template <Spin S>
struct ReferenceBondList {
  const S* spins;
  const ExchangeRef<S>* bonds;

  std::uint64_t neighbor(std::uint64_t b) const {
    return static_cast<std::uint64_t>(bonds[b].spin - spins);
  }
  const S& spin(std::uint64_t b) const { return *bonds[b].spin; }
  double j(std::uint64_t b) const { return bonds[b].j; }
  const void* address(std::uint64_t b) const { return bonds + b; }
};

// True when `grid` has the compact list.
template <Spin S>
bool has_compact_bonds(const LatticeGrid<S>& grid) {
  return grid.compact_bonds.size() == grid.bond_refs.size();
}

}  // namespace tolvex::lattice
