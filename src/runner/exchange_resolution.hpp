#pragma once
// Turns the configuration's coupling descriptions into the flat records the lattice builder
// and the configuration summary read: exchange entries into `ExchangeBond` records, the
// anisotropy table into one unit-axis `SublatticeAnisotropy` record per sublattice.

#include <vector>

#include "config/config.hpp"
#include "lattice/exchange_bond.hpp"
#include "lattice/sublattice_anisotropy.hpp"
#include "support/expected.hpp"

namespace tolvex::runner {

// Bounds on the work of resolving the search entries, far beyond what real structures need
// (a tenth shell or a window of a few cells takes thousands of images).
struct SearchLimits {
  // The most cell images one search try may examine for one sublattice pair.
  std::uint64_t images = 10'000'000;
  // The most bonds all entries may resolve to, once a search entry's bonds are added.
  std::uint64_t bonds = 10'000'000;
  // The most cell images one search try may examine, summed over its sublattice pairs (a
  // supercell of a few hundred atoms searched over all its pairs takes tens of millions).
  std::uint64_t search_images = 1'000'000'000;
  // The most neighbours one search try may collect over all its pairs.
  std::uint64_t neighbours = 10'000'000;
};

// Resolves every `exchange` entry of a validated configuration, in file order, into the run's
// bonds, each entry's bonds after those of the entries before it:
// - `offsets`: one bond per offset, in list order;
// - `neighbor_order` n: the n-th distance shell, searched with radii r0, 2 r0, ... (at most 32
//   tries, r0 = max(1e-6, |a1|, |a2|, |a3|)); when no try finds the shell the entry yields no
//   bonds, which is not an error;
// - `distance_range` [min, max]: every neighbour image inside the window, in search order.
// With a `structure` table the structure is loaded anew for every entry, whatever its kind; a
// failed load is returned unchanged. A search entry without a `structure` table fails with
// "Incomplete configuration: when using `neighbor_order`, `structure` must be set." (or
// `distance_range`). A loaded structure must pass the cell and position checks of validation,
// with their messages.
//
// Bounds (`limits`): a search try that would examine more cell images than `limits.images` for
// one sublattice pair, or than `limits.search_images` for all its pairs, fails before it
// starts, e.g. "exchange[0]: the neighbour search up to distance 300 would examine 219256227
// cell images; the limit is 10000000" (a count from 2^64 on is written "more than
// 18446744073709551615"); a try that collects more than `limits.neighbours` neighbours stops with
// "exchange[0]: the neighbour search up to distance 2 finds more neighbours than the limit of
// 10000000"; and a search entry that brings the bonds of all entries so far beyond
// `limits.bonds` fails with "exchange[1]: the exchange entries up to this one resolve to {n}
// bonds; the limit is 10000000". The index is the entry's position in `exchange`, from 0.
Expected<std::vector<lattice::ExchangeBond>> resolve_exchange_bonds(
    const config::Config& config, const SearchLimits& limits = {});

// One entry per index below the shorter of the `axis` and `strength` lists, the axis divided by
// its length; none without an `anisotropy` table. An axis whose squared length is 0 fails with
// "Anisotropy direction vector [0.0, 0.0, 0.0] has zero length".
Expected<std::vector<lattice::SublatticeAnisotropy>> normalize_anisotropy(
    const config::Config& config);

}  // namespace tolvex::runner
