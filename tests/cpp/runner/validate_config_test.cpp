/*
 * Checks validate_config and expand_temperature_range by damaging a known-good configuration in
 * one or more places and comparing the exact error text. The tables of cases feed one
 * parameterized test, which builds a new minimal configuration, lets the case's function change it
 * and compares the outcome as a string. Because a case normally leaves the rest of the
 * configuration valid, an edit has to get past the earlier checks to reach the one it names. The
 * later tests look at the returned temperatures themselves, and call the expansion directly where
 * the partly filled list matters after an error.
 */
#include "runner/validate_config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "testing/case_name.hpp"
#include "testing/config_fixtures.hpp"

namespace tolvex::runner {
namespace {

using config::Config;
using config::Exchange;
using config::StructureConf;
using config::TemperatureRange;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The top of the 64-bit range, for sums and counts that sit exactly at the limit or one past it.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

using testing::file_structure;
using testing::kDataDir;
using testing::unit_cube;

// A complete configuration that passes every check: one sublattice, one explicit
// temperature, one offsets entry, energy on.
Config minimal_config() {
  // The fixture comes first and the fields below complete it. Raising the baseline's demands here
  // would shift the expected messages of many cases.
  Config config = testing::grid_config();
  // Both step counts are small but not zero. The ten measurement steps also show up in an expected
  // message: with a snapshot interval of 1 they give "up to 11 snapshots".
  config.simulation.equilibration_steps = 10;
  config.simulation.measurement_steps = 10;
  Exchange entry;
  entry.from_sublattice = 0;
  entry.to_sublattice = 0;
  // This entry uses offsets to find its bonds, so setting neighbor_order on it as well gives two
  // ways at once, and resetting offsets gives none. Using offsets is also why both sublattices are
  // filled in above.
  entry.offsets = std::vector<std::array<std::int64_t, 3>>{{1, 0, 0}};
  entry.strength = 1.0;
  config.exchange.push_back(entry);
  return config;
}

// Folds success and failure into one string, so a single comparison covers both outcomes and a
// mismatch prints the message that was really given. The marker "<passed>" cannot be confused with
// an expected error text in the tables.
std::string validation_error(Config config) {
  auto result = validate_config(config);
  return result ? std::string("<passed>") : result.error().message();
}

// Returns a reference into the configuration, so assignments through it change the case's input.
// It needs a non-empty exchange list, since front() on an empty vector is undefined;
// minimal_config() supplies the entry.
Exchange& entry(Config& c) { return c.exchange.front(); }
// A second kind of valid entry, which leaves both sublattices unset. Cases push it after the
// baseline entry, so that entry is checked first and must stay valid for the pushed one to be
// reached.
Exchange search_entry() {
  Exchange e;
  e.neighbor_order = 1;
  e.strength = 1.0;
  return e;
}
// An entry that finds its bonds by the distance range [minimum, maximum].
Exchange distance_entry(double minimum, double maximum) {
  Exchange e = search_entry();
  // Without this reset the entry would name two ways to find bonds and fail with the "exactly one
  // of" message before its distances were looked at.
  e.neighbor_order.reset();
  e.distance_range = std::array<double, 2>{minimum, maximum};
  return e;
}

// One row of a table. The change function edits a valid configuration in place, and the message
// must match the result in full, including how numbers are printed.
struct Case {
  const char* name;
  std::function<void(Config&)> change;
  std::string message;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Case. Without it a failing case would be shown as raw bytes instead of its name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A POSCAR of three atoms.
std::string summary_poscar() { return kDataDir + "/summary/POSCAR"; }

// The baseline for the tables: if this fails, the other failures say little, because their
// configurations were already invalid before the change.
TEST(ValidateConfig, MinimalConfigurationPasses) {
  EXPECT_EQ(validation_error(minimal_config()), "<passed>");
}

// A case changes the minimal configuration and expects the message of the first check that
// fails, or "<passed>".
class ValidateConfigCheck : public ::testing::TestWithParam<Case> {};

TEST_P(ValidateConfigCheck, GivesItsMessage) {
  // Built anew for each case, so a change made by one row cannot leak into the next.
  Config config = minimal_config();
  GetParam().change(config);
  EXPECT_EQ(validation_error(config), GetParam().message);
}

// Each check and its message, named after the rule it enforces.
const Case kEachCheck[] = {
    {"DimensionsMustBePositive", [](Config& c) { c.grid.dimensions[1] = 0; },
     "dimensions[1] must be greater than zero"},
    {"DimensionsFirstZeroIsReported", [](Config& c) { c.grid.dimensions = {1, 0, 0}; },
     "dimensions[1] must be greater than zero"},
    {"SublatticesMustBePositive", [](Config& c) { c.grid.sublattices = 0; },
     "sublattices must be greater than zero"},
    {"SpinMagnitudesLengthMustMatchSublattices",
     [](Config& c) { c.grid.spin_magnitudes = {1.0, 1.0}; },
     "spin_magnitude length (2) does not match sublattices (1)"},
    {"SpinMagnitudeMustBePositive",
     [](Config& c) {
       // Two sublattices make the length of the list below match, so the check reaches the values.
       c.grid.sublattices = 2;
       // Negative zero compares equal to zero and so is not greater than it. The message keeps the
       // sign, "-0", and the index shows that the valid first value was passed over.
       c.grid.spin_magnitudes = {1.0, -0.0};
     },
     "spin_magnitudes[1] (-0) must be finite and greater than zero"},
    {"SpinMagnitudeMustNotBeNaN", [](Config& c) { c.grid.spin_magnitudes = {kNaN}; },
     "spin_magnitudes[0] (NaN) must be finite and greater than zero"},
    {"SpinMagnitudeMustBeFinite", [](Config& c) { c.grid.spin_magnitudes = {kInf}; },
     "spin_magnitudes[0] (inf) must be finite and greater than zero"},
    {"SpinMagnitudeSubnormalPasses", [](Config& c) { c.grid.spin_magnitudes = {5e-324}; },
     "<passed>"},
    {"StepSumMustNotOverflow",
     [](Config& c) {
       // The sum would be 2^64, which wraps to 0 in 64 bits, so the overflow has to be detected
       // without trusting the wrapped result.
       c.simulation.equilibration_steps = kMaxU64;
       c.simulation.measurement_steps = 1;
     },
     "equilibration_steps plus measurement_steps is too large"},
    {"StepSumAtTheLimitPasses",
     [](Config& c) {
       // The sum is exactly 2^64 - 1, the largest value that still fits, so the limit itself is
       // accepted.
       c.simulation.equilibration_steps = kMaxU64 - 1;
       c.simulation.measurement_steps = 1;
     },
     "<passed>"},
    {"MeasurementStepsMustBePositive", [](Config& c) { c.simulation.measurement_steps = 0; },
     "measurement_steps must be greater than zero"},
    {"NumThreadsMustBePositive", [](Config& c) { c.simulation.num_threads = 0; },
     "num_threads must be greater than zero"},
    {"BoltzmannConstantMustBePositive", [](Config& c) { c.simulation.boltzmann_constant = 0.0; },
     "boltzmann_constant (0) must be finite and greater than zero"},
    {"BoltzmannConstantMustBeFinite", [](Config& c) { c.simulation.boltzmann_constant = -kInf; },
     "boltzmann_constant (-inf) must be finite and greater than zero"},
    {"TemperaturesAndRangeExcludeEachOther",
     [](Config& c) { c.simulation.temperature_range = {TemperatureRange{1, 2, 1}}; },
     "Only one of 'temperatures' or 'temperature_range' can be specified, not both"},
    {"TemperatureMustBeNonNegative", [](Config& c) { c.simulation.temperatures = {1.0, -1.0}; },
     "temperatures[1] (-1) must be finite and non-negative"},
    {"TemperatureMustBeFinite", [](Config& c) { c.simulation.temperatures = {kNaN}; },
     "temperatures[0] (NaN) must be finite and non-negative"},
    {"TemperatureNegativeZeroPasses", [](Config& c) { c.simulation.temperatures = {-0.0}; },
     "<passed>"},
    {"TemperingNeedsTwoTemperatures", [](Config& c) { c.simulation.pt_interval = 10; },
     "parallel tempering requires at least two temperatures when pt_interval is greater than "
     "zero"},
    {"TemperingOnTwoEqualTemperaturesPasses",
     [](Config& c) {
       c.simulation.pt_interval = 10;
       // The tempering check counts entries, not distinct values, so the same temperature twice is
       // enough.
       c.simulation.temperatures = {300.0, 300.0};
     },
     "<passed>"},
    {"TemperaturesOrRangeMustBeGiven", [](Config& c) { c.simulation.temperatures.clear(); },
     "Either 'temperatures' or 'temperature_range' must be specified"},
    {"RangeStartMustBeFinite",
     [](Config& c) {
       // The baseline has an explicit temperature. The range cases clear it first, as otherwise
       // they would stop at the rule that the list and the range exclude each other.
       c.simulation.temperatures.clear();
       // NaN compares false with everything, so a test for a negative start would let it through;
       // finiteness needs its own check, made before the sign.
       c.simulation.temperature_range = {TemperatureRange{kNaN, 2, 1}};
     },
     "temperature_range start (NaN) must be finite"},
    {"RangeEndMustBeFinite",
     [](Config& c) {
       c.simulation.temperatures.clear();
       c.simulation.temperature_range = {TemperatureRange{1, kInf, 1}};
     },
     "temperature_range end (inf) must be finite"},
    {"RangeStepMustBeFinite",
     [](Config& c) {
       c.simulation.temperatures.clear();
       // An infinite negative step breaks two rules. The expected message shows that finiteness is
       // decided before the step's sign.
       c.simulation.temperature_range = {TemperatureRange{1, 2, -kInf}};
     },
     "temperature_range step (-inf) must be finite"},
    {"RangeStartMustBeNonNegative",
     [](Config& c) {
       c.simulation.temperatures.clear();
       c.simulation.temperature_range = {TemperatureRange{-1, 2, 1}};
     },
     "temperature_range start (-1) must be non-negative"},
    {"RangeStepMustBePositive",
     [](Config& c) {
       c.simulation.temperatures.clear();
       // A zero step would leave the running temperature where it is, so the expansion could not
       // reach the end.
       c.simulation.temperature_range = {TemperatureRange{1, 2, 0.0}};
     },
     "temperature_range step (0) must be positive"},
    {"RangeStepNegativeZeroIsNotPositive",
     [](Config& c) {
       c.simulation.temperatures.clear();
       // Equal to zero in a comparison, hence not positive, yet printed with its sign.
       c.simulation.temperature_range = {TemperatureRange{1, 2, -0.0}};
     },
     "temperature_range step (-0) must be positive"},
    {"RangeStartMustNotExceedEnd",
     [](Config& c) {
       c.simulation.temperatures.clear();
       c.simulation.temperature_range = {TemperatureRange{2.5, 1, 1}};
     },
     "temperature_range start (2.5) must be less than or equal to end (1)"},
    {"RangeStartBeyondTwoTo53InShortestDigits",
     [](Config& c) {
       c.simulation.temperatures.clear();
       // 1e23 has no exact double; the stored value is 99999999999999991611392. The message must
       // give the shortest digits that read back as the same double, padded with zeros, not that
       // stored value.
       c.simulation.temperature_range = {TemperatureRange{1e23, 1, 1}};
     },
     "temperature_range start (100000000000000000000000) must be less than or equal to end (1)"},
    {"TemperingNeedsTwoTemperaturesFromTheRange",
     [](Config& c) {
       c.simulation.temperatures.clear();
       // Start and end are equal, so this expands to the single value 5. Tempering is therefore
       // judged by the number of expanded temperatures, not by the presence of a range.
       c.simulation.temperature_range = {TemperatureRange{5, 5, 1}};
       c.simulation.pt_interval = 1;
     },
     "parallel tempering requires at least two temperatures when pt_interval is greater than "
     "zero"},
    {"EmptyListWithARangePasses",
     [](Config& c) {
       c.simulation.temperatures.clear();
       // Expands to 1 and 2, which is just enough for the tempering switched on below.
       c.simulation.temperature_range = {TemperatureRange{1, 2, 1}};
       c.simulation.pt_interval = 1;
     },
     "<passed>"},
    {"ExchangeStrengthMustBeFinite", [](Config& c) { entry(c).strength = kNaN; },
     "exchange strength (NaN) must be finite"},
    {"ExchangeNeedsOneWayToFindBonds", [](Config& c) { entry(c).offsets.reset(); },
     "exactly one of `offsets`, `neighbor_order`, or `distance_range` must be specified"},
    {"ExchangeTakesOnlyOneWayToFindBonds", [](Config& c) { entry(c).neighbor_order = 1; },
     "exactly one of `offsets`, `neighbor_order`, or `distance_range` must be specified"},
    {"OffsetsMustNotBeEmpty", [](Config& c) { entry(c).offsets->clear(); },
     "offsets must contain at least one offset"},
    {"OffsetsNeedBothSublattices", [](Config& c) { entry(c).to_sublattice.reset(); },
     "when using `offsets`, both `from_sublattice` and `to_sublattice` must be specified"},
    {"NeighborOrderMustBePositive",
     [](Config& c) {
       Exchange e = search_entry();
       e.neighbor_order = 0;
       c.exchange.push_back(e);
     },
     "neighbor_order must be greater than zero"},
    {"NeighborOrderWithToSublatticeNeedsFrom",
     [](Config& c) {
       Exchange e = search_entry();
       e.to_sublattice = 0;
       c.exchange.push_back(e);
     },
     "`from_sublattice` must be specified when using `neighbor_order` with `to_sublattice`"},
    {"NeighborOrderWithFromSublatticeAlonePasses",
     [](Config& c) {
       Exchange e = search_entry();
       // Naming the source without a target is allowed, whereas a target without a source is
       // refused.
       e.from_sublattice = 0;
       c.exchange.push_back(e);
       // An entry that names neither sublattice passes too, so both forms are covered by one run.
       c.exchange.push_back(search_entry());
     },
     "<passed>"},
    {"DistanceRangeMinimumMustBeFinite",
     [](Config& c) { c.exchange.push_back(distance_entry(kNaN, 1.0)); },
     "distance_range minimum (NaN) must be finite"},
    {"DistanceRangeMaximumMustBeFinite",
     [](Config& c) { c.exchange.push_back(distance_entry(0.0, kInf)); },
     "distance_range maximum (inf) must be finite"},
    {"DistanceRangeMinimumMustBeNonNegative",
     [](Config& c) { c.exchange.push_back(distance_entry(-0.5, 1.0)); },
     "distance_range minimum (-0.5) must be non-negative"},
    {"DistanceRangeMaximumMustNotBeBelowMinimum",
     [](Config& c) { c.exchange.push_back(distance_entry(2.0, 1.0)); },
     "distance_range maximum (1) must be greater than or equal to minimum (2)"},
    {"DistanceRangeEqualEndsAndNegativeZeroMinimumPass",
     [](Config& c) {
       // A range of zero width is valid: the maximum may equal the minimum.
       c.exchange.push_back(distance_entry(1.5, 1.5));
       // Negative zero is not less than zero, so it counts as a non-negative minimum.
       c.exchange.push_back(distance_entry(-0.0, 1.0));
     },
     "<passed>"},
    {"DistanceRangeWithToSublatticeNeedsFrom",
     [](Config& c) {
       Exchange e = distance_entry(0.0, 1.0);
       // Same rule as for neighbor_order, but the message names the way of finding bonds that the
       // entry uses.
       e.to_sublattice = 0;
       c.exchange.push_back(e);
     },
     "`from_sublattice` must be specified when using `distance_range` with `to_sublattice`"},
    {"FromSublatticeMustBeInRange", [](Config& c) { entry(c).from_sublattice = 1; },
     "from_sublattice index (1) is out of range, must be less than sublattices count (1)"},
    {"ToSublatticeMustBeInRange", [](Config& c) { entry(c).to_sublattice = 7; },
     "to_sublattice index (7) is out of range, must be less than sublattices count (1)"},
    {"StructureFileMustNotBeBlank", [](Config& c) { c.structure = file_structure(" \t"); },
     "structure file path must not be empty"},
    {"StructureFileOfIdeographicSpaceIsBlank",
     [](Config& c) { c.structure = file_structure("\u3000"); },
     "structure file path must not be empty"},
    {"StructureFormatMustNotBeBlank",
     [](Config& c) { c.structure = file_structure("POSCAR", "\n"); },
     "format must not be empty"},
    {"StructureFormatWithLeadingBlankIsUnsupported",
     [](Config& c) { c.structure = file_structure("POSCAR", " vasp"); },
     "unsupported structure format ` vasp`; only POSCAR/CONTCAR/VASP are supported"},
    {"StructureFormatNeedsAFile",
     [](Config& c) { c.structure = file_structure(std::nullopt, "VASP"); },
     "`format` is only valid when loading from a `file`"},
    {"ToleranceMustBeNonNegative",
     [](Config& c) {
       c.structure = unit_cube();
       c.structure->tolerance = -1.0;
     },
     "tolerance (-1) must be finite and non-negative"},
    {"ToleranceNegativeZeroPasses",
     [](Config& c) {
       c.structure = unit_cube();
       c.structure->tolerance = -0.0;
     },
     "<passed>"},
    {"CellMustBeFinite",
     [](Config& c) {
       // Two components are then spoiled, [1][2] and [2][0]. The message names the first, which
       // fixes the order of the scan: row by row, then by component.
       c.structure = unit_cube();
       (*c.structure->cell)[1][2] = kNaN;
       (*c.structure->cell)[2][0] = kInf;
     },
     "cell[1][2] (NaN) must be finite"},
    {"CellMustHaveVolume",
     [](Config& c) {
       // The third vector is then laid in the plane of the other two, which makes the determinant
       // zero although each component is finite.
       c.structure = unit_cube();
       (*c.structure->cell)[2] = {1, 0, 0};
     },
     "cell vectors must define a non-zero volume"},
    {"CellVolumeAtMachineEpsilonIsNoVolume",
     [](Config& c) {
       // The third edge is shortened to 2^-52, the machine epsilon of a double, and with unit
       // edges elsewhere that is also the volume. It still counts as zero, so the threshold itself
       // is on the refused side.
       c.structure = unit_cube();
       (*c.structure->cell)[2] = {0, 0, 2.220446049250313e-16};
     },
     "cell vectors must define a non-zero volume"},
    {"PositionsMustNotBeEmpty",
     [](Config& c) {
       c.structure = unit_cube();
       // Leaves the optional set but holding an empty list. That is a different fault from an
       // optional without a value, which a later case makes with reset() and which gives another
       // message.
       c.structure->positions->clear();
     },
     "positions must contain at least one position"},
    {"PositionsMustBeFinite",
     [](Config& c) {
       c.structure = unit_cube();
       // Two positions for one sublattice would also fail the count comparison. The expected
       // message shows that the values are examined before the count.
       c.structure->positions = std::vector<std::array<double, 3>>{{0, 0, 0}, {0, 0, -kInf}};
     },
     "positions[1][2] (-inf) must be finite"},
    {"MagneticIndicesMustBeDistinct",
     [](Config& c) {
       c.structure = unit_cube();
       // Two indices for one sublattice are also one too many, so this fixes that duplicates are
       // reported before the count.
       c.structure->magnetic_indices = std::vector<std::uint64_t>{0, 0};
     },
     "magnetic_indices contains duplicate index 0"},
    {"MagneticIndicesMustBeInRange",
     [](Config& c) {
       c.structure = unit_cube();
       // Indices start at zero, so with one atom the valid index is 0.
       c.structure->magnetic_indices = std::vector<std::uint64_t>{3};
     },
     "magnetic_indices contains index 3 which is out of range, only 1 atoms provided"},
    {"MagneticIndicesMustMatchSublattices",
     [](Config& c) {
       c.structure = unit_cube();
       // A list that is present but empty counts as a selection of zero atoms. It is not treated
       // as if no list had been given.
       c.structure->magnetic_indices = std::vector<std::uint64_t>{};
     },
     "number of magnetic_indices (0) does not match the number of sublattices (1)"},
    {"PositionsMustMatchSublattices",
     [](Config& c) {
       c.structure = unit_cube();
       c.structure->positions->push_back({0.5, 0.5, 0.5});
     },
     "number of provided positions (2) does not match the number of sublattices (1)"},
    {"StructureLoadFailureIsReturnedUnchanged",
     [](Config& c) {
       c.structure = unit_cube();
       // With the cell set and the positions absent, the structure cannot be loaded. The loader's
       // own text must come through without a prefix or rewording.
       c.structure->positions.reset();
     },
     "missing `positions`: required when `cell` is set"},
    {"LoadedAtomsMustMatchSublattices",
     [](Config& c) { c.structure = file_structure(summary_poscar()); },
     "number of atoms (3) does not match sublattices (1); use `magnetic_indices` to select a "
     "subset if there are non-magnetic atoms"},
    // A cell or position read from a file passes the checks an inline one gets: a file's
    // NaN scale or flat cell once gave a run without any bond.
    {"FileCellMustBeFinite",
     [](Config& c) { c.structure = file_structure(kDataDir + "/poscar/NaN_scale.vasp"); },
     "cell[0][0] (NaN) must be finite"},
    {"FileCellMustHaveVolume",
     [](Config& c) { c.structure = file_structure(kDataDir + "/poscar/flat_cell.vasp"); },
     "cell vectors must define a non-zero volume"},
    {"FilePositionsMustBeFinite",
     [](Config& c) { c.structure = file_structure(kDataDir + "/poscar/NaN_position.vasp"); },
     "positions[0][1] (NaN) must be finite"},
    {"FileWithMatchingMagneticIndicesPasses",
     [](Config& c) {
       // The mixed-case spelling shows that the format name is matched without regard to case.
       c.structure = file_structure(summary_poscar(), "Contcar");
       // Of the three atoms in the file, index 2 picks the last, which leaves one atom for the one
       // sublattice. The file's full count would fail here.
       c.structure->magnetic_indices = std::vector<std::uint64_t>{2};
     },
     "<passed>"},
    {"SomeObservableMustBeEnabled", [](Config& c) { c.output.energy = false; },
     "No output fields specified: Please enable at least one observable."},
    {"GroupSwitchCountsAsAnObservable",
     [](Config& c) {
       c.output.energy = false;
       c.output.group_susceptibility_abs = true;
       // The group is needed because a group switch without a group is an error of its own;
       // sublattice 0 is the valid index with one sublattice.
       c.output.group = {{0}};
     },
     "<passed>"},
    {"SavefileMustNotBeBlank", [](Config& c) { c.output.savefile = " \u00A0"; },
     "savefile must not be empty"},
    {"StatsIntervalMustBePositive", [](Config& c) { c.output.stats_interval = 0; },
     "stats_interval must be greater than zero"},
    {"GroupOutputNeedsAGroup", [](Config& c) { c.output.group_magnetization = true; },
     "group output requires at least one group"},
    {"GroupMustNotBeEmptyEvenWithoutGroupSwitches", [](Config& c) { c.output.group = {{0}, {}}; },
     "group[1] must not be empty"},
    {"GroupSublatticeMustBeInRange", [](Config& c) { c.output.group = {{0, 1}}; },
     "group[0] sublattice index (1) is out of range, must be less than sublattices count (1)"},
    {"CompressionLevelMustBeAtMostNine",
     [](Config& c) {
       c.snapshots = config::Snapshots{};
       // One above the highest accepted level; the companion case below takes 9 itself.
       c.snapshots->compression_level = 10;
     },
     "Snapshot compression_level must be between 0 and 9, got 10"},
    {"CompressionLevelNinePasses",
     [](Config& c) {
       c.snapshots = config::Snapshots{};
       c.snapshots->compression_level = 9;
     },
     "<passed>"},
    // Sizes, after every other check: a site count that wraps around, or snapshot arrays
    // beyond what a vector holds, once crashed the run.
    {"SiteCountMustFitIn64Bits",
     [](Config& c) { c.grid.dimensions = {std::uint64_t{1} << 32, std::uint64_t{1} << 32, 1}; },
     "the lattice is too large: 4294967296 x 4294967296 x 1 cells of 1 sublattices are more "
     "sites than a 64-bit count holds"},
    // The build checks the storage.
    {"LargestSiteCountPasses", [](Config& c) { c.grid.dimensions = {kMaxU64, 1, 1}; },
     "<passed>"},
    {"SnapshotsMustFitInTheAddressSpace",
     [](Config& c) {
       c.grid.dimensions = {std::uint64_t{1} << 30, 1, 1};
       // With one snapshot per step the count is up to 2^40 + 1 = 1099511627777. Times 2^30 sites
       // that is over 2^70 values, far beyond the limit of 2^63 - 1 bytes whatever the size of a
       // value.
       c.simulation.equilibration_steps = std::uint64_t{1} << 40;
       c.snapshots = config::Snapshots{};
       c.snapshots->equilibration_interval = 1;
     },
     "the snapshots are too large: up to 1099511627777 snapshots of 1073741824 sites need "
     "more than 9223372036854775807 bytes"},
    {"SnapshotByteCountMustNotWrap",
     [](Config& c) {
       // Chosen so that a plain 64-bit product would hide the excess: 11 snapshots of 2^62 sites
       // at 8 bytes a value come to 88 * 2^62, which wraps to 0 and would look small enough.
       c.grid.dimensions = {std::uint64_t{1} << 62, 1, 1};
       c.snapshots = config::Snapshots{};
       c.snapshots->measurement_interval = 1;
     },
     "the snapshots are too large: up to 11 snapshots of 4611686018427387904 sites need more "
     "than 9223372036854775807 bytes"},
    {"SnapshotsWithinTheLimitPass",
     [](Config& c) {
       // 10^9 sites and up to 1000001 snapshots give about 10^15 site records. The limit of
       // roughly 9.2 * 10^18 bytes leaves over 9000 bytes for each, so a large but possible
       // request is not refused.
       c.grid.dimensions = {1000, 1000, 1000};
       c.simulation.measurement_steps = 1000000;
       c.snapshots = config::Snapshots{};
       c.snapshots->measurement_interval = 1;
     },
     "<passed>"},
};

// The last argument generates the test names. GoogleTest needs them to be unique within an
// instantiation and free of spaces and punctuation, which is why the rows are named in one run of
// letters.
INSTANTIATE_TEST_SUITE_P(EachCheck, ValidateConfigCheck, ::testing::ValuesIn(kEachCheck),
                         testing::CaseName{});

// Several faults at once: the first check in order decides.
const Case kFirstFailingCheckWins[] = {
    {"GridBeforeSteps",
     [](Config& c) {
       // The steps below are wrong as well, and the grid's message must win.
       c.grid.sublattices = 0;
       c.simulation.measurement_steps = 0;
     },
     "sublattices must be greater than zero"},
    {"BoltzmannConstantBeforeTemperatures",
     [](Config& c) {
       c.simulation.boltzmann_constant = kNaN;
       c.simulation.temperatures.clear();
     },
     "boltzmann_constant (NaN) must be finite and greater than zero"},
    {"TemperaturesBeforeExchange",
     [](Config& c) {
       c.simulation.temperatures = {kInf};
       entry(c).strength = kInf;
     },
     "temperatures[0] (inf) must be finite and non-negative"},
    {"TemperatureValuesBeforeTemperingCount",
     [](Config& c) {
       c.simulation.temperatures = {-1.0};
       // A single temperature is also too few for tempering, so this case separates checking the
       // values from counting them.
       c.simulation.pt_interval = 1;
     },
     "temperatures[0] (-1) must be finite and non-negative"},
    {"FirstExchangeEntryWholeBeforeTheSecond",
     [](Config& c) {
       entry(c).from_sublattice = 5;
       Exchange e = search_entry();
       // Strength is checked early within an entry. Checking the strengths of the whole list first
       // would report this NaN, so the expected message shows that the first entry is finished,
       // down to its sublattice indices, before the second is begun.
       e.strength = kNaN;
       c.exchange.push_back(e);
     },
     "from_sublattice index (5) is out of range, must be less than sublattices count (1)"},
    {"ExchangeBeforeStructure",
     [](Config& c) {
       entry(c).offsets->clear();
       c.structure = file_structure("");
     },
     "offsets must contain at least one offset"},
    {"UnknownFormatBeforeMissingFile",
     [](Config& c) { c.structure = file_structure(std::nullopt, "cif"); },
     "unsupported structure format `cif`; only POSCAR/CONTCAR/VASP are supported"},
    {"BlankFileBeforeBlankFormat", [](Config& c) { c.structure = file_structure("", ""); },
     "structure file path must not be empty"},
    {"StructureBeforeOutput",
     [](Config& c) {
       c.structure = unit_cube();
       c.structure->tolerance = kNaN;
       // With energy off, no observable is left enabled, which would be an error by itself.
       c.output.energy = false;
     },
     "tolerance (NaN) must be finite and non-negative"},
    {"FirstGroupWholeBeforeTheSecond", [](Config& c) { c.output.group = {{5}, {}}; },
     "group[0] sublattice index (5) is out of range, must be less than sublattices count (1)"},
    {"OutputBeforeSnapshots",
     [](Config& c) {
       c.output.stats_interval = 0;
       c.snapshots = config::Snapshots{};
       // Also out of range, but snapshots are examined after the output settings.
       c.snapshots->compression_level = 99;
     },
     "stats_interval must be greater than zero"},
};

// A second instantiation of the same parameterized test. The prefix keeps its cases apart from
// those of the first table in the test names.
INSTANTIATE_TEST_SUITE_P(FirstFailingCheckWins, ValidateConfigCheck,
                         ::testing::ValuesIn(kFirstFailingCheckWins), testing::CaseName{});

// Bytes that only look like white space (an overlong C0 A0 for a blank) are not trimmed away:
// the path is not reported as empty but looked up as written.
const Case kOverlongBlankIsNotEmpty[] = {
    {"StructureFilePathIsLookedUpAsWritten",
     [](Config& c) { c.structure = file_structure("\xC0\xA0", "vasp"); },
     "failed to open POSCAR `\xC0\xA0`"},
    {"StructureFormatIsUnsupported",
     [](Config& c) { c.structure = file_structure("POSCAR", "\xC0\xA0"); },
     "unsupported structure format `\xC0\xA0`; only POSCAR/CONTCAR/VASP are supported"},
};

// The first row expects the attempt to open the file to fail, so it relies on no file with that
// two-byte name in the working directory.
INSTANTIATE_TEST_SUITE_P(OverlongBlankIsNotEmpty, ValidateConfigCheck,
                         ::testing::ValuesIn(kOverlongBlankIsNotEmpty), testing::CaseName{});

TEST(ValidateConfig, MagneticIndicesAloneLoadNothing) {
  // Without `file`, `cell` and `positions` a load would fail; with indices none is made.
  Config config = minimal_config();
  config.grid.sublattices = 2;
  // One magnitude for each of the two sublattices; otherwise the length check would fail before
  // the structure was reached.
  config.grid.spin_magnitudes = {1.0, 1.0};
  config.structure = StructureConf{};
  // Two indices for two sublattices, so the count agrees without knowing how many atoms there are.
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
  // Unsorted and with a repeated value, so that sorting or removing duplicates would be noticed.
  config.simulation.temperatures = {300.0, 1.5, 300.0};
  auto temperatures = validate_config(config);
  // A fatal assertion, because the next line dereferences the result, which holds no temperatures
  // after a failure.
  ASSERT_TRUE(temperatures);
  EXPECT_EQ(*temperatures, (std::vector<double>{300.0, 1.5, 300.0}));
}

// Gives the temperatures that a full validation makes from the ranges. GoogleTest's fatal
// assertions work only in functions returning void, so an error is recorded with ADD_FAILURE and
// an empty list is returned; callers that index the result check its size first.
std::vector<double> expanded(std::vector<TemperatureRange> ranges) {
  Config config = minimal_config();
  config.simulation.temperatures.clear();
  config.simulation.temperature_range = std::move(ranges);
  auto result = validate_config(config);
  if (!result) {
    ADD_FAILURE() << result.error().message();
    return {};
  }
  return *result;
}

TEST(ExpandTemperatureRange, RunningSumAccumulatesRounding) {
  // 0.2 + 0.1 gives 0.30000000000000004, slightly above the end of 0.3. It is kept because the end
  // is compared with a small margin, and it is not clamped to 0.3.
  EXPECT_EQ(expanded({{0.0, 0.3, 0.1}}),
            (std::vector<double>{0.0, 0.1, 0.2, 0.30000000000000004}));
  const std::vector<double> eleven = expanded({{0.0, 1.0, 0.1}});
  ASSERT_EQ(eleven.size(), 11u);
  // Adding 0.1 ten times gives 0.9999999999999999, while 10 * 0.1 gives exactly 1.0. This is the
  // value that tells repeated addition from start + i * step, so rewriting the loop as a
  // multiplication would break it.
  EXPECT_EQ(eleven.back(), 0.9999999999999999);
  EXPECT_EQ(eleven[3], 0.30000000000000004);
}

TEST(ExpandTemperatureRange, RecordsConcatenatedInOrder) {
  // The first record gives 10, 15, 20 and the second gives 15. The list is neither sorted nor
  // stripped of the repeated 15.
  EXPECT_EQ(expanded({{10, 20, 5}, {15, 15, 1}}), (std::vector<double>{10, 15, 20, 15}));
  // The 1e-8 margin keeps an end reached only up to rounding, and nothing beyond it.
  EXPECT_EQ(expanded({{0.0, 1.0 - 5e-9, 1.0}}), (std::vector<double>{0.0, 1.0}));
  // The end plus the margin is 1.99999999, so the next value, 2.0, falls outside and the list
  // stops at 1.0.
  EXPECT_EQ(expanded({{0.0, 2.0 - 2e-8, 1.0}}), (std::vector<double>{0.0, 1.0}));
  const std::vector<double> negative_zero = expanded({{-0.0, 1.0, 1.0}});
  ASSERT_EQ(negative_zero.size(), 2u);
  // Since -0.0 == 0.0, comparing values could not show a lost sign. The start must be stored as
  // given; adding it to a positive zero would turn it into +0.0.
  EXPECT_TRUE(std::signbit(negative_zero[0]));
}

TEST(ExpandTemperatureRange, SecondRecordCheckedAfterFirstExpanded) {
  Config config = minimal_config();
  config.simulation.temperatures.clear();
  config.simulation.temperature_range = {{0.0, 1.0, 0.5}, {3.0, 2.0, 1.0}};
  std::vector<double> temperatures;
  // Called directly because validate_config returns either the temperatures or an error, and this
  // test needs both the error and what had been appended by then.
  Expected<void> result =
      expand_temperature_range(config.simulation.temperature_range, temperatures);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "temperature_range start (3) must be less than or equal to end (2)");
  // The values of the first record stay in the output after the failure. The function does not
  // roll back, so a caller must look at the result before using the list.
  EXPECT_EQ(temperatures, (std::vector<double>{0.0, 0.5, 1.0}));
}

// A step below the precision of the running value would otherwise append forever.
TEST(ExpandTemperatureRange, StepThatCannotAdvanceIsRefused) {
  Config config = minimal_config();
  config.simulation.temperatures.clear();
  // Doubles near 1e17 are 16 apart, so 1e17 + 1 rounds back to 1e17. Start and end are equal and
  // one value would do, yet the record is still refused because the step cannot move past the end.
  config.simulation.temperature_range = {{1e17, 1e17, 1.0}};
  auto result = validate_config(config);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "temperature_range step (1) is too small to advance the temperature from "
            "100000000000000000");
}

// A record with more values than a list holds once grew the list until memory ran out.
TEST(ExpandTemperatureRange, MoreTemperaturesThanAListHoldsAreRefused) {
  struct RangeCase {
    TemperatureRange range;
    const char* message;
  };
  // The first range asks for about 1e30 / 1e10 = 1e20 values and the second for about 1e25, while
  // a vector of 8-byte doubles holds at most about 1.15e18. Both steps do advance from their
  // start, so the refusal has to come from the count and not from the step's precision.
  const RangeCase cases[] = {
      {{0.0, 1e30, 1e10},
       "temperature_range from 0 to 1000000000000000000000000000000 in steps of 10000000000 "
       "gives more temperatures than a list can hold"},
      {{5.0, 1e25, 1.0},
       "temperature_range from 5 to 10000000000000000000000000 in steps of 1 gives more "
       "temperatures than a list can hold"},
  };
  for (const RangeCase& c : cases) {
    // A valid record goes first, so the output is not empty when the oversized one is met.
    const std::vector<TemperatureRange> ranges = {{0.0, 1.0, 0.5}, c.range};
    std::vector<double> temperatures;
    const Expected<void> result = expand_temperature_range(ranges, temperatures);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    // Just the first record's values are present, which shows that the oversized record is refused
    // before it appends anything.
    EXPECT_EQ(temperatures, (std::vector<double>{0.0, 0.5, 1.0}));
  }
}

}  // namespace
}  // namespace tolvex::runner
