#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "lattice/hamiltonian_terms.hpp"
#include "lattice/site.hpp"
#include "lattice/spin.hpp"

namespace tolvex::lattice {

// The spin system of one replica, made by build_lattice.
//
// Site numbering: the site of sublattice s in cell (i0, i1, i2) is
// s*(d0*d1*d2) + (i0*d1 + i1)*d2 + i2: all cells of sublattice 0 first, i2 fastest.
//
// The sites' `exchange_ptr` entries point into `spins`, and the sites' bond lists are views
// into the bond storage below, so a lattice is never copied (the copy's references would
// point into the original). It may be moved as a whole: a moved std::vector keeps its buffer,
// so the references stay valid. `spins` is never resized after building; the kernels change
// spin values in place and nothing else changes.
template <Spin S>
struct LatticeGrid {
  std::vector<S> spins;                            // one per site, in site order
  std::vector<Site<S>> sites;                      // one per site, in site order
  std::vector<std::vector<std::uint64_t>> groups;  // site lists of the output groups
  std::uint64_t num_sites = 0;                     // d0*d1*d2*sublattices
  std::array<std::uint64_t, 3> dimensions{};      // d0, d1, d2
  std::uint64_t sublattices = 0;                   // magnetic sites per unit cell
  HamiltonianTerms terms;

  // The flat storage behind every site's three bond lists, in site order then bond order.
  std::vector<double> bond_exchanges;
  std::vector<std::uint64_t> bond_neighbors;
  std::vector<ExchangeRef<S>> bond_refs;

  // The compact layout the kernels walk instead of the `Site` records: site i's bonds are
  // entries [bond_offsets[i], bond_offsets[i + 1]) of the flat lists above (num_sites + 1
  // offsets), and magnitudes[i] is sites[i].magnitude.
  std::vector<std::uint64_t> bond_offsets;
  std::vector<double> magnitudes;
  // c when every site has c >= 1 bonds (then bond_offsets[i] is c*i), else 0.
  std::uint64_t bonds_per_site = 0;
  // The same bonds in half the bytes, for the passes over all bonds: compact_bonds[k] is bond k
  // as neighbour site number and number of its coupling in `couplings` (the distinct J values).
  // Empty when the sites or couplings do not fit 32 bits; then the passes use bond_refs.
  std::vector<CompactBond> compact_bonds;
  std::vector<double> couplings;
  // With the compact list: bit b of pair_contiguous[p] is set when bond b of sites 2p and 2p + 1
  // reaches neighbours j and j + 1 with one coupling, so both neighbour values load together.
  std::vector<std::uint64_t> pair_contiguous;
  // The same for the sites 4q to 4q + 3 and neighbours j to j + 3.
  std::vector<std::uint64_t> quad_contiguous;

  LatticeGrid() = default;
  LatticeGrid(const LatticeGrid&) = delete;
  LatticeGrid& operator=(const LatticeGrid&) = delete;
  LatticeGrid(LatticeGrid&&) noexcept = default;
  LatticeGrid& operator=(LatticeGrid&&) noexcept = default;
};

}  // namespace tolvex::lattice
