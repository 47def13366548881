/*
 * Checks a configuration and turns its temperature settings into the list of temperatures the run
 * will use. validate_config calls the helpers one after another, and the first failure travels
 * straight back to its caller as an error whose message quotes the offending setting. The grid
 * check comes first because the exchange, structure and output checks compare indices and counts
 * with the sublattice count it has accepted. The helpers share no state beyond the read-only
 * configuration, and the temperature list is the only value they produce.
 */
#include "runner/validate_config.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "config/structure.hpp"
#include "lattice/lattice_size.hpp"
#include "runner/structure_checks.hpp"
#include "support/number_text.hpp"
#include "support/white_space.hpp"

namespace tolvex::runner {
namespace {

using config::Config;

// The returned Unexpected converts to an Expected of any value type, so the same helper ends the
// checks that return nothing and those that return a list. The cold attribute tells the compiler
// that this path is rarely taken.
[[gnu::cold]] Unexpected<RunError> fail(std::string message) {
  return unexpected(RunError(std::move(message)));
}

std::string num(std::uint64_t value) { return std::to_string(value); }

bool is_finite(double value) { return std::isfinite(value); }
// Fails for NaN, the infinities, both zeros and every negative value.
bool is_finite_positive(double value) { return std::isfinite(value) && value > 0.0; }
// Fails for NaN, the infinities and every value below zero; -0 passes.
bool is_finite_non_negative(double value) { return std::isfinite(value) && value >= 0.0; }

// Changes only the bytes A to Z, independent of the locale, so "PosCar" becomes "poscar" and bytes
// outside ASCII pass through untouched.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Covers the grid first, then the step counts, the thread count and the Boltzmann constant. When
// it succeeds there is exactly one finite, positive spin magnitude for each sublattice.
Expected<void> check_grid_and_steps(const Config& config) {
  const config::Grid& grid = config.grid;
  for (std::size_t i = 0; i < 3; ++i) {
    if (grid.dimensions[i] == 0) return fail("dimensions[" + num(i) + "] must be greater than zero");
  }
  // Tested before the length comparison, because an empty magnitude list would match a count of
  // zero and pass.
  if (grid.sublattices == 0) return fail("sublattices must be greater than zero");
  if (grid.spin_magnitudes.size() != grid.sublattices) {
    return fail("spin_magnitude length (" + num(grid.spin_magnitudes.size()) +
                ") does not match sublattices (" + num(grid.sublattices) + ")");
  }
  for (std::size_t i = 0; i < grid.spin_magnitudes.size(); ++i) {
    const double m = grid.spin_magnitudes[i];
    if (!is_finite_positive(m)) {
      return fail("spin_magnitudes[" + num(i) + "] (" + format_plain(m) +
                  ") must be finite and greater than zero");
    }
  }
  const config::Simulation& sim = config.simulation;
  // Subtracting from the maximum cannot wrap, whereas adding the two counts first could. With
  // measurement_steps = 1, the largest 64-bit value for equilibration_steps exceeds maximum - 1
  // and is refused.
  if (sim.equilibration_steps > std::numeric_limits<std::uint64_t>::max() - sim.measurement_steps) {
    return fail("equilibration_steps plus measurement_steps is too large");
  }
  // Only the measurement phase must have sweeps; equilibration_steps = 0 is accepted.
  if (sim.measurement_steps == 0) return fail("measurement_steps must be greater than zero");
  if (sim.num_threads == 0) return fail("num_threads must be greater than zero");
  if (!is_finite_positive(sim.boltzmann_constant)) {
    return fail("boltzmann_constant (" + format_plain(sim.boltzmann_constant) +
                ") must be finite and greater than zero");
  }
  return {};
}

// Shared by the explicit list and the expanded ranges, so both report the same message.
constexpr const char* kTooFewForTempering =
    "parallel tempering requires at least two temperatures when pt_interval is greater than zero";

// Takes the temperatures from exactly one of the two sources; giving both or neither is an error.
// The explicit list is returned in its given order with duplicates kept, and zero is an accepted
// temperature.
Expected<std::vector<double>> check_temperatures(const Config& config) {
  const config::Simulation& sim = config.simulation;
  const bool explicit_list = !sim.temperatures.empty();
  const bool ranges = !sim.temperature_range.empty();
  if (explicit_list && ranges) {
    return fail("Only one of 'temperatures' or 'temperature_range' can be specified, not both");
  }
  if (explicit_list) {
    for (std::size_t i = 0; i < sim.temperatures.size(); ++i) {
      const double t = sim.temperatures[i];
      if (!is_finite_non_negative(t)) {
        return fail("temperatures[" + num(i) + "] (" + format_plain(t) +
                    ") must be finite and non-negative");
      }
    }
    // The list is known to be non-empty here, so a size of one is the only length too short for
    // tempering.
    if (sim.temperatures.size() == 1 && sim.pt_interval > 0) return fail(kTooFewForTempering);
    return sim.temperatures;
  }
  if (!ranges) return fail("Either 'temperatures' or 'temperature_range' must be specified");
  std::vector<double> temperatures;
  TOLVEX_TRY_VOID(expand_temperature_range(sim.temperature_range, temperatures));
  // The number of temperatures is known only after expansion. A single record from 300 to 300 in
  // steps of 10 yields just 300, which is refused when pt_interval is above zero.
  if (temperatures.size() < 2 && sim.pt_interval > 0) return fail(kTooFewForTempering);
  return temperatures;
}

// Checks one coupling entry on its own, without comparing it with other entries. The strength may
// be zero or negative as long as it is finite.
Expected<void> check_exchange_entry(const config::Exchange& entry, std::uint64_t sublattices) {
  if (!is_finite(entry.strength)) {
    return fail("exchange strength (" + format_plain(entry.strength) + ") must be finite");
  }
  // Each present field adds one: none gives 0, offsets together with neighbor_order gives 2, and
  // both sums are refused. Past this test, exactly one of the three blocks below runs.
  const int kinds = int{entry.offsets.has_value()} + int{entry.neighbor_order.has_value()} +
                    int{entry.distance_range.has_value()};
  if (kinds != 1) {
    return fail(
        "exactly one of `offsets`, `neighbor_order`, or `distance_range` must be specified");
  }
  const bool from = entry.from_sublattice.has_value();
  const bool to = entry.to_sublattice.has_value();
  if (entry.offsets) {
    if (entry.offsets->empty()) return fail("offsets must contain at least one offset");
    // Offsets need both ends named. The other two kinds also accept an entry with neither
    // sublattice, or with from_sublattice alone.
    if (!from || !to) {
      return fail(
          "when using `offsets`, both `from_sublattice` and `to_sublattice` must be specified");
    }
  }
  if (entry.neighbor_order) {
    if (*entry.neighbor_order == 0) return fail("neighbor_order must be greater than zero");
    if (to && !from) {
      return fail(
          "`from_sublattice` must be specified when using `neighbor_order` with `to_sublattice`");
    }
  }
  if (entry.distance_range) {
    const double minimum = (*entry.distance_range)[0];
    const double maximum = (*entry.distance_range)[1];
    // Finiteness is tested before the ordering because every comparison with NaN is false, so a
    // NaN bound would slip through both range tests below.
    if (!is_finite(minimum)) {
      return fail("distance_range minimum (" + format_plain(minimum) + ") must be finite");
    }
    if (!is_finite(maximum)) {
      return fail("distance_range maximum (" + format_plain(maximum) + ") must be finite");
    }
    if (minimum < 0.0) {
      return fail("distance_range minimum (" + format_plain(minimum) + ") must be non-negative");
    }
    // Equal bounds pass, so a range such as 2.5 to 2.5 is accepted.
    if (minimum > maximum) {
      return fail("distance_range maximum (" + format_plain(maximum) +
                  ") must be greater than or equal to minimum (" + format_plain(minimum) + ")");
    }
    if (to && !from) {
      return fail(
          "`from_sublattice` must be specified when using `distance_range` with `to_sublattice`");
    }
  }
  // Applies to all three kinds. Indices count from 0, so with 2 sublattices the values 0 and 1
  // pass and 2 is refused.
  if (from && *entry.from_sublattice >= sublattices) {
    return fail("from_sublattice index (" + num(*entry.from_sublattice) +
                ") is out of range, must be less than sublattices count (" + num(sublattices) +
                ")");
  }
  if (to && *entry.to_sublattice >= sublattices) {
    return fail("to_sublattice index (" + num(*entry.to_sublattice) +
                ") is out of range, must be less than sublattices count (" + num(sublattices) +
                ")");
  }
  return {};
}

// Checks the fields that are present first, then matches the number of atoms with the sublattice
// count. That number comes from magnetic_indices if given, otherwise from the inline positions or
// from the loaded structure.
Expected<void> check_structure(const config::StructureConf& structure, std::uint64_t sublattices) {
  if (structure.file && is_blank(*structure.file)) {
    return fail("structure file path must not be empty");
  }
  if (structure.format) {
    const std::string& format = *structure.format;
    if (is_blank(format)) return fail("format must not be empty");
    // The lowered copy serves only the comparison, so the error can quote the format as the user
    // spelled it.
    const std::string lower = ascii_lower(format);
    if (lower != "vasp" && lower != "poscar" && lower != "contcar") {
      return fail("unsupported structure format `" + format +
                  "`; only POSCAR/CONTCAR/VASP are supported");
    }
    if (!structure.file) return fail("`format` is only valid when loading from a `file`");
  }
  if (structure.tolerance && !is_finite_non_negative(*structure.tolerance)) {
    return fail("tolerance (" + format_plain(*structure.tolerance) +
                ") must be finite and non-negative");
  }
  if (structure.cell) TOLVEX_TRY_VOID(check_cell(*structure.cell));
  if (structure.positions) {
    if (structure.positions->empty()) return fail("positions must contain at least one position");
    TOLVEX_TRY_VOID(check_positions(*structure.positions));
  }

  if (structure.magnetic_indices) {
    const auto& indices = *structure.magnetic_indices;
    // Stays empty without inline positions, because no structure has been loaded at this point and
    // the atom count is unknown.
    std::optional<std::uint64_t> atom_count;
    if (structure.positions) atom_count = structure.positions->size();
    TOLVEX_TRY_VOID(config::check_magnetic_indices(indices, atom_count));
    // The selected atoms are what must match the sublattices, not all atoms: 4 positions with
    // magnetic_indices 0 and 2 fit 2 sublattices. This branch returns before load_structure is
    // reached.
    if (indices.size() != sublattices) {
      return fail("number of magnetic_indices (" + num(indices.size()) +
                  ") does not match the number of sublattices (" + num(sublattices) + ")");
    }
    return {};
  }
  // A purely inline structure already shows its atom count, so a mismatch is reported here in
  // terms of positions, before anything is loaded.
  if (structure.positions && structure.cell && !structure.file &&
      structure.positions->size() != sublattices) {
    return fail("number of provided positions (" + num(structure.positions->size()) +
                ") does not match the number of sublattices (" + num(sublattices) + ")");
  }
  TOLVEX_TRY(const config::Structure loaded, config::load_structure(structure));
  // A cell read from a file passes the checks an inline cell passed above.
  TOLVEX_TRY_VOID(check_loaded_structure(loaded));
  if (loaded.positions.size() != sublattices) {
    return fail("number of atoms (" + num(loaded.positions.size()) +
                ") does not match sublattices (" + num(sublattices) +
                "); use `magnetic_indices` to select a subset if there are non-magnetic atoms");
  }
  return {};
}

// Requires at least one observable, then checks the settings the output depends on, and last the
// snapshots table if there is one.
Expected<void> check_output(const Config& config) {
  const config::Output& out = config.output;
  // The group switches are gathered separately because they count as observables and also demand a
  // non-empty group list.
  const bool group_switch = out.group_magnetization || out.group_susceptibility ||
                            out.group_magnetization_abs || out.group_susceptibility_abs;
  const bool any_switch = out.energy || out.heat_capacity || out.magnetization ||
                          out.susceptibility || out.magnetization_abs || out.susceptibility_abs ||
                          group_switch;
  if (!any_switch) {
    return fail("No output fields specified: Please enable at least one observable.");
  }
  if (is_blank(out.savefile)) return fail("savefile must not be empty");
  if (out.stats_interval == 0) return fail("stats_interval must be greater than zero");
  if (group_switch && out.group.empty()) return fail("group output requires at least one group");
  const std::uint64_t sublattices = config.grid.sublattices;
  // Groups are checked even when no group switch is on. A sublattice may appear twice in a group
  // or in several groups.
  for (std::size_t g = 0; g < out.group.size(); ++g) {
    if (out.group[g].empty()) return fail("group[" + num(g) + "] must not be empty");
    for (const std::uint64_t s : out.group[g]) {
      if (s >= sublattices) {
        return fail("group[" + num(g) + "] sublattice index (" + num(s) +
                    ") is out of range, must be less than sublattices count (" +
                    num(sublattices) + ")");
      }
    }
  }
  if (config.snapshots && config.snapshots->compression_level > 9) {
    return fail("Snapshot compression_level must be between 0 and 9, got " +
                num(config.snapshots->compression_level));
  }
  if (config.snapshots && is_blank(config.snapshots->save_directory)) {
    return fail("save_directory must not be empty");
  }
  return {};
}

// The most snapshots one list of a run takes with this interval over `steps` sweeps: one
// every `interval` sweeps, counting from the first sweep of the phase.
std::uint64_t snapshot_bound(std::uint64_t steps, std::uint64_t interval) {
  // An interval of 0 means no snapshots and must not reach the division. The bound may be one too
  // high: 11 sweeps at interval 5 record after sweeps 1, 6 and 11, which is 3, while 10 sweeps
  // record 2 and still give 3.
  return interval == 0 ? 0 : steps / interval + 1;
}

// The site count, and every stacked snapshot array of the run, must be storable: a count that
// wraps around or an array beyond what a vector holds is refused before anything is built.
// The lattice's own lists (with its bonds) are checked again when it is built.
Expected<void> check_sizes(const Config& config) {
  // Runs with or without snapshots, so a site count that does not fit is refused either way.
  TOLVEX_TRY(const std::uint64_t sites,
             lattice::checked_site_count(config.grid.dimensions, config.grid.sublattices));
  if (!config.snapshots) return {};
  const config::Simulation& sim = config.simulation;
  // Each phase has its own list, so the longer one decides, not the sum of both.
  const std::uint64_t count =
      std::max(snapshot_bound(sim.equilibration_steps, config.snapshots->equilibration_interval),
               snapshot_bound(sim.measurement_steps, config.snapshots->measurement_interval));
  std::uint64_t bytes = 0;
  // Each snapshot holds three doubles per site. The operands are evaluated left to right, so bytes
  // is used further only if the product before it did not overflow. For 1000 sites and 50
  // snapshots it becomes 24000, then 1200000.
  if (__builtin_mul_overflow(sites, 3 * sizeof(double), &bytes) ||
      __builtin_mul_overflow(bytes, count, &bytes) || bytes > lattice::kMaxLatticeBytes) {
    return fail("the snapshots are too large: up to " + num(count) + " snapshots of " +
                num(sites) + " sites need more than " + num(lattice::kMaxLatticeBytes) +
                " bytes");
  }
  return {};
}

}  // namespace

// Each record adds at least its start value, since start may not exceed end. On failure the vector
// keeps whatever was appended before; check_temperatures discards it by returning the error.
Expected<void> expand_temperature_range(std::span<const config::TemperatureRange> ranges,
                                        std::vector<double>& temperatures) {
  for (const config::TemperatureRange& range : ranges) {
    if (!is_finite(range.start)) {
      return fail("temperature_range start (" + format_plain(range.start) + ") must be finite");
    }
    if (!is_finite(range.end)) {
      return fail("temperature_range end (" + format_plain(range.end) + ") must be finite");
    }
    if (!is_finite(range.step)) {
      return fail("temperature_range step (" + format_plain(range.step) + ") must be finite");
    }
    if (range.start < 0.0) {
      return fail("temperature_range start (" + format_plain(range.start) +
                  ") must be non-negative");
    }
    if (range.step <= 0.0) {
      return fail("temperature_range step (" + format_plain(range.step) + ") must be positive");
    }
    if (range.start > range.end) {
      return fail("temperature_range start (" + format_plain(range.start) +
                  ") must be less than or equal to end (" + format_plain(range.end) + ")");
    }
    // The slack keeps an end value that rounding has pushed slightly too high: 0.30000000000000004
    // would be lost against a bare 0.3. A listed temperature can therefore lie marginally above
    // end.
    const double limit = range.end + 1e-8;
    // About (limit - start) / step + 1 values: a record that could never be listed is refused
    // before the list grows towards it.
    const double expected = (limit - range.start) / range.step + 1.0;
    // Compares with the room left after earlier records. A huge span over a tiny step can make the
    // quotient infinite, which fails the comparison and is refused as well.
    if (!(expected <= static_cast<double>(temperatures.max_size() - temperatures.size()))) {
      return fail("temperature_range from " + format_plain(range.start) + " to " +
                  format_plain(range.end) + " in steps of " + format_plain(range.step) +
                  " gives more temperatures than a list can hold");
    }
    // The header has no increment because the next value must be examined before it replaces t.
    // From 10 to 20 in steps of 4 the list receives 10, 14 and 18.
    for (double t = range.start; t <= limit;) {
      temperatures.push_back(t);
      const double next = t + range.step;
      // Near 1e16 neighbouring doubles lie 2 apart, so adding 1 rounds back to 1e16. Without this
      // test a range from 1e16 to 2e16 in steps of 1 would append the same value until memory ran
      // out.
      if (next == t) {
        return fail("temperature_range step (" + format_plain(range.step) +
                    ") is too small to advance the temperature from " + format_plain(t));
      }
      t = next;
    }
  }
  return {};
}

// The order decides which error is reported when several settings are wrong. The temperatures are
// computed early but reach the caller only if every later check passes too.
Expected<std::vector<double>> validate_config(const Config& config) {
  TOLVEX_TRY_VOID(check_grid_and_steps(config));
  TOLVEX_TRY(std::vector<double> temperatures, check_temperatures(config));
  for (const config::Exchange& entry : config.exchange) {
    TOLVEX_TRY_VOID(check_exchange_entry(entry, config.grid.sublattices));
  }
  // A configuration without a structure table skips this step. It follows the grid, temperature
  // and exchange checks, so a mistake there is reported before load_structure is called.
  if (config.structure) {
    TOLVEX_TRY_VOID(check_structure(*config.structure, config.grid.sublattices));
  }
  TOLVEX_TRY_VOID(check_output(config));
  TOLVEX_TRY_VOID(check_sizes(config));
  return temperatures;
}

}  // namespace tolvex::runner
