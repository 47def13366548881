/*
 * Checks the text of the configuration summary, both as a whole and section by section. Two
 * configurations built in memory go through `summary_of`, and the result must equal a golden file
 * byte for byte. The minimal golden also serves the same settings read from TOML and, with a block
 * spliced in, a structure that cannot be loaded. The remaining tests call the section and row
 * formatters directly and compare with literal strings, so spacing, padding and number notation
 * are all part of the contract.
 */
#include "config/config_summary.hpp"
#include "config/config_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "testing/config_fixtures.hpp"

namespace tolvex::config {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN never equals itself, but it can be used here because the tests compare formatted text, not
// numbers.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using testing::file_structure;
using testing::kDataDir;

// A file that cannot be opened records a failure carrying its name but does not stop the test; the
// returned text is then empty.
std::string read_golden(const std::string& name) {
  // Binary mode keeps line endings as stored, so the comparison sees the same bytes on every
  // platform.
  std::ifstream in(kDataDir + "/summary/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Grid, simulation and output only: no structure, bonds, anisotropy or snapshots.
Config minimal_config() {
  Config config;
  config.grid.dimensions = {4, 4, 1};
  config.grid.periodic_boundary = {true, true, false};
  config.grid.sublattices = 2;
  // One magnitude per sublattice, so the length follows `sublattices`.
  config.grid.spin_magnitudes = {1.0, 2.5};
  config.simulation.initial_state = InitialState::Z;
  config.simulation.model = Model::Heisenberg;
  config.simulation.equilibration_steps = 1000;
  config.simulation.measurement_steps = 5000;
  config.simulation.temperatures = {1.5, 300.0};
  config.simulation.num_threads = 4;
  config.simulation.algorithm = Algorithm::Metropolis;
  config.output.energy = true;
  return config;
}

// Sets the optional parts that the minimal configuration leaves out. Bonds and anisotropy are not
// stored here; the caller passes them beside it.
Config full_config() {
  Config config;
  config.grid.dimensions = {8, 8, 2};
  config.grid.periodic_boundary = {true, false, true};
  config.grid.sublattices = 2;
  // Default stream formatting would turn the first value into 1e-05, so the golden file fixes
  // which notation is used.
  config.grid.spin_magnitudes = {0.00001, 2.5};
  StructureConf structure;
  structure.cell = std::array<std::array<double, 3>, 3>{{{2, 0, 0}, {0, 2, 0}, {-1.5, 0, 3}}};
  // The zero must be written `-0.0`: an integer `-0` is plain 0 and would lose the sign before
  // formatting.
  structure.positions =
      std::vector<std::array<double, 3>>{{0, -0.0, 0}, {1, 1, 1.5}, {0.5, 0.25, -0.125}};
  structure.magnetic_indices = std::vector<std::uint64_t>{2, 0};
  config.structure = structure;
  config.simulation.initial_state = InitialState::Random;
  config.simulation.model = Model::Xy;
  config.simulation.equilibration_steps = 0;
  config.simulation.measurement_steps = 100;
  config.simulation.temperatures = {0.5, 1000.0, 12.25};
  config.simulation.num_threads = 16;
  config.simulation.pt_interval = 10;
  config.simulation.algorithm = Algorithm::Wolff;
  config.simulation.boltzmann_constant = 1.0;
  config.output.savefile = "out dir/res.tsv";
  config.output.heat_capacity = true;
  config.output.magnetization = true;
  config.output.susceptibility_abs = true;
  config.output.group_susceptibility = true;
  config.output.group = {{0, 2}, {1}};
  config.output.stats_interval = 5;
  config.output.progress_bar = false;
  config.output.progress_log_interval = 100;
  config.snapshots = Snapshots{10, 20, 6, "snaps"};
  return config;
}

// The resolved pieces of the full configuration.
const std::vector<lattice::ExchangeBond> kFullBonds = {{0, 1, {1, 0, -1}, 0.01},
                                                       {1, 0, {0, 0, 0}, -0.5},
                                                       {12345, 6789, {-100, 0, 1234}, kInf}};
// Both axes have unit length: the second has 0.7071² + 0.7071² = 1. The NaN strength puts a
// non-finite value through the full summary.
const std::vector<lattice::SublatticeAnisotropy> kFullAnisotropy = {
    {{0, 0, 1}, 0.001}, {{0.7071067811865475, -0.0, 0.7071067811865475}, kNaN}};

// The summary of a configuration whose temperature list is its explicit one.
std::string summary_of(const Config& config, std::span<const lattice::ExchangeBond> bonds = {},
                       std::span<const lattice::SublatticeAnisotropy> anisotropy = {}) {
  // The spans only view the caller's data, which has to live until this call returns; the returned
  // string owns its text. Omitted spans are empty, meaning no bonds or no anisotropy.
  return format_config_summary(config, config.simulation.temperatures, bonds, anisotropy);
}

TEST(ConfigSummary, MinimalConfigurationGolden) {
  EXPECT_EQ(summary_of(minimal_config()), read_golden("minimal.txt"));
}

TEST(ConfigSummary, FullConfigurationGolden) {
  EXPECT_EQ(summary_of(full_config(), kFullBonds, kFullAnisotropy), read_golden("full.txt"));
}

// The same configuration written as TOML, every omitted key taking its default.
TEST(ConfigSummary, MinimalConfigurationReadFromText) {
  // `exchange` has to stand before `[grid]`, since a key after a table header belongs to that
  // table. The integers 1 and 300 must print just like the 1.0 and 300.0 of `minimal_config`.
  const char* text = R"(
exchange = []

[grid]
dimensions = [4, 4, 1]
sublattices = 2
spin_magnitudes = [1, 2.5]
periodic_boundary = [true, true, false]

[simulation]
initial_state = "z"
model = "heisenberg"
equilibration_steps = 1000
measurement_steps = 5000
temperatures = [1.5, 300]
num_threads = 4
algorithm = "metropolis"

[output]
energy = true
)";
  auto config = read_config(text);
  // Stops the test on a read error, because the next line dereferences the result.
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(summary_of(*config), read_golden("minimal.txt"));
}

TEST(ConfigSummary, StructureFromFile) {
  const std::string path = kDataDir + "/summary/POSCAR";
  std::string out;
  format_structure_summary(out, file_structure(path, "POSCAR"));
  // Cell and position values carry eight decimals, but cell columns are separated by two spaces
  // and position columns by one.
  EXPECT_EQ(out,
            "\n Structure:\n"
            "  Mode: from file\n"
            "    File: " + path + "\n"
            "    Format: POSCAR\n"
            "  Cell:\n"
            "    2.00000000  0.00000000  0.00000000\n"
            "    0.00000000  3.00000000  0.00000000\n"
            "    0.00000000  0.00000000  4.00000000\n"
            "  Positions:\n"
            "    0.00000000 0.00000000 0.00000000\n"
            "    1.00000000 1.50000000 2.00000000\n"
            "    0.50000000 0.00000000 2.00000000\n");
}

// A structure that fails to load is reported in the text, and the summary goes on.
TEST(ConfigSummary, StructureThatFailsToLoad) {
  // The directory itself is absent, so loading fails on opening the file. No format is passed
  // either, hence no `Format:` line in the expected text.
  const std::string missing = kDataDir + "/summary/no_such_dir/POSCAR";
  Config config = minimal_config();
  config.structure = file_structure(missing);
  const std::string text = summary_of(config);
  const std::string expected_structure = "\n Structure:\n"
                                         "  Mode: from file\n"
                                         "    File: " + missing + "\n"
                                         "  [Failed to parse: failed to open POSCAR `" + missing +
                                         "`]\n";
  std::string golden = read_golden("minimal.txt");
  const std::size_t simulation = golden.find("\nSimulation Parameters:");
  // Inserting at `npos` would throw, so a golden file without this heading must end the test here.
  ASSERT_NE(simulation, std::string::npos);
  // The match starts at the newline before the heading, so the block lands ahead of it. Its own
  // final newline, the added one and the matched one leave two blank lines before `Simulation
  // Parameters:`.
  golden.insert(simulation, expected_structure + "\n");
  EXPECT_EQ(text, golden);

  // Without `file` the mode is direct input, even when the load then fails.
  std::string out;
  // The format is given but does not appear in the expected text when there is no file.
  format_structure_summary(out, file_structure(std::nullopt, "VASP"));
  EXPECT_EQ(out,
            "\n Structure:\n"
            "  Mode: direct input\n"
            "  [Failed to parse: structure must be provided: specify either `file` or `cell` and "
            "`positions`]\n");
}

TEST(ConfigSummary, ExchangeAndAnisotropyRows) {
  struct ExchangeCase {
    lattice::ExchangeBond bond;
    const char* row;
  };
  // Offsets are padded to three characters, and a longer one such as the 20-character minimum is
  // printed whole, shifting the rest of the row. Twelve decimals round 1e-13 to zero, negative
  // zero keeps its sign, and `-inf` is right-aligned in eight characters.
  const ExchangeCase exchange[] = {
      {{0, 1, {1, 0, -1}, 0.01}, "  0    | 1   |   1   0  -1  | 0.010000000000"},
      {{3, 2, {0, 0, 0}, -0.0}, "  3    | 2   |   0   0   0  | -0.000000000000"},
      {{0, 0, {0, 0, 0}, -kInf}, "  0    | 0   |   0   0   0  |     -inf"},
      {{0, 0, {std::numeric_limits<std::int64_t>::min(), 0, 0}, 1e-13},
       "  0    | 0   | -9223372036854775808   0   0  | 0.000000000000"},
  };
  for (const ExchangeCase& c : exchange) EXPECT_EQ(format_exchange_row(c.bond), c.row);

  struct AnisotropyCase {
    lattice::SublatticeAnisotropy entry;
    const char* row;
  };
  // Axis components are padded to four characters; 1e-7 expands to the nine of `0.0000001` and
  // overruns its column. Unlike an exchange row, this row includes its newline.
  const AnisotropyCase anisotropy[] = {
      {{{0, 0, 1}, 0.001}, "   0    0    1 | 0.001000000000\n"},
      {{{-1, 0.5, 1e-7}, 12.5}, "  -1  0.5 0.0000001 | 12.500000000000\n"},
  };
  for (const AnisotropyCase& c : anisotropy) EXPECT_EQ(format_anisotropy_row(c.entry), c.row);
}

TEST(ConfigSummary, GroupLinesOnlyWithAGroupSwitch) {
  Output output;
  output.group = {{0, 2}, {1}};
  std::string off;
  // Groups are filled in but every switch still has its default, so the list must stay hidden.
  format_output_summary(off, output);
  EXPECT_EQ(off.find("Groups"), std::string::npos);

  output.group_magnetization_abs = true;
  std::string on;
  format_output_summary(on, output);
  // The text starts at the last switch line, which pins the group list directly after it and at
  // the very end of the section.
  const std::string tail = "  Group |Susceptibility|: false\n  Groups:\n    Group 0: [0, 2]\n"
                           "    Group 1: [1]\n";
  // With a shorter output the unsigned subtraction below would wrap and `substr` would throw.
  ASSERT_GE(on.size(), tail.size());
  EXPECT_EQ(on.substr(on.size() - tail.size()), tail);
}

TEST(ConfigSummary, TemperatureLineAndEmptyList) {
  Simulation simulation;
  std::string out;
  // With no temperatures the line keeps its two-space indent and nothing else.
  format_simulation_summary(out, simulation, {});
  EXPECT_NE(out.find("  Temperatures (K):\n  \n"), std::string::npos);
  EXPECT_NE(out.find("  Boltzmann Constant (kB): 0.00008617333262145 (eV/K)\n"),
            std::string::npos);

  // The double nearest 1e23 is exactly 99999999999999991611392. The expected text is the shortest
  // digits that identify it, padded with zeros, so printing the exact value would fail.
  simulation.boltzmann_constant = 1e23;
  std::string large;
  format_simulation_summary(large, simulation, {});
  EXPECT_NE(large.find("  Boltzmann Constant (kB): 100000000000000000000000 (eV/K)\n"),
            std::string::npos);
}

// The line shows the run's list, not the configuration's own (a range is given there).
TEST(ConfigSummary, TemperatureLineShowsTheGivenList) {
  Simulation simulation;
  simulation.temperatures = {7.0};
  std::string out;
  // Four decimals turn the second value into 0.3000. Three spaces follow each value, the last
  // included, and the configuration's 7.0 would break the match if it appeared on the line.
  const std::vector<double> run_list = {0.0, 0.30000000000000004};
  format_simulation_summary(out, simulation, run_list);
  EXPECT_NE(out.find("  Temperatures (K):\n  0.0000   0.3000   \n"), std::string::npos) << out;
}

// The capitalisation is part of the output: `Xy` rather than `XY`, and `Z` where the TOML input
// has `z`.
TEST(ConfigSummary, ChoiceNames) {
  EXPECT_EQ(initial_state_name(InitialState::Random), "Random");
  EXPECT_EQ(initial_state_name(InitialState::X), "X");
  EXPECT_EQ(initial_state_name(InitialState::Y), "Y");
  EXPECT_EQ(initial_state_name(InitialState::Z), "Z");
  EXPECT_EQ(model_name(Model::Ising), "Ising");
  EXPECT_EQ(model_name(Model::Xy), "Xy");
  EXPECT_EQ(model_name(Model::Heisenberg), "Heisenberg");
  EXPECT_EQ(algorithm_name(Algorithm::Metropolis), "Metropolis");
  EXPECT_EQ(algorithm_name(Algorithm::Wolff), "Wolff");
}

}  // namespace
}  // namespace tolvex::config
