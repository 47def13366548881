/*
 * Builds the summary text by appending to a single string. `format_config_summary` owns that
 * string and hands it by reference to one function per section, so the order of the calls is the
 * order of the text. Small helpers turn integers, switches and lists into text, and `line` joins a
 * label to such a value. The exchange and anisotropy tables work differently: their row functions
 * return a string, and the caller adds the headers and row prefixes. Loading the structure is the
 * one step whose failure is handled here, and it ends up as text in the summary.
 */
#include "config/config_summary.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/structure.hpp"
#include "support/number_text.hpp"

namespace tolvex::config {
namespace {

// The signed and unsigned overloads keep negative offsets and large counts exact. An argument of
// another integer type may match both equally well, so callers convert first.
std::string integer(std::uint64_t value) { return std::to_string(value); }
std::string integer(std::int64_t value) { return std::to_string(value); }
std::string_view switch_text(bool value) { return value ? "true" : "false"; }

// Pointer and length let the same code print the fixed grid dimensions and the variable-length
// groups. The separator goes before each element but the first, so three values give "[4, 4, 1]"
// and a count of zero gives "[]" without touching the pointer.
std::string integer_list(const std::uint64_t* values, std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text += integer(values[i]);
  }
  text += ']';
  return text;
}

std::string switch_list(const std::array<bool, 3>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    text += switch_text(values[i]);
  }
  text += ']';
  return text;
}

// The label brings its own indentation, colon and trailing space; nothing is inserted between it
// and the value.
void line(std::string& out, std::string_view label, std::string_view value) {
  out += label;
  out += value;
  out += '\n';
}

}  // namespace

std::string_view initial_state_name(InitialState state) { return display_name(state); }
std::string_view model_name(Model model) { return display_name(model); }
std::string_view algorithm_name(Algorithm algorithm) { return display_name(algorithm); }

void format_grid_summary(std::string& out, const Grid& grid) {
  out += "\nGrid:\n";
  line(out, "  Dimensions: ", integer_list(grid.dimensions.data(), grid.dimensions.size()));
  line(out, "  Periodic Boundary: ", switch_list(grid.periodic_boundary));
  line(out, "  Sublattices: ", integer(grid.sublattices));
  line(out, "  Spin Magnitudes: ",
       format_debug_list(grid.spin_magnitudes.data(), grid.spin_magnitudes.size()));
}

void format_structure_summary(std::string& out, const StructureConf& structure) {
  out += "\n Structure:\n";
  // The format is printed only in file mode; with direct input a format that is set does not show
  // up.
  if (structure.file) {
    out += "  Mode: from file\n";
    line(out, "    File: ", *structure.file);
    if (structure.format) line(out, "    Format: ", *structure.format);
  } else {
    out += "  Mode: direct input\n";
  }
  // The mode lines are already in `out` at this point, so after a failed load the reader still
  // sees which file was tried. The early return keeps the code below from reading a result that
  // holds no structure.
  Expected<Structure> loaded = load_structure(structure);
  if (!loaded) {
    out += "  [Failed to parse: ";
    out += loaded.error().message();
    out += "]\n";
    return;
  }
  out += "  Cell:\n";
  // One line per cell row, with eight decimals. Columns are two spaces apart here and one space
  // apart in the positions below.
  for (const auto& row : loaded->cell) {
    out += "    " + format_fixed(row[0], 8) + "  " + format_fixed(row[1], 8) + "  " +
           format_fixed(row[2], 8) + "\n";
  }
  out += "  Positions:\n";
  for (const auto& p : loaded->positions) {
    out += "    " + format_fixed(p[0], 8) + " " + format_fixed(p[1], 8) + " " +
           format_fixed(p[2], 8) + "\n";
  }
}

void format_simulation_summary(std::string& out, const Simulation& simulation,
                               std::span<const double> temperatures) {
  out += "\nSimulation Parameters:\n";
  line(out, "  Initial State: ", initial_state_name(simulation.initial_state));
  line(out, "  Model: ", model_name(simulation.model));
  line(out, "  Equilibration Steps: ", integer(simulation.equilibration_steps));
  line(out, "  Simulation Steps: ", integer(simulation.measurement_steps));
  out += "  Boltzmann Constant (kB): " + format_plain(simulation.boltzmann_constant) +
         " (eV/K)\n";
  line(out, "  Algorithm: ", algorithm_name(simulation.algorithm));
  line(out, "  Threads: ", integer(simulation.num_threads));
  // An interval of 0 means that no swaps take place, so it selects the "disabled" line.
  if (simulation.pt_interval > 0) {
    out += "  PT (Parallel Tempering): enabled, swap every " + integer(simulation.pt_interval) +
           " sweeps\n";
  } else {
    out += "  PT (Parallel Tempering): disabled\n";
  }
  // The literal ends with the indentation of the next line, where all temperatures go. Each value
  // is followed by three spaces, the last one too, so 1.5 and 300 give "  1.5000   300.0000   ".
  // An empty list leaves just the two leading spaces.
  out += "  Temperatures (K):\n  ";
  for (const double t : temperatures) {
    out += format_fixed(t, 4);
    out += "   ";
  }
  out += '\n';
}

void format_output_summary(std::string& out, const Output& output) {
  out += "\nOutput:\n";
  line(out, "  Output File: ", output.savefile);
  line(out, "  stats_interval: ", integer(output.stats_interval));
  line(out, "  Progress Bar: ", switch_text(output.progress_bar));
  line(out, "  Progress Log Interval: ", integer(output.progress_log_interval));
  line(out, "  Energy [E = <H> / N ]: ", switch_text(output.energy));
  line(out, "  Heat Capacity [ C = (\u27E8E\u00B2\u27E9 - \u27E8E\u27E9\u00B2) / (N kB T\u00B2) ]: ",
       switch_text(output.heat_capacity));
  line(out, "  Magnetization [ M = \u27E8\u03A3 s_i\u27E9 / N ] : ",
       switch_text(output.magnetization));
  line(out,
       "  Susceptibility [ \u03C7 = (\u27E8M\u00B2\u27E9 - \u27E8M\u27E9\u00B2) / (N kB T) ]: ",
       switch_text(output.susceptibility));
  line(out, "  Magnetization_abs [M = \u27E8|\u03A3 s_i|\u27E9 / N]: ",
       switch_text(output.magnetization_abs));
  line(out,
       "  susceptibility_abs [  \u03C7(|M|) = (\u27E8|M|\u00B2\u27E9 - \u27E8|M|\u27E9\u00B2) / "
       "(N kB T) ]: ",
       switch_text(output.susceptibility_abs));
  line(out, "  Group Magnetization: ", switch_text(output.group_magnetization));
  line(out, "  Group Susceptibility: ", switch_text(output.group_susceptibility));
  line(out, "  Group |Magnetization|: ", switch_text(output.group_magnetization_abs));
  line(out, "  Group |Susceptibility|: ", switch_text(output.group_susceptibility_abs));
  // One group switch is enough to list the groups, since all four quantities refer to the same
  // `output.group`. With all four off the groups are left out even when some are configured.
  if (output.group_magnetization || output.group_susceptibility ||
      output.group_magnetization_abs || output.group_susceptibility_abs) {
    out += "  Groups:\n";
    for (std::size_t g = 0; g < output.group.size(); ++g) {
      const std::vector<std::uint64_t>& members = output.group[g];
      // The braces turn the `std::size_t` index into the exact type of the unsigned `integer`
      // overload. Without them the call could be ambiguous where the two types differ. Groups are
      // numbered from 0.
      out += "    Group " + integer(std::uint64_t{g}) + ": " +
             integer_list(members.data(), members.size()) + "\n";
    }
  }
}

void format_snapshots_summary(std::string& out, const Snapshots& snapshots) {
  // "Enable" is fixed text because `format_config_summary` calls this function only when the
  // snapshots section is present.
  out += "\nSnapshots: Enable\n";
  out += "  Equilibration Interval: " + integer(snapshots.equilibration_interval) + " steps\n";
  out += "  Sampling Interval: " + integer(snapshots.measurement_interval) + " steps\n";
  line(out, "  Compression Level: ", integer(snapshots.compression_level));
  line(out, "  Snapshot Directory: ", snapshots.save_directory);
}

// The sublattice columns are padded on the right and the offsets on the left, so the signs and
// digits of the offsets line up. A finite strength with 12 decimals takes at least 14 characters,
// as in 0.010000000000, so the width of 8 adds no padding to it.
std::string format_exchange_row(const lattice::ExchangeBond& bond) {
  return "  " + pad_right(integer(bond.from_sublattice), 4) + " | " +
         pad_right(integer(bond.to_sublattice), 3) + " | " + pad_left(integer(bond.offset[0]), 3) +
         " " + pad_left(integer(bond.offset[1]), 3) + " " + pad_left(integer(bond.offset[2]), 3) +
         "  | " + pad_left(format_fixed(bond.strength, 12), 8);
}

// The axis components use the plain format, so a whole component stays short ("1"), while one with
// many digits can outgrow its 4 columns and shift the rest of the row.
std::string format_anisotropy_row(const lattice::SublatticeAnisotropy& entry) {
  return pad_left(format_plain(entry.axis[0]), 4) + " " + pad_left(format_plain(entry.axis[1]), 4) +
         " " + pad_left(format_plain(entry.axis[2]), 4) + " | " +
         pad_left(format_fixed(entry.strength, 12), 8) + "\n";
}

std::string format_config_summary(const Config& config, std::span<const double> temperatures,
                                  std::span<const lattice::ExchangeBond> exchange_bonds,
                                  std::span<const lattice::SublatticeAnisotropy> anisotropy) {
  std::string out;
  format_grid_summary(out, config.grid);
  // This line feed adds to the one that opens the next section, so two empty lines separate the
  // grid from what follows.
  out += '\n';
  if (config.structure) {
    format_structure_summary(out, *config.structure);
    out += '\n';
  }
  format_simulation_summary(out, config.simulation, temperatures);
  out += '\n';
  format_output_summary(out, config.output);
  out += '\n';
  // The title and column header belong to the rows, so they are skipped together with them when
  // there are no bonds.
  if (!exchange_bonds.empty()) {
    out += "\nExchange Parameters:\n";
    out += "  " + pad_right("from", 4) + " | " + pad_right("to", 3) + " | " + pad_left("x", 3) +
           " " + pad_left("y", 3) + " " + pad_left("z", 3) + "  | " +
           pad_left("strength (eV)", 12) + "\n";
    for (const lattice::ExchangeBond& bond : exchange_bonds) {
      out += format_exchange_row(bond);
      // An exchange row comes without a line feed, while an anisotropy row brings its own.
      // Swapping the two conventions would merge rows or leave gaps.
      out += '\n';
    }
  }
  if (!anisotropy.empty()) {
    out += "\nAnisotropy Parameters:\n";
    out += "  " + pad_right(" ion ", 6) + " | " + pad_left("saxis", 10) + "     | " +
           pad_left("strength (eV)", 12) + "\n";
    for (std::size_t k = 0; k < anisotropy.size(); ++k) {
      // The ion number is the entry's position in the span, so reordering the entries changes the
      // labels. Position 0 gives "  ion0   | " before the axis.
      out += "  ion" + pad_right(integer(std::uint64_t{k}), 4) + "| ";
      out += format_anisotropy_row(anisotropy[k]);
    }
  }
  if (config.snapshots) {
    format_snapshots_summary(out, *config.snapshots);
    out += '\n';
  }
  return out;
}

}  // namespace tolvex::config
