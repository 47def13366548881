#include "lattice/build_lattice.hpp"

#include <algorithm>
#include <bit>
#include <string>

#include "lattice/lattice_size.hpp"

#include "support/broken_invariant.hpp"
#include "support/logging.hpp"
#include "support/number_text.hpp"

namespace tolvex::lattice {
namespace {

[[gnu::cold]] RunError duplicate_neighbor_error() {
  return RunError(
      "Duplicate neighbor indices found in your exchange coupling configuration. Please ensure "
      "all neighbor indices are unique.");
}

[[gnu::cold]] RunError exchange_length_error(std::size_t refs, std::size_t neighbors,
                                             std::size_t exchanges) {
  return RunError("unexpected exchange data length: exchange_ptr=" + std::to_string(refs) +
                  ", exchange_neighbors=" + std::to_string(neighbors) +
                  ", exchanges=" + std::to_string(exchanges));
}

[[gnu::cold]] RunError short_anisotropy_error(std::size_t entries, std::uint64_t sublattices) {
  return RunError("Anisotropy parameters are given for " + std::to_string(entries) +
                  " sublattices, but the lattice has " + std::to_string(sublattices) +
                  " sublattices");
}

// The DEBUG event of a site's anisotropy, e.g. "(0.5, [0.0, 0.0, 1.0])". The INFO filter never
// lets it through; it is formatted only when a logger would write it.
[[gnu::cold]] void log_site_anisotropy(const SublatticeAnisotropy& entry) {
  log_event(LogLevel::Debug, "tolvex::lattice::grid",
            "(" + format_debug(entry.strength) + ", " +
                format_debug_list(entry.axis.data(), entry.axis.size()) + ")");
}

// a + b in two's-complement 64-bit arithmetic: a sum beyond the int64 range wraps instead of
// being undefined (offsets are not range-checked anywhere).
constexpr std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Whether `indices` (the neighbours of one site) holds a value twice. `scratch` is reused.
bool has_duplicate(std::span<const std::uint64_t> indices, std::vector<std::uint64_t>& scratch) {
  if (indices.size() <= 16) {
    for (std::size_t a = 1; a < indices.size(); ++a)
      for (std::size_t b = 0; b < a; ++b)
        if (indices[a] == indices[b]) return true;
    return false;
  }
  scratch.assign(indices.begin(), indices.end());
  std::sort(scratch.begin(), scratch.end());
  return std::adjacent_find(scratch.begin(), scratch.end()) != scratch.end();
}

}  // namespace

template <Spin S>
Expected<LatticeGrid<S>> build_lattice(const std::array<std::uint64_t, 3>& dimensions,
                                       std::uint64_t sublattices,
                                       std::span<const double> spin_magnitudes,
                                       const std::array<bool, 3>& periodic_boundary,
                                       InitialState initial_state,
                                       std::span<const std::vector<std::uint64_t>> groups,
                                       std::span<const ExchangeBond> bonds,
                                       std::span<const SublatticeAnisotropy> anisotropy,
                                       SimulationRng seed) {
  const auto [d0, d1, d2] = dimensions;
  // Every count below fits in 64 bits and every list in a vector: checked before allocating.
  TOLVEX_TRY(const LatticeSize sizes, lattice_size<S>(dimensions, sublattices, groups, bonds));
  const std::uint64_t cells = sizes.cells;
  const std::uint64_t num_sites = sizes.num_sites;
  if (spin_magnitudes.size() != sublattices)
    broken_invariant("build_lattice: one spin magnitude per sublattice expected");

  LatticeGrid<S> grid;
  grid.dimensions = dimensions;
  grid.sublattices = sublattices;

  grid.groups.reserve(groups.size());
  for (const std::vector<std::uint64_t>& group : groups) {
    std::vector<std::uint64_t>& sites = grid.groups.emplace_back();
    sites.reserve(group.size() * cells);
    for (const std::uint64_t s : group)
      for (std::uint64_t cell = 0; cell < cells; ++cell) sites.push_back(s * cells + cell);
  }

  if (!spin_magnitudes.empty()) TOLVEX_TRY_VOID(S::check_initial_state(initial_state));

  // One value per sublattice, copied to all its cells; random values come from a working copy
  // of the seed, in sublattice order.
  SimulationRng rng = seed;
  grid.spins.reserve(num_sites);
  std::vector<Site<S>> sites(num_sites);
  for (std::uint64_t s = 0; s < sublattices; ++s) {
    const double m = spin_magnitudes[s];
    TOLVEX_TRY(const S value, S::from_initial_state(initial_state, m, rng));
    grid.spins.insert(grid.spins.end(), cells, value);
    for (std::uint64_t cell = 0; cell < cells; ++cell) sites[s * cells + cell].magnitude = m;
  }
  // From here on `spins` never changes size, so references into it stay valid.

  // Every bond acts on the cells of one sublattice: reserve for all of them at once.
  const std::size_t bond_capacity = sizes.bond_entries;
  grid.bond_refs.reserve(bond_capacity);
  grid.bond_neighbors.reserve(bond_capacity);
  grid.bond_exchanges.reserve(bond_capacity);

  // The compact bond list: 32-bit neighbour and coupling numbers, the couplings told apart by
  // their bits, when the sites and couplings can be numbered in 32 bits.
  const bool compact = num_sites <= 0xffffffffULL && bonds.size() <= 0xffffffffULL;
  std::vector<std::uint32_t> coupling_of(compact ? bonds.size() : 0);
  if (compact) {
    grid.compact_bonds.reserve(bond_capacity);
    for (std::size_t k = 0; k < bonds.size(); ++k) {
      std::size_t c = 0;
      while (c < grid.couplings.size() && std::bit_cast<std::uint64_t>(grid.couplings[c]) !=
                                              std::bit_cast<std::uint64_t>(bonds[k].strength))
        ++c;
      if (c == grid.couplings.size()) grid.couplings.push_back(bonds[k].strength);
      coupling_of[k] = static_cast<std::uint32_t>(c);
    }
  }

  std::vector<std::uint64_t> bond_begin(num_sites + 1, 0);
  std::vector<std::uint64_t> scratch;
  const std::array<std::int64_t, 3> extent{static_cast<std::int64_t>(d0),
                                           static_cast<std::int64_t>(d1),
                                           static_cast<std::int64_t>(d2)};
  std::uint64_t site_index = 0;
  for (std::uint64_t s = 0; s < sublattices; ++s) {
    for (std::int64_t i0 = 0; i0 < extent[0]; ++i0) {
      for (std::int64_t i1 = 0; i1 < extent[1]; ++i1) {
        for (std::int64_t i2 = 0; i2 < extent[2]; ++i2, ++site_index) {
          const std::size_t first = grid.bond_neighbors.size();
          bond_begin[site_index] = first;
          const std::array<std::int64_t, 3> cell{i0, i1, i2};
          for (std::size_t k = 0; k < bonds.size(); ++k) {
            const ExchangeBond& bond = bonds[k];
            if (bond.from_sublattice != s) continue;
            std::array<std::int64_t, 3> target{};
            bool inside = true;
            for (std::size_t axis = 0; axis < 3; ++axis) {
              std::int64_t c = wrapping_add(cell[axis], bond.offset[axis]);
              if (c < 0 || c >= extent[axis]) {
                if (!periodic_boundary[axis]) {
                  inside = false;
                  break;
                }
                c %= extent[axis];
                if (c < 0) c += extent[axis];
              }
              target[axis] = c;
            }
            if (!inside || bond.to_sublattice >= sublattices) continue;
            const std::uint64_t j =
                ((bond.to_sublattice * d0 + static_cast<std::uint64_t>(target[0])) * d1 +
                 static_cast<std::uint64_t>(target[1])) * d2 +
                static_cast<std::uint64_t>(target[2]);
            grid.bond_refs.push_back(ExchangeRef<S>{&grid.spins[j], bond.strength});
            grid.bond_neighbors.push_back(j);
            grid.bond_exchanges.push_back(bond.strength);
            if (compact)
              grid.compact_bonds.push_back(CompactBond{static_cast<std::uint32_t>(j), coupling_of[k]});
          }

          Site<S>& site = sites[site_index];
          if (!anisotropy.empty()) {
            if (s >= anisotropy.size())
              return unexpected(short_anisotropy_error(anisotropy.size(), sublattices));
            site.anisotropy_strength = anisotropy[s].strength;
            site.anisotropy_axis = anisotropy[s].axis;
            if (log_enabled(LogLevel::Debug)) log_site_anisotropy(anisotropy[s]);
          }

          const std::size_t refs = grid.bond_refs.size() - first;
          const std::size_t neighbors = grid.bond_neighbors.size() - first;
          const std::size_t exchanges = grid.bond_exchanges.size() - first;
          if (has_duplicate(std::span(grid.bond_neighbors).subspan(first, neighbors), scratch))
            return unexpected(duplicate_neighbor_error());
          if (refs != neighbors || refs != exchanges)
            return unexpected(exchange_length_error(refs, neighbors, exchanges));
        }
      }
    }
  }
  bond_begin[num_sites] = grid.bond_neighbors.size();

  // The bond storage is complete: point every site's lists at its stretch of it.
  for (std::uint64_t i = 0; i < num_sites; ++i) {
    const std::size_t first = bond_begin[i];
    const std::size_t count = bond_begin[i + 1] - first;
    sites[i].exchanges = std::span<const double>(grid.bond_exchanges).subspan(first, count);
    sites[i].exchange_neighbors =
        std::span<const std::uint64_t>(grid.bond_neighbors).subspan(first, count);
    sites[i].exchange_ptr = std::span<const ExchangeRef<S>>(grid.bond_refs).subspan(first, count);
  }
  // Groups of `size` sites (size*g to size*g + size - 1) whose bond b reaches neighbours next to
  // each other (j to j + size - 1) with one coupling: bit b of masks[g], for groups with equal
  // bond counts of at most 64 (else the mask is 0). Pairs and groups of four.
  auto contiguous_groups = [&](std::uint64_t size, std::vector<std::uint64_t>& masks) {
    masks.assign(num_sites / size, 0);
    for (std::uint64_t g = 0; g < num_sites / size; ++g) {
      const std::uint64_t a = bond_begin[size * g];
      const std::uint64_t count = bond_begin[size * g + 1] - a;
      bool equal = count <= 64;
      for (std::uint64_t l = 1; l < size && equal; ++l)
        equal = bond_begin[size * g + l + 1] - bond_begin[size * g + l] == count;
      if (!equal) continue;
      std::uint64_t mask = 0;
      for (std::uint64_t k = 0; k < count; ++k) {
        const CompactBond& first = grid.compact_bonds[a + k];
        bool next_to_each_other = true;
        for (std::uint64_t l = 1; l < size; ++l) {
          const CompactBond& other = grid.compact_bonds[a + l * count + k];
          next_to_each_other &= std::uint64_t{other.neighbor} == std::uint64_t{first.neighbor} + l &&
                                other.coupling == first.coupling;
        }
        if (next_to_each_other) mask |= std::uint64_t{1} << k;
      }
      masks[g] = mask;
    }
  };
  if (compact) {
    contiguous_groups(2, grid.pair_contiguous);
    contiguous_groups(4, grid.quad_contiguous);
  }
  grid.magnitudes.reserve(num_sites);
  for (const Site<S>& site : sites) grid.magnitudes.push_back(site.magnitude);
  grid.sites = std::move(sites);
  grid.bonds_per_site = num_sites > 0 ? bond_begin[1] : 0;
  for (std::uint64_t i = 1; i <= num_sites && grid.bonds_per_site != 0; ++i)
    if (bond_begin[i] - bond_begin[i - 1] != grid.bonds_per_site) grid.bonds_per_site = 0;
  grid.bond_offsets = std::move(bond_begin);
  grid.terms = HamiltonianTerms{!bonds.empty(), !anisotropy.empty()};
  grid.num_sites = num_sites;
  return grid;
}

#define TOLVEX_INSTANTIATE_BUILD_LATTICE(S)                                                 \
  template Expected<LatticeGrid<S>> build_lattice<S>(                                       \
      const std::array<std::uint64_t, 3>&, std::uint64_t, std::span<const double>,          \
      const std::array<bool, 3>&, InitialState, std::span<const std::vector<std::uint64_t>>, \
      std::span<const ExchangeBond>, std::span<const SublatticeAnisotropy>, SimulationRng);
TOLVEX_FOR_EACH_SPIN(TOLVEX_INSTANTIATE_BUILD_LATTICE)

}  // namespace tolvex::lattice
