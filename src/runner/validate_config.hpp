#pragma once
// The checks a freshly read configuration must pass before anything is resolved or simulated.

#include <span>
#include <vector>

#include "config/config.hpp"
#include "support/expected.hpp"

namespace tolvex::runner {

// Runs every configuration check in its fixed order (grid, step counts and threads, Boltzmann
// constant, temperatures, exchange entries, structure table, output table, snapshots table,
// then the sizes: the site count d0*d1*d2*sublattices must fit in 64 bits and, with
// snapshots, every stacked snapshot array in a vector) and returns the plain-message error of
// the first that fails, or the run's temperature list: the explicit `temperatures` as given,
// or the expansion of every `temperature_range` record. The configuration is left as it is.
// Errors of `load_structure` and `check_magnetic_indices` are returned unchanged.
//
// After success: at least one temperature, all finite and >= 0 (two or more when
// `pt_interval` > 0); every exchange entry has exactly one kind, a finite strength and
// sublattice indices below `sublattices`; every group index is below `sublattices`;
// `stats_interval`, `num_threads` and `measurement_steps` are >= 1 and the two step counts
// sum without overflow; `compression_level` <= 9 when snapshots are on.
Expected<std::vector<double>> validate_config(const config::Config& config);

// Checks the `temperature_range` records in order and appends each record's temperatures to
// `temperatures` before the next record is checked: t = start, then t += step
// while t <= end + 1e-8. The value is a running sum, so rounding accumulates: start 0, end
// 0.3, step 0.1 gives 0, 0.1, 0.2, 0.30000000000000004. Records are concatenated as they
// stand, neither sorted nor de-duplicated. A record whose step no longer changes the running
// value (step far below the temperature's precision) is refused rather than expanded forever,
// and so is one with more values than a list can hold ("temperature_range from 0 to 1e300 in
// steps of 1e250 gives more temperatures than a list can hold", the numbers in full).
Expected<void> expand_temperature_range(std::span<const config::TemperatureRange> ranges,
                                        std::vector<double>& temperatures);

}  // namespace tolvex::runner
