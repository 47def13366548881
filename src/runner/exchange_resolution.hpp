#pragma once
// Turns the configuration's coupling descriptions into the flat records the lattice builder
// and the configuration summary read: exchange entries into `ExchangeBond` records, the
// anisotropy table into one unit-axis `SublatticeAnisotropy` record per sublattice.

#include "config/config.hpp"
#include "support/expected.hpp"

namespace tolvex::runner {

// Resolves every `exchange` entry of a validated configuration, in file order, and appends its
// bonds to `exchange_bonds`:
// - `offsets`: one bond per offset, in list order;
// - `neighbor_order` n: the n-th distance shell, searched with radii r0, 2 r0, ... (at most 32
//   tries, r0 = max(1e-6, |a1|, |a2|, |a3|)); when no try finds the shell the entry yields no
//   bonds, which is not an error;
// - `distance_range` [min, max]: every neighbour image inside the window, in search order.
// With a `structure` table the structure is loaded anew for every entry, whatever its kind; a
// failed load is returned unchanged. A search entry without a `structure` table fails with
// "Incomplete configuration: when using `neighbor_order`, `structure` must be set." (or
// `distance_range`).
Expected<void> resolve_exchange_bonds(config::Config& config);

// Replaces `sublattice_anisotropy` with one entry per index below the shorter of the `axis` and
// `strength` lists, the axis divided by its length; leaves it empty without an `anisotropy`
// table. An axis whose squared length is 0 fails with
// "Anisotropy direction vector [0.0, 0.0, 0.0] has zero length" and nothing is stored.
Expected<void> normalize_anisotropy(config::Config& config);

}  // namespace tolvex::runner
