#include "lattice/lattice_size.hpp"

#include <cstddef>
#include <string>

#include "lattice/site.hpp"

namespace tolvex::lattice {
namespace {

std::string num(std::uint64_t value) { return std::to_string(value); }

[[gnu::cold]] Unexpected<RunError> too_large(const std::string& what) {
  return unexpected(RunError("the lattice is too large: " + what));
}

// a*b + c, or false when it does not fit in 64 bits.
bool multiply_add(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t& out) {
  return !__builtin_mul_overflow(a, b, &out) && !__builtin_add_overflow(out, c, &out);
}

}  // namespace

Expected<std::uint64_t> checked_site_count(const std::array<std::uint64_t, 3>& dimensions,
                                           std::uint64_t sublattices) {
  const auto [d0, d1, d2] = dimensions;
  std::uint64_t count = 0;
  if (__builtin_mul_overflow(d0, d1, &count) || __builtin_mul_overflow(count, d2, &count) ||
      __builtin_mul_overflow(count, sublattices, &count)) {
    return too_large(num(d0) + " x " + num(d1) + " x " + num(d2) + " cells of " +
                     num(sublattices) + " sublattices are more sites than a 64-bit count holds");
  }
  return count;
}

template <Spin S>
Expected<LatticeSize> lattice_size(const std::array<std::uint64_t, 3>& dimensions,
                                   std::uint64_t sublattices,
                                   std::span<const std::vector<std::uint64_t>> groups,
                                   std::span<const ExchangeBond> bonds) {
  LatticeSize size;
  TOLVEX_TRY(size.num_sites, checked_site_count(dimensions, sublattices));
  size.cells = dimensions[0] * dimensions[1] * dimensions[2];

  std::uint64_t acting_bonds = 0;  // bonds whose from_sublattice has sites
  for (const ExchangeBond& bond : bonds) acting_bonds += bond.from_sublattice < sublattices;
  if (__builtin_mul_overflow(acting_bonds, size.cells, &size.bond_entries)) {
    return too_large(num(acting_bonds) + " exchange bonds on each of " + num(size.cells) +
                     " cells are more bond entries than a 64-bit count holds");
  }
  for (const std::vector<std::uint64_t>& group : groups) {
    if (!multiply_add(group.size(), size.cells, size.group_entries, size.group_entries)) {
      return too_large("the output groups list more sites than a 64-bit count holds");
    }
  }

  // Per site: its spin, its record and its entry in the bond index (one more for the end).
  // Per bond entry: J, the neighbour index and the reference. Per group entry: a site index.
  // A site record is at least three doubles, so a snapshot (three values per site) of a
  // lattice that passes here fits in a vector too.
  static_assert(sizeof(Site<S>) >= 3 * sizeof(double));
  constexpr std::uint64_t site_bytes = sizeof(S) + sizeof(Site<S>) + sizeof(std::size_t);
  constexpr std::uint64_t bond_bytes = sizeof(double) + sizeof(std::uint64_t) + sizeof(ExchangeRef<S>);
  std::uint64_t bytes = 0;
  if (!multiply_add(size.num_sites, site_bytes, 0, bytes) ||
      !multiply_add(size.bond_entries, bond_bytes, bytes, bytes) ||
      !multiply_add(size.group_entries, sizeof(std::uint64_t), bytes, bytes) ||
      bytes > kMaxLatticeBytes) {
    return too_large(num(size.num_sites) + " sites, " + num(size.bond_entries) +
                     " bond entries and " + num(size.group_entries) +
                     " group entries need more than " + num(kMaxLatticeBytes) + " bytes");
  }
  return size;
}

#define TOLVEX_INSTANTIATE_LATTICE_SIZE(S)                                             \
  template Expected<LatticeSize> lattice_size<S>(                                      \
      const std::array<std::uint64_t, 3>&, std::uint64_t,                              \
      std::span<const std::vector<std::uint64_t>>, std::span<const ExchangeBond>);
TOLVEX_FOR_EACH_SPIN(TOLVEX_INSTANTIATE_LATTICE_SIZE)

}  // namespace tolvex::lattice
