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

// The candidates inside the window, chosen by which sublattice keys the entry gives.
std::vector<NeighborCandidate> collect_candidates(const PeriodicStructure& structure,
                                                  const config::Exchange& entry, double rmin,
                                                  double rmax) {
  if (entry.from_sublattice && entry.to_sublattice) {
    return lattice::find_pair_neighbors(structure, *entry.from_sublattice, *entry.to_sublattice,
                                        rmin, rmax);
  }
  if (entry.from_sublattice) {
    std::vector<NeighborCandidate> all;
    for (std::uint64_t j = 0; j < structure.positions.size(); ++j) {
      std::vector<NeighborCandidate> pair =
          lattice::find_pair_neighbors(structure, *entry.from_sublattice, j, rmin, rmax);
      all.insert(all.end(), pair.begin(), pair.end());
    }
    return all;
  }
  return lattice::find_all_pair_neighbors(structure, rmin, rmax);
}

double row_length(const std::array<double, 3>& row) {
  return std::sqrt((row[0] * row[0] + row[1] * row[1]) + row[2] * row[2]);
}

void append_shell_bonds(const PeriodicStructure& structure, const config::Exchange& entry,
                        std::vector<ExchangeBond>& bonds) {
  // A length that is not a number is passed over, so the radius starts at 1e-6 or more.
  double radius = 1e-6;
  for (const auto& row : structure.cell) {
    const double length = row_length(row);
    if (length > radius) radius = length;
  }
  for (int attempt = 0; attempt < kMaxShellTries; ++attempt, radius *= 2.0) {
    std::vector<lattice::ShellNeighbor> shell =
        lattice::select_shell(collect_candidates(structure, entry, 0.0, radius),
                              *entry.neighbor_order, structure.tolerance);
    if (shell.empty()) continue;
    for (const lattice::ShellNeighbor& n : shell) {
      bonds.push_back(ExchangeBond{n.i, n.j, n.image, entry.strength});
    }
    return;
  }
}

}  // namespace

Expected<void> resolve_exchange_bonds(Config& config) {
  for (const config::Exchange& entry : config.exchange) {
    std::optional<config::Structure> structure;
    if (config.structure) {
      TOLVEX_TRY(config::Structure loaded, config::load_structure(*config.structure));
      // Validation checked an inline cell, but may not have loaded a file (or the file changed).
      TOLVEX_TRY_VOID(check_loaded_structure(loaded));
      structure = std::move(loaded);
    }
    if (entry.offsets) {
      for (const std::array<std::int64_t, 3>& offset : *entry.offsets) {
        config.exchange_bonds.push_back(ExchangeBond{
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
      append_shell_bonds(periodic, entry, config.exchange_bonds);
    } else if (entry.distance_range) {
      const auto [minimum, maximum] = *entry.distance_range;
      for (const NeighborCandidate& c : collect_candidates(periodic, entry, minimum, maximum)) {
        config.exchange_bonds.push_back(ExchangeBond{c.i, c.j, c.image, entry.strength});
      }
    }
  }
  return {};
}

Expected<void> normalize_anisotropy(Config& config) {
  if (!config.anisotropy) return {};
  const config::Anisotropy& anisotropy = *config.anisotropy;
  const std::size_t count = std::min(anisotropy.axis.size(), anisotropy.strength.size());
  std::vector<lattice::SublatticeAnisotropy> entries;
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
  config.sublattice_anisotropy = std::move(entries);
  return {};
}

}  // namespace tolvex::runner
