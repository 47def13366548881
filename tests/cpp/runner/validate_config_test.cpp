#include "runner/validate_config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "testing/config_fixtures.hpp"

namespace tolvex::runner {
namespace {

using config::Config;
using config::Exchange;
using config::StructureConf;
using config::TemperatureRange;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

using testing::file_structure;
using testing::kDataDir;

// A complete configuration that passes every check: one sublattice, one explicit
// temperature, one offsets entry, energy on.
Config minimal_config() {
  Config config;
  config.grid.dimensions = {2, 2, 2};
  config.grid.sublattices = 1;
  config.grid.spin_magnitudes = {1.0};
  config.grid.periodic_boundary = {true, true, true};
  config.simulation.equilibration_steps = 10;
  config.simulation.measurement_steps = 10;
  config.simulation.temperatures = {1.0};
  config.simulation.num_threads = 1;
  config.output.energy = true;
  Exchange entry;
  entry.from_sublattice = 0;
  entry.to_sublattice = 0;
  entry.offsets = std::vector<std::array<std::int64_t, 3>>{{1, 0, 0}};
  entry.strength = 1.0;
  config.exchange.push_back(entry);
  return config;
}

// A unit cube with one site at the origin.
StructureConf cube_structure() {
  StructureConf s;
  s.cell = std::array<std::array<double, 3>, 3>{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  s.positions = std::vector<std::array<double, 3>>{{0, 0, 0}};
  return s;
}

std::string validation_error(Config config) {
  Expected<void> result = validate_config(config);
  return result ? std::string("<passed>") : result.error().message();
}

Exchange& entry(Config& c) { return c.exchange.front(); }
Exchange search_entry() {
  Exchange e;
  e.neighbor_order = 1;
  e.strength = 1.0;
  return e;
}

struct Case {
  const char* name;
  std::function<void(Config&)> change;
  std::string message;
};

TEST(ValidateConfig, EachCheckAndItsMessage) {
  const std::string poscar = kDataDir + "/summary/POSCAR";
  const Case cases[] = {
      {"1", [](Config& c) { c.grid.dimensions[1] = 0; }, "dimensions[1] must be greater than zero"},
      {"1 first index", [](Config& c) { c.grid.dimensions = {1, 0, 0}; },
       "dimensions[1] must be greater than zero"},
      {"2", [](Config& c) { c.grid.sublattices = 0; }, "sublattices must be greater than zero"},
      {"3", [](Config& c) { c.grid.spin_magnitudes = {1.0, 1.0}; },
       "spin_magnitude length (2) does not match sublattices (1)"},
      {"4 negative zero",
       [](Config& c) {
         c.grid.sublattices = 2;
         c.grid.spin_magnitudes = {1.0, -0.0};
       },
       "spin_magnitudes[1] (-0) must be finite and greater than zero"},
      {"4 NaN", [](Config& c) { c.grid.spin_magnitudes = {kNaN}; },
       "spin_magnitudes[0] (NaN) must be finite and greater than zero"},
      {"4 inf", [](Config& c) { c.grid.spin_magnitudes = {kInf}; },
       "spin_magnitudes[0] (inf) must be finite and greater than zero"},
      {"4 subnormal passes", [](Config& c) { c.grid.spin_magnitudes = {5e-324}; }, "<passed>"},
      {"5",
       [](Config& c) {
         c.simulation.equilibration_steps = kMaxU64;
         c.simulation.measurement_steps = 1;
       },
       "equilibration_steps plus measurement_steps is too large"},
      {"5 sum fits",
       [](Config& c) {
         c.simulation.equilibration_steps = kMaxU64 - 1;
         c.simulation.measurement_steps = 1;
       },
       "<passed>"},
      {"6", [](Config& c) { c.simulation.measurement_steps = 0; },
       "measurement_steps must be greater than zero"},
      {"7", [](Config& c) { c.simulation.num_threads = 0; }, "num_threads must be greater than zero"},
      {"8 zero", [](Config& c) { c.simulation.boltzmann_constant = 0.0; },
       "boltzmann_constant (0) must be finite and greater than zero"},
      {"8 -inf", [](Config& c) { c.simulation.boltzmann_constant = -kInf; },
       "boltzmann_constant (-inf) must be finite and greater than zero"},
      {"9a",
       [](Config& c) { c.simulation.temperature_range = {TemperatureRange{1, 2, 1}}; },
       "Only one of 'temperatures' or 'temperature_range' can be specified, not both"},
      {"9b", [](Config& c) { c.simulation.temperatures = {1.0, -1.0}; },
       "temperatures[1] (-1) must be finite and non-negative"},
      {"9b NaN", [](Config& c) { c.simulation.temperatures = {kNaN}; },
       "temperatures[0] (NaN) must be finite and non-negative"},
      {"9b negative zero passes", [](Config& c) { c.simulation.temperatures = {-0.0}; },
       "<passed>"},
      {"9c", [](Config& c) { c.simulation.pt_interval = 10; },
       "parallel tempering requires at least two temperatures when pt_interval is greater than "
       "zero"},
      {"9c two equal temperatures pass",
       [](Config& c) {
         c.simulation.pt_interval = 10;
         c.simulation.temperatures = {300.0, 300.0};
       },
       "<passed>"},
      {"9d", [](Config& c) { c.simulation.temperatures.clear(); },
       "Either 'temperatures' or 'temperature_range' must be specified"},
      {"9e",
       [](Config& c) {
         c.simulation.temperatures.clear();
         c.simulation.temperature_range = {TemperatureRange{kNaN, 2, 1}};
       },
       "temperature_range start (NaN) must be finite"},
      {"9f",
       [](Config& c) {
         c.simulation.temperatures.clear();
         c.simulation.temperature_range = {TemperatureRange{1, kInf, 1}};
       },
       "temperature_range end (inf) must be finite"},
      {"9g",
       [](Config& c) {
         c.simulation.temperatures.clear();
         c.simulation.temperature_range = {TemperatureRange{1, 2, -kInf}};
       },
       "temperature_range step (-inf) must be finite"},
      {"9h",
       [](Config& c) {
         c.simulation.temperatures.clear();
         c.simulation.temperature_range = {TemperatureRange{-1, 2, 1}};
       },
       "temperature_range start (-1) must be non-negative"},
      {"9i zero",
       [](Config& c) {
         c.simulation.temperatures.clear();
         c.simulation.temperature_range = {TemperatureRange{1, 2, 0.0}};
       },
       "temperature_range step (0) must be positive"},
      {"9i negative zero",
       [](Config& c) {
         c.simulation.temperatures.clear();
         c.simulation.temperature_range = {TemperatureRange{1, 2, -0.0}};
       },
       "temperature_range step (-0) must be positive"},
      {"9j",
       [](Config& c) {
         c.simulation.temperatures.clear();
         c.simulation.temperature_range = {TemperatureRange{2.5, 1, 1}};
       },
       "temperature_range start (2.5) must be less than or equal to end (1)"},
      {"9j start beyond 2^53 in shortest digits",
       [](Config& c) {
         c.simulation.temperatures.clear();
         c.simulation.temperature_range = {TemperatureRange{1e23, 1, 1}};
       },
       "temperature_range start (100000000000000000000000) must be less than or equal to end (1)"},
      {"9k one value",
       [](Config& c) {
         c.simulation.temperatures.clear();
         c.simulation.temperature_range = {TemperatureRange{5, 5, 1}};
         c.simulation.pt_interval = 1;
       },
       "parallel tempering requires at least two temperatures when pt_interval is greater than "
       "zero"},
      {"9 empty list with a range passes",
       [](Config& c) {
         c.simulation.temperatures.clear();
         c.simulation.temperature_range = {TemperatureRange{1, 2, 1}};
         c.simulation.pt_interval = 1;
       },
       "<passed>"},
      {"10a", [](Config& c) { entry(c).strength = kNaN; }, "exchange strength (NaN) must be finite"},
      {"10b none", [](Config& c) { entry(c).offsets.reset(); },
       "exactly one of `offsets`, `neighbor_order`, or `distance_range` must be specified"},
      {"10b two", [](Config& c) { entry(c).neighbor_order = 1; },
       "exactly one of `offsets`, `neighbor_order`, or `distance_range` must be specified"},
      {"10c", [](Config& c) { entry(c).offsets->clear(); },
       "offsets must contain at least one offset"},
      {"10d", [](Config& c) { entry(c).to_sublattice.reset(); },
       "when using `offsets`, both `from_sublattice` and `to_sublattice` must be specified"},
      {"10e",
       [](Config& c) {
         Exchange e = search_entry();
         e.neighbor_order = 0;
         c.exchange.push_back(e);
       },
       "neighbor_order must be greater than zero"},
      {"10f",
       [](Config& c) {
         Exchange e = search_entry();
         e.to_sublattice = 0;
         c.exchange.push_back(e);
       },
       "`from_sublattice` must be specified when using `neighbor_order` with `to_sublattice`"},
      {"10f from only passes",
       [](Config& c) {
         Exchange e = search_entry();
         e.from_sublattice = 0;
         c.exchange.push_back(e);
         c.exchange.push_back(search_entry());
       },
       "<passed>"},
      {"10g",
       [](Config& c) {
         Exchange e = search_entry();
         e.neighbor_order.reset();
         e.distance_range = std::array<double, 2>{kNaN, 1.0};
         c.exchange.push_back(e);
       },
       "distance_range minimum (NaN) must be finite"},
      {"10h",
       [](Config& c) {
         Exchange e = search_entry();
         e.neighbor_order.reset();
         e.distance_range = std::array<double, 2>{0.0, kInf};
         c.exchange.push_back(e);
       },
       "distance_range maximum (inf) must be finite"},
      {"10i",
       [](Config& c) {
         Exchange e = search_entry();
         e.neighbor_order.reset();
         e.distance_range = std::array<double, 2>{-0.5, 1.0};
         c.exchange.push_back(e);
       },
       "distance_range minimum (-0.5) must be non-negative"},
      {"10j",
       [](Config& c) {
         Exchange e = search_entry();
         e.neighbor_order.reset();
         e.distance_range = std::array<double, 2>{2.0, 1.0};
         c.exchange.push_back(e);
       },
       "distance_range maximum (1) must be greater than or equal to minimum (2)"},
      {"10j equal ends and -0 minimum pass",
       [](Config& c) {
         Exchange e = search_entry();
         e.neighbor_order.reset();
         e.distance_range = std::array<double, 2>{1.5, 1.5};
         c.exchange.push_back(e);
         e.distance_range = std::array<double, 2>{-0.0, 1.0};
         c.exchange.push_back(e);
       },
       "<passed>"},
      {"10k",
       [](Config& c) {
         Exchange e = search_entry();
         e.neighbor_order.reset();
         e.distance_range = std::array<double, 2>{0.0, 1.0};
         e.to_sublattice = 0;
         c.exchange.push_back(e);
       },
       "`from_sublattice` must be specified when using `distance_range` with `to_sublattice`"},
      {"10l", [](Config& c) { entry(c).from_sublattice = 1; },
       "from_sublattice index (1) is out of range, must be less than sublattices count (1)"},
      {"10m", [](Config& c) { entry(c).to_sublattice = 7; },
       "to_sublattice index (7) is out of range, must be less than sublattices count (1)"},
      {"11a blanks", [](Config& c) { c.structure = file_structure(" \t"); },
       "structure file path must not be empty"},
      {"11a ideographic space", [](Config& c) { c.structure = file_structure("\u3000"); },
       "structure file path must not be empty"},
      {"11b", [](Config& c) { c.structure = file_structure("POSCAR", "\n"); },
       "format must not be empty"},
      {"11c leading blank",
       [](Config& c) { c.structure = file_structure("POSCAR", " vasp"); },
       "unsupported structure format ` vasp`; only POSCAR/CONTCAR/VASP are supported"},
      {"11d", [](Config& c) { c.structure = file_structure(std::nullopt, "VASP"); },
       "`format` is only valid when loading from a `file`"},
      {"11e",
       [](Config& c) {
         c.structure = cube_structure();
         c.structure->tolerance = -1.0;
       },
       "tolerance (-1) must be finite and non-negative"},
      {"11e negative zero passes",
       [](Config& c) {
         c.structure = cube_structure();
         c.structure->tolerance = -0.0;
       },
       "<passed>"},
      {"11f",
       [](Config& c) {
         c.structure = cube_structure();
         (*c.structure->cell)[1][2] = kNaN;
         (*c.structure->cell)[2][0] = kInf;
       },
       "cell[1][2] (NaN) must be finite"},
      {"11g parallel rows",
       [](Config& c) {
         c.structure = cube_structure();
         (*c.structure->cell)[2] = {1, 0, 0};
       },
       "cell vectors must define a non-zero volume"},
      {"11g volume at machine epsilon",
       [](Config& c) {
         c.structure = cube_structure();
         (*c.structure->cell)[2] = {0, 0, 2.220446049250313e-16};
       },
       "cell vectors must define a non-zero volume"},
      {"11h",
       [](Config& c) {
         c.structure = cube_structure();
         c.structure->positions->clear();
       },
       "positions must contain at least one position"},
      {"11i",
       [](Config& c) {
         c.structure = cube_structure();
         c.structure->positions = std::vector<std::array<double, 3>>{{0, 0, 0}, {0, 0, -kInf}};
       },
       "positions[1][2] (-inf) must be finite"},
      {"11 magnetic_indices duplicate",
       [](Config& c) {
         c.structure = cube_structure();
         c.structure->magnetic_indices = std::vector<std::uint64_t>{0, 0};
       },
       "magnetic_indices contains duplicate index 0"},
      {"11 magnetic_indices out of range",
       [](Config& c) {
         c.structure = cube_structure();
         c.structure->magnetic_indices = std::vector<std::uint64_t>{3};
       },
       "magnetic_indices contains index 3 which is out of range, only 1 atoms provided"},
      {"11 magnetic_indices length",
       [](Config& c) {
         c.structure = cube_structure();
         c.structure->magnetic_indices = std::vector<std::uint64_t>{};
       },
       "number of magnetic_indices (0) does not match the number of sublattices (1)"},
      {"11 provided positions",
       [](Config& c) {
         c.structure = cube_structure();
         c.structure->positions->push_back({0.5, 0.5, 0.5});
       },
       "number of provided positions (2) does not match the number of sublattices (1)"},
      {"11 load failure returned unchanged",
       [](Config& c) {
         c.structure = cube_structure();
         c.structure->positions.reset();
       },
       "missing `positions`: required when `cell` is set"},
      {"11 loaded atom count",
       [poscar](Config& c) { c.structure = file_structure(poscar); },
       "number of atoms (3) does not match sublattices (1); use `magnetic_indices` to select a "
       "subset if there are non-magnetic atoms"},
      // A cell or position read from a file passes the checks an inline one gets: a file's
      // NaN scale or flat cell once gave a run without any bond.
      {"11f file with a NaN scale",
       [](Config& c) { c.structure = file_structure(kDataDir + "/poscar/NaN_scale.vasp"); },
       "cell[0][0] (NaN) must be finite"},
      {"11g file with a flat cell",
       [](Config& c) { c.structure = file_structure(kDataDir + "/poscar/flat_cell.vasp"); },
       "cell vectors must define a non-zero volume"},
      {"11i file with a NaN coordinate",
       [](Config& c) { c.structure = file_structure(kDataDir + "/poscar/NaN_position.vasp"); },
       "positions[0][1] (NaN) must be finite"},
      {"11 file with matching magnetic_indices passes",
       [poscar](Config& c) {
         c.structure = file_structure(poscar, "Contcar");
         c.structure->magnetic_indices = std::vector<std::uint64_t>{2};
       },
       "<passed>"},
      {"12a", [](Config& c) { c.output.energy = false; },
       "No output fields specified: Please enable at least one observable."},
      {"12a a group switch counts",
       [](Config& c) {
         c.output.energy = false;
         c.output.group_susceptibility_abs = true;
         c.output.group = {{0}};
       },
       "<passed>"},
      {"12b", [](Config& c) { c.output.savefile = " \u00A0"; }, "savefile must not be empty"},
      {"12c", [](Config& c) { c.output.stats_interval = 0; }, "stats_interval must be greater than zero"},
      {"12d", [](Config& c) { c.output.group_magnetization = true; },
       "group output requires at least one group"},
      {"12e without group switches", [](Config& c) { c.output.group = {{0}, {}}; },
       "group[1] must not be empty"},
      {"12f", [](Config& c) { c.output.group = {{0, 1}}; },
       "group[0] sublattice index (1) is out of range, must be less than sublattices count (1)"},
      {"13",
       [](Config& c) {
         c.snapshots = config::Snapshots{};
         c.snapshots->compression_level = 10;
       },
       "Snapshot compression_level must be between 0 and 9, got 10"},
      {"13 level 9 passes",
       [](Config& c) {
         c.snapshots = config::Snapshots{};
         c.snapshots->compression_level = 9;
       },
       "<passed>"},
      // Sizes, after every other check: a site count that wraps around, or snapshot arrays
      // beyond what a vector holds, once crashed the run.
      {"14 site count wraps",
       [](Config& c) { c.grid.dimensions = {std::uint64_t{1} << 32, std::uint64_t{1} << 32, 1}; },
       "the lattice is too large: 4294967296 x 4294967296 x 1 cells of 1 sublattices are more "
       "sites than a 64-bit count holds"},
      {"14 the largest site count passes (the build checks the storage)",
       [](Config& c) { c.grid.dimensions = {kMaxU64, 1, 1}; }, "<passed>"},
      {"14 snapshots beyond the address space",
       [](Config& c) {
         c.grid.dimensions = {std::uint64_t{1} << 30, 1, 1};
         c.simulation.equilibration_steps = std::uint64_t{1} << 40;
         c.snapshots = config::Snapshots{};
         c.snapshots->equilibration_interval = 1;
       },
       "the snapshots are too large: up to 1099511627777 snapshots of 1073741824 sites need "
       "more than 9223372036854775807 bytes"},
      {"14 snapshots whose byte count wraps",
       [](Config& c) {
         c.grid.dimensions = {std::uint64_t{1} << 62, 1, 1};
         c.snapshots = config::Snapshots{};
         c.snapshots->measurement_interval = 1;
       },
       "the snapshots are too large: up to 11 snapshots of 4611686018427387904 sites need more "
       "than 9223372036854775807 bytes"},
      {"14 snapshots within the limit pass",
       [](Config& c) {
         c.grid.dimensions = {1000, 1000, 1000};
         c.simulation.measurement_steps = 1000000;
         c.snapshots = config::Snapshots{};
         c.snapshots->measurement_interval = 1;
       },
       "<passed>"},
  };
  EXPECT_EQ(validation_error(minimal_config()), "<passed>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = minimal_config();
    c.change(config);
    EXPECT_EQ(validation_error(config), c.message);
  }
}

// Several faults at once: the first check in order decides.
TEST(ValidateConfig, FirstFailingCheckWins) {
  const Case cases[] = {
      {"grid before steps",
       [](Config& c) {
         c.grid.sublattices = 0;
         c.simulation.measurement_steps = 0;
       },
       "sublattices must be greater than zero"},
      {"kB before temperatures",
       [](Config& c) {
         c.simulation.boltzmann_constant = kNaN;
         c.simulation.temperatures.clear();
       },
       "boltzmann_constant (NaN) must be finite and greater than zero"},
      {"temperatures before exchange",
       [](Config& c) {
         c.simulation.temperatures = {kInf};
         entry(c).strength = kInf;
       },
       "temperatures[0] (inf) must be finite and non-negative"},
      {"9b before 9c",
       [](Config& c) {
         c.simulation.temperatures = {-1.0};
         c.simulation.pt_interval = 1;
       },
       "temperatures[0] (-1) must be finite and non-negative"},
      {"first exchange entry checked whole before the second",
       [](Config& c) {
         entry(c).from_sublattice = 5;
         Exchange e = search_entry();
         e.strength = kNaN;
         c.exchange.push_back(e);
       },
       "from_sublattice index (5) is out of range, must be less than sublattices count (1)"},
      {"exchange before structure",
       [](Config& c) {
         entry(c).offsets->clear();
         c.structure = file_structure("");
       },
       "offsets must contain at least one offset"},
      {"11c before 11d, unknown format without file",
       [](Config& c) { c.structure = file_structure(std::nullopt, "cif"); },
       "unsupported structure format `cif`; only POSCAR/CONTCAR/VASP are supported"},
      {"11a before 11b", [](Config& c) { c.structure = file_structure("", ""); },
       "structure file path must not be empty"},
      {"structure before output",
       [](Config& c) {
         c.structure = cube_structure();
         c.structure->tolerance = kNaN;
         c.output.energy = false;
       },
       "tolerance (NaN) must be finite and non-negative"},
      {"group 0 checked whole before group 1", [](Config& c) { c.output.group = {{5}, {}}; },
       "group[0] sublattice index (5) is out of range, must be less than sublattices count (1)"},
      {"output before snapshots",
       [](Config& c) {
         c.output.stats_interval = 0;
         c.snapshots = config::Snapshots{};
         c.snapshots->compression_level = 99;
       },
       "stats_interval must be greater than zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = minimal_config();
    c.change(config);
    EXPECT_EQ(validation_error(config), c.message);
  }
}

// Bytes that only look like white space (an overlong C0 A0 for a blank) are not trimmed away:
// the path is not reported as empty but looked up as written.
TEST(ValidateConfig, OverlongBlankIsNotEmpty) {
  const Case cases[] = {
      {"structure file path", [](Config& c) { c.structure = file_structure("\xC0\xA0", "vasp"); },
       "failed to open POSCAR `\xC0\xA0`"},
      {"structure format", [](Config& c) { c.structure = file_structure("POSCAR", "\xC0\xA0"); },
       "unsupported structure format `\xC0\xA0`; only POSCAR/CONTCAR/VASP are supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = minimal_config();
    c.change(config);
    EXPECT_EQ(validation_error(config), c.message);
  }
}

TEST(ValidateConfig, MagneticIndicesAloneLoadNothing) {
  // Without `file`, `cell` and `positions` a load would fail; with indices none is made.
  Config config = minimal_config();
  config.grid.sublattices = 2;
  config.grid.spin_magnitudes = {1.0, 1.0};
  config.structure = StructureConf{};
  config.structure->magnetic_indices = std::vector<std::uint64_t>{0, 1};
  EXPECT_EQ(validation_error(config), "<passed>");
  // A file that cannot be opened is not looked at either.
  config.structure->file = kDataDir + "/summary/no_such_file/POSCAR";
  EXPECT_EQ(validation_error(config), "<passed>");
  // Without a position count only duplicates are found.
  config.structure->magnetic_indices = std::vector<std::uint64_t>{1, 1};
  EXPECT_EQ(validation_error(config), "magnetic_indices contains duplicate index 1");
}

TEST(ValidateConfig, ExplicitTemperaturesKeptAsGiven) {
  Config config = minimal_config();
  config.simulation.temperatures = {300.0, 1.5, 300.0};
  ASSERT_TRUE(validate_config(config));
  EXPECT_EQ(config.simulation.temperatures, (std::vector<double>{300.0, 1.5, 300.0}));
}

std::vector<double> expanded(std::vector<TemperatureRange> ranges) {
  Config config = minimal_config();
  config.simulation.temperatures.clear();
  config.simulation.temperature_range = std::move(ranges);
  Expected<void> result = validate_config(config);
  EXPECT_TRUE(result) << result.error().message();
  return config.simulation.temperatures;
}

TEST(ExpandTemperatureRange, RunningSumAccumulatesRounding) {
  EXPECT_EQ(expanded({{0.0, 0.3, 0.1}}),
            (std::vector<double>{0.0, 0.1, 0.2, 0.30000000000000004}));
  const std::vector<double> eleven = expanded({{0.0, 1.0, 0.1}});
  ASSERT_EQ(eleven.size(), 11u);
  EXPECT_EQ(eleven.back(), 0.9999999999999999);
  EXPECT_EQ(eleven[3], 0.30000000000000004);
}

TEST(ExpandTemperatureRange, RecordsConcatenatedInOrder) {
  EXPECT_EQ(expanded({{10, 20, 5}, {15, 15, 1}}), (std::vector<double>{10, 15, 20, 15}));
  // The 1e-8 margin keeps an end reached only up to rounding, and nothing beyond it.
  EXPECT_EQ(expanded({{0.0, 1.0 - 5e-9, 1.0}}), (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(expanded({{0.0, 2.0 - 2e-8, 1.0}}), (std::vector<double>{0.0, 1.0}));
  const std::vector<double> negative_zero = expanded({{-0.0, 1.0, 1.0}});
  ASSERT_EQ(negative_zero.size(), 2u);
  EXPECT_TRUE(std::signbit(negative_zero[0]));
}

TEST(ExpandTemperatureRange, SecondRecordCheckedAfterFirstExpanded) {
  Config config = minimal_config();
  config.simulation.temperatures.clear();
  config.simulation.temperature_range = {{0.0, 1.0, 0.5}, {3.0, 2.0, 1.0}};
  Expected<void> result = expand_temperature_range(config);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "temperature_range start (3) must be less than or equal to end (2)");
  EXPECT_EQ(config.simulation.temperatures, (std::vector<double>{0.0, 0.5, 1.0}));
}

// A step below the precision of the running value would otherwise append forever.
TEST(ExpandTemperatureRange, StepThatCannotAdvanceIsRefused) {
  Config config = minimal_config();
  config.simulation.temperatures.clear();
  config.simulation.temperature_range = {{1e17, 1e17, 1.0}};
  Expected<void> result = validate_config(config);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "temperature_range step (1) is too small to advance the temperature from "
            "100000000000000000");
}

// A record with more values than a list holds once grew the list until memory ran out.
TEST(ExpandTemperatureRange, MoreTemperaturesThanAListHoldsAreRefused) {
  struct Case {
    TemperatureRange range;
    const char* message;
  };
  const Case cases[] = {
      {{0.0, 1e30, 1e10},
       "temperature_range from 0 to 1000000000000000000000000000000 in steps of 10000000000 "
       "gives more temperatures than a list can hold"},
      {{5.0, 1e25, 1.0},
       "temperature_range from 5 to 10000000000000000000000000 in steps of 1 gives more "
       "temperatures than a list can hold"},
  };
  for (const Case& c : cases) {
    Config config = minimal_config();
    config.simulation.temperatures.clear();
    config.simulation.temperature_range = {{0.0, 1.0, 0.5}, c.range};
    const Expected<void> result = expand_temperature_range(config);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(config.simulation.temperatures, (std::vector<double>{0.0, 0.5, 1.0}));
  }
}

}  // namespace
}  // namespace tolvex::runner
