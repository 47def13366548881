#include "runner/exchange_resolution.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/structure.hpp"
#include "lattice/neighbors.hpp"
#include "runner/structure_checks.hpp"
#include "support/number_text.hpp"

namespace tolvex::runner {
namespace {

using config::Config;
using lattice::ExchangeBond;
using lattice::NeighborCandidate;
using lattice::PeriodicStructure;

constexpr int kMaxShellTries = 32;
constexpr double kDefaultTolerance = 1e-4;

[[gnu::cold]] Unexpected<RunError> incomplete_configuration(const char* key) {
  return unexpected(RunError(std::string("Incomplete configuration: when using `") + key +
                             "`, `structure` must be set."));
}

// The loaded structure's positions can differ from `sublattices` only when the structure file
// changed since validation counted them; the search must not be handed indices it cannot see.
[[gnu::cold]] Unexpected<RunError> atom_count_mismatch(std::size_t atoms,
                                                       std::uint64_t sublattices) {
  return unexpected(RunError(
      "number of atoms (" + std::to_string(atoms) + ") does not match sublattices (" +
      std::to_string(sublattices) +
      "); use `magnetic_indices` to select a subset if there are non-magnetic atoms"));
}

PeriodicStructure periodic_structure(config::Structure&& structure, const config::Grid& grid) {
  PeriodicStructure periodic;
  periodic.positions = std::move(structure.positions);
  periodic.cell = structure.cell;
  periodic.tolerance = structure.tolerance.value_or(kDefaultTolerance);
  periodic.periodic = grid.periodic_boundary;
  return periodic;
}

// Calls visit(i, j) for the sublattice pairs the entry's search covers, in search order:
// (from, to) when both are given; (from, j) for every j when only `from_sublattice` is; every
// ordered pair, i outer and j inner, when neither is.
template <class Visit>
void for_each_searched_pair(const PeriodicStructure& structure, const config::Exchange& entry,
                            Visit&& visit) {
  const std::uint64_t count = structure.positions.size();
  if (entry.from_sublattice && entry.to_sublattice) {
    visit(*entry.from_sublattice, *entry.to_sublattice);
    return;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    if (entry.from_sublattice && i != *entry.from_sublattice) continue;
    for (std::uint64_t j = 0; j < count; ++j) visit(i, j);
  }
}

// A count of images as the messages write it: in full below 2^64, else as "more than" the
// largest 64-bit count.
std::string image_count_text(double images) {
  return images < 18446744073709551616.0 ? std::to_string(static_cast<std::uint64_t>(images))
                                         : "more than 18446744073709551615";
}

[[gnu::cold]] Unexpected<RunError> too_much_search(std::size_t entry_index, double rmax,
                                                   double images, std::uint64_t limit) {
  return unexpected(RunError("exchange[" + std::to_string(entry_index) +
                             "]: the neighbour search up to distance " + format_plain(rmax) +
                             " would examine " + image_count_text(images) +
                             " cell images; the limit is " + std::to_string(limit)));
}

// A search try is refused before it starts when the images of one sublattice pair pass
// `limits.images` (the candidates of one pair are held at once), or the images of all its pairs
// pass `limits.search_images` (its time): a huge cell vector, radius or tolerance would
// otherwise make it run out of time or memory. The pair limit is checked first.
Expected<void> check_search_work(const PeriodicStructure& structure, const config::Exchange& entry,
                                 std::size_t entry_index, double rmax,
                                 const SearchLimits& limits) {
  double largest_pair = 0.0;
  double images = 0.0;
  for_each_searched_pair(structure, entry, [&](std::uint64_t i, std::uint64_t j) {
    const double pair = lattice::count_pair_images(structure, i, j, rmax);
    largest_pair = std::max(largest_pair, pair);
    images += pair;
  });
  if (largest_pair > static_cast<double>(limits.images)) {
    return too_much_search(entry_index, rmax, largest_pair, limits.images);
  }
  if (images > static_cast<double>(limits.search_images)) {
    return too_much_search(entry_index, rmax, images, limits.search_images);
  }
  return {};
}

// The candidates inside the window, chosen by which sublattice keys the entry gives. Once they
// pass `limits.neighbours` the search stops with an error: a tolerance far beyond the cell keeps
// nearly every image it examines.
Expected<std::vector<NeighborCandidate>> collect_candidates(const PeriodicStructure& structure,
                                                            const config::Exchange& entry,
                                                            std::size_t entry_index, double rmin,
                                                            double rmax,
                                                            const SearchLimits& limits) {
  std::vector<NeighborCandidate> all;
  bool too_many = false;
  for_each_searched_pair(structure, entry, [&](std::uint64_t i, std::uint64_t j) {
    if (too_many) return;
    std::vector<NeighborCandidate> pair = lattice::find_pair_neighbors(structure, i, j, rmin, rmax);
    if (all.empty()) {
      all = std::move(pair);
    } else {
      all.insert(all.end(), pair.begin(), pair.end());
    }
    too_many = all.size() > limits.neighbours;
  });
  if (too_many) {
    return unexpected(RunError("exchange[" + std::to_string(entry_index) +
                               "]: the neighbour search up to distance " + format_plain(rmax) +
                               " finds more neighbours than the limit of " +
                               std::to_string(limits.neighbours)));
  }
  return all;
}

double row_length(const std::array<double, 3>& row) {
  return std::sqrt((row[0] * row[0] + row[1] * row[1]) + row[2] * row[2]);
}

Expected<void> append_shell_bonds(const PeriodicStructure& structure,
                                  const config::Exchange& entry, std::size_t entry_index,
                                  const SearchLimits& limits, std::vector<ExchangeBond>& bonds) {
  // A length that is not a number is passed over, so the radius starts at 1e-6 or more.
  double radius = 1e-6;
  for (const auto& row : structure.cell) {
    const double length = row_length(row);
    if (length > radius) radius = length;
  }
  for (int attempt = 0; attempt < kMaxShellTries; ++attempt, radius *= 2.0) {
    TOLVEX_TRY_VOID(check_search_work(structure, entry, entry_index, radius, limits));
    TOLVEX_TRY(std::vector<NeighborCandidate> candidates,
               collect_candidates(structure, entry, entry_index, 0.0, radius, limits));
    std::vector<lattice::ShellNeighbor> shell = lattice::select_shell(
        std::move(candidates), *entry.neighbor_order, structure.tolerance);
    if (shell.empty()) continue;
    for (const lattice::ShellNeighbor& n : shell) {
      bonds.push_back(ExchangeBond{n.i, n.j, n.image, entry.strength});
    }
    return {};
  }
  return {};
}

[[gnu::cold]] Unexpected<RunError> too_many_bonds(std::size_t entry_index, std::size_t bonds,
                                                  const SearchLimits& limits) {
  return unexpected(RunError("exchange[" + std::to_string(entry_index) +
                             "]: the exchange entries up to this one resolve to " +
                             std::to_string(bonds) + " bonds; the limit is " +
                             std::to_string(limits.bonds)));
}

}  // namespace

Expected<std::vector<ExchangeBond>> resolve_exchange_bonds(const Config& config,
                                                           const SearchLimits& limits) {
  std::vector<ExchangeBond> bonds;
  for (std::size_t index = 0; index < config.exchange.size(); ++index) {
    const config::Exchange& entry = config.exchange[index];
    std::optional<config::Structure> structure;
    if (config.structure) {
      TOLVEX_TRY(config::Structure loaded, config::load_structure(*config.structure));
      // Validation checked an inline cell, but may not have loaded a file (or the file changed).
      TOLVEX_TRY_VOID(check_loaded_structure(loaded));
      structure = std::move(loaded);
    }
    if (entry.offsets) {
      for (const std::array<std::int64_t, 3>& offset : *entry.offsets) {
        bonds.push_back(ExchangeBond{
            entry.from_sublattice.value_or(0), entry.to_sublattice.value_or(0), offset,
            entry.strength});
      }
      continue;
    }
    const char* key = entry.neighbor_order ? "neighbor_order" : "distance_range";
    if (!structure) return incomplete_configuration(key);
    if (structure->positions.size() != config.grid.sublattices) {
      return atom_count_mismatch(structure->positions.size(), config.grid.sublattices);
    }
    const PeriodicStructure periodic = periodic_structure(std::move(*structure), config.grid);
    if (entry.neighbor_order) {
      TOLVEX_TRY_VOID(append_shell_bonds(periodic, entry, index, limits, bonds));
    } else if (entry.distance_range) {
      const auto [minimum, maximum] = *entry.distance_range;
      TOLVEX_TRY_VOID(check_search_work(periodic, entry, index, maximum, limits));
      TOLVEX_TRY(const std::vector<NeighborCandidate> candidates,
                 collect_candidates(periodic, entry, index, minimum, maximum, limits));
      for (const NeighborCandidate& c : candidates) {
        bonds.push_back(ExchangeBond{c.i, c.j, c.image, entry.strength});
      }
    }
    if (bonds.size() > limits.bonds) return too_many_bonds(index, bonds.size(), limits);
  }
  return bonds;
}

Expected<std::vector<lattice::SublatticeAnisotropy>> normalize_anisotropy(const Config& config) {
  std::vector<lattice::SublatticeAnisotropy> entries;
  if (!config.anisotropy) return entries;
  const config::Anisotropy& anisotropy = *config.anisotropy;
  const std::size_t count = std::min(anisotropy.axis.size(), anisotropy.strength.size());
  entries.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const auto [x, y, z] = anisotropy.axis[k];
    const double q = (x * x + y * y) + z * z;
    if (q == 0.0) {
      return unexpected(RunError("Anisotropy direction vector " +
                                 format_debug_list(anisotropy.axis[k].data(), 3) +
                                 " has zero length"));
    }
    const double length = std::sqrt(q);
    entries.push_back(lattice::SublatticeAnisotropy{{x / length, y / length, z / length},
                                                    anisotropy.strength[k]});
  }
  return entries;
}

}  // namespace tolvex::runner
