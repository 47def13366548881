// Reading whole configuration texts: the reading order, the missing-field positions, the
// sections by position, the number boundaries and the rendered errors, each row a small
// change to one minimal complete configuration.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/config_reader.hpp"
#include "testing/case_name.hpp"

namespace tolvex::config {
namespace {

// The minimal complete text, lines 1-20, in its four blocks: grid (lines 1-6), simulation
// (7-15), output (16-17) and exchange (18-20). Most rows replace one line by another so that
// the line numbers stay put; some remove a whole block.
const std::string kGridBlock =
    "[grid]\n"
    "dimensions = [4, 4, 4]\n"
    "sublattices = 1\n"
    "spin_magnitudes = [1.0]\n"
    "periodic_boundary = [true, true, true]\n"
    "\n";
const std::string kSimulationBlock =
    "[simulation]\n"
    "initial_state = \"random\"\n"
    "model = \"ising\"\n"
    "equilibration_steps = 100\n"
    "measurement_steps = 200\n"
    "temperatures = [1.0, 2.0]\n"
    "num_threads = 2\n"
    "algorithm = \"metropolis\"\n"
    "\n";
const std::string kOutputBlock =
    "[output]\n"
    "\n";
const std::string kExchangeBlock =
    "[[exchange]]\n"
    "neighbor_order = 1\n"
    "strength = 1.0\n";
// The blocks are defined above this line in the same file, so they are initialised before they are
// joined here. The case tables further down also use this constant, for example to remove the
// whole text.
const std::string kMinimal = kGridBlock + kSimulationBlock + kOutputBlock + kExchangeBlock;

using Edits = std::vector<std::pair<std::string, std::string>>;

// The minimal text with each edit replacing the first occurrence of its text, then `prefix`
// before it (root keys must come before the first header) and `suffix` after it.
std::string make_text(const std::string& prefix, const Edits& edits, const std::string& suffix) {
  // Work on a copy, so that one row's edits do not reach the next row.
  std::string text = kMinimal;
  for (const auto& [from, to] : edits) {
    // Edits run in order and each searches the text as the earlier ones left it, so an edit can
    // match what a previous one put in. Only the first match counts, so the target must be long
    // enough to be unique up to the place that is meant.
    const std::size_t at = text.find(from);
    if (at == std::string::npos) {
      // A mistyped target fails the test instead of quietly leaving the minimal text unchanged.
      // ADD_FAILURE is used because the fatal ASSERT macros return without a value and cannot
      // stand in a function that returns a string.
      ADD_FAILURE() << "edit target not in the text: " << from;
      continue;
    }
    // Replacing a line by a bare line feed keeps the later line numbers; replacing it by an empty
    // string moves them up by one.
    text.replace(at, from.size(), to);
  }
  return prefix + text + suffix;
}

// "L:C carets message" from a rendered block; the parts a row can get wrong.
std::string summarize(const std::string& rendered) {
  // The block is read in its fixed order: heading, bar, source line, caret line, message. The bar
  // and source line are read just to get past them; the rendering tests at the end of the file
  // compare those in full.
  std::istringstream lines(rendered);
  std::string heading, bar, source, marks, message, rest;
  std::getline(lines, heading);
  std::getline(lines, bar);
  std::getline(lines, source);
  std::getline(lines, marks);
  std::getline(lines, message);
  // Text after the message line is not expected. If there is some, it is appended after a bar
  // below, so the row fails and shows it.
  std::getline(lines, rest);
  const std::string prefix = "TOML parse error at line ";
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. A different heading is returned as text and shows up in the failed comparison.
  if (heading.rfind(prefix, 0) != 0) return "bad heading: " + heading;
  std::string position = heading.substr(prefix.size());
  // The nine characters of `, column ` become a colon, so `13, column 15` turns into `13:15`. The
  // heading must contain that text, since replace throws when the search finds nothing.
  position.replace(position.find(", column "), 9, ":");
  // The caret line ends with its carets, so the count is the distance from the first caret to the
  // end of the line.
  const std::size_t carets = marks.size() - marks.find('^');
  return position + " " + std::to_string(carets) + " " + message + (rest.empty() ? "" : " | " + rest);
}

// One failing text, built from the minimal one by make_text, with the summary of the error that
// must be reported first.
struct ErrorCase {
  const char* name;
  std::string prefix;
  // Pairs of the text to find and its replacement, applied in the order given.
  Edits edits;
  std::string suffix;
  std::string expected;  // "line:column carets message"
};

// Lets GoogleTest name the row in its output instead of dumping the bytes of its strings and
// vectors.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ReadErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// Takes a row through building, reading and rendering. One result holds one error, so a text with
// two faults also checks which of them is met first.
TEST_P(ReadErrorTest, ReportsFirstError) {
  const ErrorCase& c = GetParam();
  const std::string text = make_text(c.prefix, c.edits, c.suffix);
  const auto config = read_config(text);
  // This must be fatal, because the next line takes the error, which a successful result does not
  // have. The text is printed to show what was accepted.
  ASSERT_FALSE(config) << text;
  // The summary is compared, and the full block is printed on a mismatch because the summary
  // leaves out the source line.
  EXPECT_EQ(summarize(config.error().text()), c.expected) << config.error().text();
}

// Keys are read in sorted order, not text order. In UnknownRootKeySortsFirst `aaa` comes before
// `grid`, so its overflowing float at 1:8 wins over the short `dimensions`. Missing fields are
// settled after a section's keys and in field order, at the header: `[grid]` gives 1:1 with six
// carets. Unknown keys are skipped, yet a number in them that cannot be converted still fails. A
// positional section is an array whose elements fill the fields in order, and a date given for a
// section acts like a table without its fields.
const ErrorCase kErrorCases[] = {
    // Counts, offsets and indices at their boundaries.
    {"NumThreadsNegative", "", {{"num_threads = 2", "num_threads = -1"}}, "",
     "13:15 2 invalid value: integer `-1`, expected usize"},
    {"NumThreadsFloat", "", {{"num_threads = 2", "num_threads = 2.0"}}, "",
     "13:15 3 invalid type: floating point `2.0`, expected usize"},
    {"NumThreadsTwoToThe64", "", {{"num_threads = 2", "num_threads = 18446744073709551616"}}, "",
     "13:15 20 invalid type: integer `18446744073709551616` as u128, expected usize"},
    {"NumThreadsPastU128", "", {{"num_threads = 2", "num_threads = 340282366920938463463374607431768211456"}}, "",
     "13:15 39 integer number overflowed"},
    {"NumThreadsString", "", {{"num_threads = 2", "num_threads = \"2\""}}, "",
     "13:15 3 invalid type: string \"2\", expected usize"},
    {"EquilibrationOnLineTen", "", {{"equilibration_steps = 100", "equilibration_steps = -5"}}, "",
     "10:23 2 invalid value: integer `-5`, expected usize"},
    {"OffsetTwoToThe63", "", {{"neighbor_order = 1", "offsets = [[9223372036854775808, 0, 0]]"}}, "",
     "19:13 19 invalid value: integer `9223372036854775808`, expected isize"},
    {"MagneticIndexNegative", "", {}, "\n[structure]\nmagnetic_indices = [-1]\n",
     "23:21 2 invalid value: integer `-1`, expected u64"},
    {"DimensionsTwo", "", {{"dimensions = [4, 4, 4]", "dimensions = [4, 4]"}}, "",
     "2:14 6 invalid length 2, expected an array of length 3"},
    {"DimensionsElementFaultBeforeLength", "", {{"dimensions = [4, 4, 4]", "dimensions = [4, -4]"}}, "",
     "2:18 2 invalid value: integer `-4`, expected usize"},
    {"ProgressBarYes", "", {{"[output]\n", "[output]\nprogress_bar = \"yes\""}}, "",
     "17:16 5 invalid type: string \"yes\", expected a boolean"},
    // Reading order: of two faults the key that sorts first is reported.
    {"AlgorithmSortsBeforeModel", "",
     {{"model = \"ising\"", "model = \"Ising\""}, {"algorithm = \"metropolis\"", "algorithm = \"glauber\""}}, "",
     "14:13 9 unknown variant `glauber`, expected `metropolis` or `wolff`"},
    {"ModelCapital", "", {{"model = \"ising\"", "model = \"Ising\""}}, "",
     "9:9 7 unknown variant `Ising`, expected one of `ising`, `xy`, `heisenberg`"},
    {"MissingDimensionsBeforeOutputFault", "",
     {{"dimensions = [4, 4, 4]", "dims = [4, 4, 4]"}, {"[output]\n", "[output]\nenergy = 1"}}, "",
     "1:1 6 missing field `dimensions`"},
    {"AnisotropyBeforeExchange", "", {{"strength = 1.0", "strength = true"}},
     "\n[anisotropy]\naxis = [[0, 0]]\nstrength = [0.1]\n",
     "23:9 6 invalid length 2, expected an array of length 3"},
    {"UnknownRootKeySortsFirst", "aaa = [1e400]\n", {{"dimensions = [4, 4, 4]", "dimensions = [4, 4]"}}, "",
     "1:8 5 floating-point number overflowed"},
    {"UnknownKeyOverflowingFloat", "", {{"[output]\n", "[output]\nfactor = 1e400"}}, "",
     "17:10 5 floating-point number overflowed"},
    {"UnknownKeyOverflowingInteger", "", {{"[output]\n", "[output]\nx = [{ y = 0x1_0000_0000_0000_0000_0000_0000_0000_0000 }]"}}, "",
     "17:12 43 integer number overflowed"},
    // Missing fields: sections at their headers, the root at 1:1, in field order.
    {"GridHeaderMissingSublattices", "", {{"sublattices = 1\n", "\n"}}, "", "1:1 6 missing field `sublattices`"},
    {"SimulationMissingNumThreads", "", {{"num_threads = 2\n", "\n"}}, "", "7:1 12 missing field `num_threads`"},
    {"ExchangeMissingStrength", "", {{"strength = 1.0\n", "\n"}}, "", "18:1 12 missing field `strength`"},
    {"EmptyText", "", {{kMinimal, ""}}, "", "1:1 1 missing field `grid`"},
    {"RootMissingGrid", "", {{kGridBlock, ""}}, "", "1:1 1 missing field `grid`"},
    {"RootMissingSimulation", "", {{kSimulationBlock, ""}}, "", "1:1 1 missing field `simulation`"},
    {"RootMissingOutput", "", {{kOutputBlock, ""}}, "", "1:1 1 missing field `output`"},
    {"RootMissingExchange", "", {{kExchangeBlock, ""}}, "", "1:1 1 missing field `exchange`"},
    {"RootMissingOutputBeforeSimulationFault", "", {{kOutputBlock, ""}, {"num_threads = 2\n", "\n"}}, "",
     "7:1 12 missing field `num_threads`"},
    // The root's missing fields are settled only after its last key (`structure`) is read.
    {"RootMissingGridAfterStructureFault", "", {{kGridBlock, ""}}, "\n[structure]\ntolerance = \"x\"\n",
     "17:13 3 invalid type: string \"x\", expected f64"},
    {"ByteOrderMark", "\xEF\xBB\xBF", {{kGridBlock, ""}}, "", "1:1 1 missing field `grid`"},
    {"TemperatureRangeInlineMissingStep", "",
     {{"temperatures = [1.0, 2.0]", "temperature_range = [{ start = 1, end = 2 }]"}}, "",
     "12:22 22 missing field `step`"},
    {"TemperatureRangeHeaderMissingStep", "", {}, "\n[[simulation.temperature_range]]\nstart = 1\nend = 2\n",
     "22:1 32 missing field `step`"},
    // Sections of the wrong kind, by position, and as dates.
    {"ExchangeSingleTable", "", {{"[[exchange]]", "[exchange]"}}, "", "18:1 10 invalid type: map, expected a sequence"},
    {"ExchangeInteger", "exchange = 1\n", {{kExchangeBlock, ""}}, "",
     "1:12 1 invalid type: integer `1`, expected a sequence"},
    {"ExchangePositionalShort", "exchange = [[0, 0, [[1, 0, 0]], 1]]\n", {{kExchangeBlock, ""}}, "",
     "1:13 22 invalid length 5, expected struct Exchange with 6 elements"},
    {"GridInteger", "grid = 5\n", {{kGridBlock, ""}}, "", "1:8 1 invalid type: integer `5`, expected struct Grid"},
    {"GridDate", "grid = 1979-05-27\n", {{kGridBlock, ""}}, "", "1:8 10 missing field `dimensions`"},
    {"SimulationPositionalFour", "simulation = [\"random\", \"ising\", 10, 20]\n", {{kSimulationBlock, ""}}, "",
     "1:14 27 invalid length 6, expected struct Simulation with 10 elements"},
    {"SimulationDate", "simulation = 07:32:00\n", {{kSimulationBlock, ""}}, "",
     "1:14 8 missing field `initial_state`"},
    // Choice tables.
    {"AlgorithmEntryInteger", "", {{"algorithm = \"metropolis\"", "algorithm = { wolff = 1 }"}}, "",
     "14:23 1 expected table, found integer"},
    {"AlgorithmEntryUnknownKey", "", {{"algorithm = \"metropolis\"", "algorithm = { glauber = {} }"}}, "",
     "14:15 7 unknown variant `glauber`, expected `metropolis` or `wolff`"},
    {"AlgorithmEntryNonEmptyTable", "", {{"algorithm = \"metropolis\"", "algorithm = { wolff = { a = 1 } }"}}, "",
     "14:23 9 expected empty table"},
    {"AlgorithmEntryNonEmptyArray", "", {{"algorithm = \"metropolis\"", "algorithm = { wolff = [1] }"}}, "",
     "14:23 3 expected empty array"},
    {"AlgorithmEmptyTable", "", {{"algorithm = \"metropolis\"", "algorithm = {}"}}, "",
     "14:13 2 wanted exactly 1 element, found 0 elements"},
    {"AlgorithmTwoEntries", "", {{"algorithm = \"metropolis\"", "algorithm = { wolff = {}, metropolis = {} }"}}, "",
     "14:13 31 wanted exactly 1 element, more than 1 element"},
    {"AlgorithmInteger", "", {{"algorithm = \"metropolis\"", "algorithm = 3"}}, "", "14:13 1 wanted string or table"},
};

// The name generator gets the row as its parameter. GoogleTest needs the resulting names to be
// unique within the suite, so a new row needs its own name.
INSTANTIATE_TEST_SUITE_P(Texts, ReadErrorTest, ::testing::ValuesIn(kErrorCases),
                         testing::CaseName{});

// One text that must read without error, with the checks to run on the resulting Config.
struct ValueCase {
  const char* name;
  std::string prefix;
  Edits edits;
  std::string suffix;
  // Runs inside the test body, so a failed EXPECT counts against the row. An ASSERT in it returns
  // from the function alone, which is enough to guard the lines after it there.
  std::function<void(const Config&)> check;
};

// Prints the row's name, since the function member has no readable form.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class ReadValueTest : public ::testing::TestWithParam<ValueCase> {};

// Mirrors the error test: the same text building, but reading must succeed and the row's own
// function judges the values.
TEST_P(ReadValueTest, Reads) {
  const ValueCase& c = GetParam();
  const std::string text = make_text(c.prefix, c.edits, c.suffix);
  const auto config = read_config(text);
  // Stops here on an error, because the next line dereferences the result. The rendered block in
  // the message shows where reading failed.
  ASSERT_TRUE(config) << config.error().text();
  c.check(*config);
}

// The rows cover defaults, number boundaries and the other accepted shapes of a section or choice.
// Arrays of fixed length ignore what comes after their last element: DimensionsFourReadsThree has
// a string in fourth place and still reads 1, 2, 3. Unknown keys may hold an integer above 64
// bits, such as 18446744073709551616, as long as it can be converted. In BoltzmannInteger a real
// field accepts an integer.
const ValueCase kValueCases[] = {
    {"Minimal", "", {}, "",
     [](const Config& c) {
       // The extra parentheses keep the commas of the template arguments and braces from splitting
       // the macro's arguments.
       EXPECT_EQ(c.grid.dimensions, (std::array<std::uint64_t, 3>{4, 4, 4}));
       EXPECT_EQ(c.grid.sublattices, 1u);
       EXPECT_EQ(c.grid.spin_magnitudes, std::vector<double>{1.0});
       EXPECT_EQ(c.grid.periodic_boundary, (std::array<bool, 3>{true, true, true}));
       EXPECT_EQ(c.simulation.initial_state, InitialState::Random);
       EXPECT_EQ(c.simulation.model, Model::Ising);
       EXPECT_EQ(c.simulation.equilibration_steps, 100u);
       EXPECT_EQ(c.simulation.measurement_steps, 200u);
       EXPECT_EQ(c.simulation.temperatures, (std::vector<double>{1.0, 2.0}));
       // The key is absent from the text, and an absent list reads as an empty one, not as an
       // error.
       EXPECT_TRUE(c.simulation.temperature_range.empty());
       EXPECT_EQ(c.simulation.num_threads, 2u);
       // Absent as well; the default is 0.
       EXPECT_EQ(c.simulation.pt_interval, 0u);
       EXPECT_EQ(c.simulation.algorithm, Algorithm::Metropolis);
       // The default when the key is absent. Exact comparison works because the value is taken
       // over without arithmetic.
       EXPECT_EQ(c.simulation.boltzmann_constant, 8.617333262145e-05);
       // Sections that are left out stay empty optionals. That differs from a section with a
       // header and no keys, which EmptySnapshotsAndStructure checks.
       EXPECT_FALSE(c.structure);
       EXPECT_FALSE(c.snapshots);
       EXPECT_FALSE(c.anisotropy);
       const Output& o = c.output;
       EXPECT_EQ(o.savefile, "result.txt");
       // The quantity switches are off by default, so a bare `[output]` asks for none of them. A
       // new switch in Output has to be added to this list to be checked.
       for (bool b : {o.energy, o.heat_capacity, o.magnetization, o.susceptibility, o.magnetization_abs,
                      o.susceptibility_abs, o.group_magnetization, o.group_susceptibility,
                      o.group_magnetization_abs, o.group_susceptibility_abs})
         EXPECT_FALSE(b);
       EXPECT_TRUE(o.group.empty());
       // This interval defaults to 1, while the other intervals checked in this row default to 0.
       EXPECT_EQ(o.stats_interval, 1u);
       // The one switch of the section that is on when left out.
       EXPECT_TRUE(o.progress_bar);
       EXPECT_EQ(o.progress_log_interval, 0u);
       // Fatal, because the lines below index the first element.
       ASSERT_EQ(c.exchange.size(), 1u);
       EXPECT_EQ(c.exchange[0].neighbor_order, 1u);
       // An optional left out stays empty, so code that uses it can tell it from sublattice 0.
       EXPECT_FALSE(c.exchange[0].from_sublattice);
       EXPECT_FALSE(c.exchange[0].offsets);
       EXPECT_FALSE(c.exchange[0].distance_range);
       EXPECT_EQ(c.exchange[0].strength, 1.0);
     }},
    {"BoltzmannInteger", "", {{"num_threads = 2", "num_threads = 2\nboltzmann_constant = 1"}}, "",
     [](const Config& c) { EXPECT_EQ(c.simulation.boltzmann_constant, 1.0); }},
    {"NumThreadsU64Max", "", {{"num_threads = 2", "num_threads = 18446744073709551615"}}, "",
     [](const Config& c) { EXPECT_EQ(c.simulation.num_threads, 18446744073709551615u); }},
    {"EmptySnapshotsAndStructure", "", {}, "[snapshots]\n[structure]\n",
     [](const Config& c) {
       // The header alone makes the section present; its fields then take their defaults.
       ASSERT_TRUE(c.snapshots);
       EXPECT_EQ(c.snapshots->equilibration_interval, 0u);
       EXPECT_EQ(c.snapshots->measurement_interval, 0u);
       EXPECT_EQ(c.snapshots->compression_level, 0u);
       EXPECT_EQ(c.snapshots->save_directory, "snapshots");
       ASSERT_TRUE(c.structure);
       // Each field is optional, and one that holds a value would make the whole expression true.
       EXPECT_FALSE(c.structure->file || c.structure->format || c.structure->cell || c.structure->positions ||
                    c.structure->tolerance || c.structure->magnetic_indices);
     }},
    {"EmptyInlineExchange", "exchange = []\n", {{kExchangeBlock, ""}}, "",
     [](const Config& c) { EXPECT_TRUE(c.exchange.empty()); }},
    {"EmptyTemperatures", "", {{"temperatures = [1.0, 2.0]", "temperatures = []"}}, "",
     [](const Config& c) { EXPECT_TRUE(c.simulation.temperatures.empty()); }},
    {"TemperaturesKeepTextOrder", "", {{"temperatures = [1.0, 2.0]", "temperatures = [3, 1.5, 1.5, 0]"}}, "",
     [](const Config& c) { EXPECT_EQ(c.simulation.temperatures, (std::vector<double>{3.0, 1.5, 1.5, 0.0})); }},
    {"DimensionsFourReadsThree", "", {{"dimensions = [4, 4, 4]", "dimensions = [1, 2, 3, \"x\"]"}}, "",
     [](const Config& c) { EXPECT_EQ(c.grid.dimensions, (std::array<std::uint64_t, 3>{1, 2, 3})); }},
    {"OutputPositionalOne", "output = [\"out.tsv\"]\n", {{kOutputBlock, ""}}, "",
     [](const Config& c) {
       // The array's first element fills the first field, `savefile`.
       EXPECT_EQ(c.output.savefile, "out.tsv");
       // The fields after the last given element take the same defaults as absent keys, so a
       // one-element array is complete for this section.
       EXPECT_EQ(c.output.stats_interval, 1u);
       EXPECT_TRUE(c.output.progress_bar);
       EXPECT_FALSE(c.output.energy);
     }},
    {"OutputDate", "output = 1979-05-27T07:32:00\n", {{kOutputBlock, ""}}, "",
     [](const Config& c) { EXPECT_EQ(c.output.savefile, "result.txt"); }},
    {"AlgorithmEntryEmptyTable", "", {{"algorithm = \"metropolis\"", "algorithm = { wolff = {} }"}}, "",
     [](const Config& c) { EXPECT_EQ(c.simulation.algorithm, Algorithm::Wolff); }},
    {"ModelEntryEmptyArray", "", {{"model = \"ising\"", "model = { heisenberg = [] }"}}, "",
     [](const Config& c) { EXPECT_EQ(c.simulation.model, Model::Heisenberg); }},
    {"UnknownKeysIgnored", "comment = 1\n", {{"[output]\n", "[output]\nfactor = 1\nhuge = 18446744073709551616"}}, "",
     [](const Config& c) { EXPECT_EQ(c.output.savefile, "result.txt"); }},
    {"TemperatureRangePositional", "", {{"temperatures = [1.0, 2.0]", "temperature_range = [[1, 2, 0.5], [5, 6, 1, 9]]"}}, "",
     [](const Config& c) {
       // Both elements are arrays instead of tables. The second has four numbers for three fields,
       // and the 9 is ignored.
       ASSERT_EQ(c.simulation.temperature_range.size(), 2u);
       // The third position is the step, after start and end.
       EXPECT_EQ(c.simulation.temperature_range[0].step, 0.5);
       EXPECT_EQ(c.simulation.temperature_range[1].start, 5.0);
     }},
    {"ExchangeInlineElements",
     "exchange = [{ strength = -1, offsets = [[1, 0, -9223372036854775808]] }, [0, 1, [], 2, [0.5, 1.5], -0.5]]\n",
     {{kExchangeBlock, ""}}, "",
     [](const Config& c) {
       // The list mixes a table, read by key, with an array, read by position.
       ASSERT_EQ(c.exchange.size(), 2u);
       EXPECT_EQ(c.exchange[0].strength, -1.0);
       ASSERT_TRUE(c.exchange[0].offsets);
       // The lowest signed 64-bit value is still a valid offset; 9223372036854775808 on the other
       // side fails in the error table.
       EXPECT_EQ(c.exchange[0].offsets->at(0), (std::array<std::int64_t, 3>{1, 0, INT64_MIN}));
       // Positions follow the order from_sublattice, to_sublattice, offsets, neighbor_order,
       // distance_range, strength, so the strength can be given by position only after the five
       // optional fields.
       EXPECT_EQ(c.exchange[1].from_sublattice, 0u);
       EXPECT_EQ(c.exchange[1].to_sublattice, 1u);
       // An empty list was given, so the optional holds an empty vector. An empty optional would
       // compare unequal here.
       EXPECT_EQ(c.exchange[1].offsets, (std::vector<std::array<std::int64_t, 3>>{}));
       EXPECT_EQ(c.exchange[1].neighbor_order, 2u);
       EXPECT_EQ(c.exchange[1].distance_range, (std::array<double, 2>{0.5, 1.5}));
       EXPECT_EQ(c.exchange[1].strength, -0.5);
     }},
    {"FullSections", "", {},
     "[structure]\nfile = \"POSCAR\"\nformat = \"vasp\"\ntolerance = 1e-3\nmagnetic_indices = [0, 2]\n"
     "[snapshots]\nmeasurement_interval = 10\nsave_directory = \"snaps\"\n"
     "[anisotropy]\naxis = [[0, 0, 2], [1, 0, 0]]\nstrength = [0.5]\n",
     [](const Config& c) {
       // Checked together first, since the lines below dereference all three.
       ASSERT_TRUE(c.structure && c.snapshots && c.anisotropy);
       // Comparing an optional with a plain value also fails when the optional is empty, so
       // presence needs no check of its own.
       EXPECT_EQ(c.structure->file, "POSCAR");
       EXPECT_EQ(c.structure->format, "vasp");
       EXPECT_EQ(c.structure->tolerance, 1e-3);
       EXPECT_EQ(c.structure->magnetic_indices, (std::vector<std::uint64_t>{0, 2}));
       EXPECT_EQ(c.snapshots->measurement_interval, 10u);
       EXPECT_EQ(c.snapshots->save_directory, "snaps");
       EXPECT_EQ(c.anisotropy->axis.size(), 2u);
       // The axis keeps the length written in the text; reading does not scale it to 1.
       EXPECT_EQ(c.anisotropy->axis[0][2], 2.0);
       // One strength beside two axes is accepted, so the reader does not compare the lengths of
       // the two lists.
       EXPECT_EQ(c.anisotropy->strength, std::vector<double>{0.5});
     }},
};

// The prefix `Texts` can be used again because it is joined with the suite name, which differs
// from that of the error rows.
INSTANTIATE_TEST_SUITE_P(Texts, ReadValueTest, ::testing::ValuesIn(kValueCases),
                         testing::CaseName{});

// Whole rendered blocks, where the bar width and the caret line matter.
TEST(ReadConfigRenderingTest, EmptyText) {
  // An empty text is valid TOML, so the error comes from the missing sections and not from the
  // parser.
  const auto config = read_config("");
  ASSERT_FALSE(config);
  // The source line is empty, but its number, bar and trailing space are still drawn, with one
  // caret at column 1.
  EXPECT_EQ(config.error().text(), "TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\nmissing field `grid`\n");
}

TEST(ReadConfigRenderingTest, MissingGridShowsTheFirstLine) {
  const auto config = read_config(make_text("", {{kGridBlock, ""}}, ""));
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().text(),
            "TOML parse error at line 1, column 1\n  |\n1 | [simulation]\n  | ^\nmissing field `grid`\n");
}

TEST(ReadConfigRenderingTest, LineTenWidensTheBars) {
  const auto config = read_config(make_text("", {{"equilibration_steps = 100", "equilibration_steps = -5"}}, ""));
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().text(),
            "TOML parse error at line 10, column 23\n"
            "   |\n"
            "10 | equilibration_steps = -5\n"
            "   |                       ^^\n"
            "invalid value: integer `-5`, expected usize\n");
}

TEST(ReadConfigRenderingTest, HeaderCaretsStopBeforeComment) {
  // The comment stays in the displayed source line but is not part of the header's span, which
  // covers the six characters of `[grid]`.
  const auto config = read_config(make_text("", {{"[grid]", "[grid] # the supercell"}, {"sublattices = 1\n", ""}}, ""));
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().text(),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | [grid] # the supercell\n"
            "  | ^^^^^^\n"
            "missing field `sublattices`\n");
}

TEST(ReadConfigRenderingTest, SyntaxErrorAtEndWithoutLineFeed) {
  const std::string text = kMinimal + "x =";
  const auto config = read_config(text);
  ASSERT_FALSE(config);
  // The error sits one column past the last character of the last line.
  const std::string rendered = config.error().text();
  // Only the heading is compared, which leaves the wording of the parser's message free to change.
  EXPECT_EQ(rendered.substr(0, rendered.find('\n')), "TOML parse error at line 21, column 4");
  // The line feeds at both ends make sure that whole lines match: the source line as written and a
  // single caret after its last character.
  EXPECT_NE(rendered.find("\n21 | x =\n   |    ^\n"), std::string::npos) << rendered;
}

TEST(ReadConfigRenderingTest, DuplicateKeyFromTheParser) {
  // The second `sublattices` line goes right after the first, inside the same section.
  const auto config = read_config(make_text("", {{"sublattices = 1\n", "sublattices = 1\nsublattices = 2\n"}}, ""));
  ASSERT_FALSE(config);
  // Just the start of the message is fixed here, not what the parser adds after it.
  EXPECT_EQ(config.error().message.rfind("duplicate key", 0), 0u) << config.error().message;
  // The span is that of the second key: 7 bytes for the header line, 23 for `dimensions` and 16
  // for the first `sublattices` give 46, and the key's 11 characters end at 57.
  EXPECT_EQ(config.error().span, (toml::Span{46, 57}));
}

TEST(DeserializeConfigTest, ErrorsCarryTheSource) {
  // Valid TOML without the needed sections, so parsing succeeds and the later step has to fail.
  auto source = std::make_shared<const std::string>("x = 1\n");
  auto root = toml::parse(*source);
  ASSERT_TRUE(root);
  // Calls the second step directly, with a tree parsed here, so the source has to be handed over
  // separately for the error to show it.
  const auto config = deserialize_config(*root, source);
  ASSERT_FALSE(config);
  // Compares pointers: the error shares the caller's string and does not hold a copy.
  EXPECT_EQ(config.error().source, source);
  // The root table has the empty span at the start, which is where its missing fields are
  // reported.
  EXPECT_EQ(config.error().span, (toml::Span{0, 0}));
  EXPECT_EQ(config.error().text(), "TOML parse error at line 1, column 1\n  |\n1 | x = 1\n  | ^\nmissing field `grid`\n");
}

}  // namespace
}  // namespace tolvex::config
