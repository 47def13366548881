#pragma once
// The storage a lattice needs, counted before anything of it is allocated, so that a
// configuration whose lattice cannot be stored is an error of the run rather than a count
// that wraps around or a list longer than a vector can hold.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "lattice/exchange_bond.hpp"
#include "lattice/spin.hpp"
#include "lattice/spin_types.hpp"
#include "support/expected.hpp"

namespace tolvex::lattice {

// The most bytes the lists of one lattice may take together: the largest object size
// (PTRDIFF_MAX), which also bounds every std::vector's max_size().
inline constexpr std::uint64_t kMaxLatticeBytes = 9223372036854775807ULL;

// The counts of one lattice, each known to fit in 64 bits.
struct LatticeSize {
  std::uint64_t cells = 0;          // d0*d1*d2
  std::uint64_t num_sites = 0;      // cells*sublattices
  std::uint64_t bond_entries = 0;   // bonds of all sites together, before open axes drop any
  std::uint64_t group_entries = 0;  // site entries of all output groups together
};

// d0*d1*d2*sublattices, or, when that does not fit in 64 bits, the error
// "the lattice is too large: 4294967296 x 4294967296 x 1 cells of 1 sublattices are more
// sites than a 64-bit count holds".
Expected<std::uint64_t> checked_site_count(const std::array<std::uint64_t, 3>& dimensions,
                                           std::uint64_t sublattices);

// The counts of the lattice build_lattice<S> makes from these inputs, or an error when one
// does not fit in 64 bits or when the lattice's lists (spins, sites, bond storage, group site
// lists) would take more than kMaxLatticeBytes together, e.g. "the lattice is too large:
// 1152921504606846976 sites, 0 bond entries and 0 group entries need more than
// 9223372036854775807 bytes". A lattice within these bounds may still exceed the memory at
// hand; that stops the process at the allocation.
template <Spin S>
Expected<LatticeSize> lattice_size(const std::array<std::uint64_t, 3>& dimensions,
                                   std::uint64_t sublattices,
                                   std::span<const std::vector<std::uint64_t>> groups,
                                   std::span<const ExchangeBond> bonds);

#define TOLVEX_DECLARE_LATTICE_SIZE(S)                                                  \
  extern template Expected<LatticeSize> lattice_size<S>(                                \
      const std::array<std::uint64_t, 3>&, std::uint64_t,                               \
      std::span<const std::vector<std::uint64_t>>, std::span<const ExchangeBond>);
TOLVEX_FOR_EACH_SPIN(TOLVEX_DECLARE_LATTICE_SIZE)
#undef TOLVEX_DECLARE_LATTICE_SIZE

}  // namespace tolvex::lattice
