#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "support/expected.hpp"
#include "lattice/exchange_bond.hpp"
#include "lattice/initial_state.hpp"
#include "lattice/lattice_grid.hpp"
#include "lattice/simulation_rng.hpp"
#include "lattice/spin_types.hpp"
#include "lattice/sublattice_anisotropy.hpp"

namespace tolvex::lattice {

// Builds the lattice of one replica.
//
// - `dimensions` (d0, d1, d2) and `sublattices` are at least 1 and `spin_magnitudes` has one
//   entry per sublattice; every sublattice number in `groups` is below `sublattices`
//   (validation guarantees these; they are not checked here).
// - Every cell of one sublattice starts with the same spin: one value per sublattice, along the
//   axis of `initial_state` or, for Random, drawn in sublattice order from a generator started
//   at `seed` (the caller's generator is a separate copy and is not advanced; a replica given
//   the same seed repeats these draws first).
// - A bond acts from its from_sublattice; its target cell wraps on periodic axes (any offset
//   size and sign) and the bond is dropped for sites where it leaves an open axis, or when its
//   to_sublattice is not below `sublattices`.
// - `anisotropy` entry s belongs to sublattice s; an empty list means no anisotropy.
// - Group g lists, for each sublattice it names in order, all that sublattice's sites in site
//   order (a sublattice named twice contributes twice).
//
// Errors: the errors of lattice_size (a lattice too large to store, before anything is
// allocated); the spin type's refusal of `initial_state` (before any spin exists);
// "Duplicate neighbor indices found in your exchange coupling configuration. Please ensure all
// neighbor indices are unique." when a site reaches one neighbour twice; "Anisotropy
// parameters are given for {} sublattices, but the lattice has {} sublattices" when a non-empty
// anisotropy list is shorter than the sublattice count.
template <Spin S>
Expected<LatticeGrid<S>> build_lattice(const std::array<std::uint64_t, 3>& dimensions,
                                       std::uint64_t sublattices,
                                       std::span<const double> spin_magnitudes,
                                       const std::array<bool, 3>& periodic_boundary,
                                       InitialState initial_state,
                                       std::span<const std::vector<std::uint64_t>> groups,
                                       std::span<const ExchangeBond> bonds,
                                       std::span<const SublatticeAnisotropy> anisotropy,
                                       SimulationRng seed);

#define TOLVEX_DECLARE_BUILD_LATTICE(S)                                                     \
  extern template Expected<LatticeGrid<S>> build_lattice<S>(                                \
      const std::array<std::uint64_t, 3>&, std::uint64_t, std::span<const double>,          \
      const std::array<bool, 3>&, InitialState, std::span<const std::vector<std::uint64_t>>, \
      std::span<const ExchangeBond>, std::span<const SublatticeAnisotropy>, SimulationRng);
TOLVEX_FOR_EACH_SPIN(TOLVEX_DECLARE_BUILD_LATTICE)
#undef TOLVEX_DECLARE_BUILD_LATTICE

}  // namespace tolvex::lattice
