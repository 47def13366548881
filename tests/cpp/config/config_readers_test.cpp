// The value, choice and section readers on hand-built trees: every value kind each reader
// meets, the 64- and 128-bit integer boundaries, the unexpected texts and the positions.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/config_choices.hpp"
#include "config/config_sections.hpp"
#include "config/config_value_readers.hpp"
#include "config_test_tree.hpp"
#include "support/number_text.hpp"
#include "testing/case_name.hpp"

namespace tolvex::config {
namespace {

using namespace tree;
using Reader = std::function<std::string(const toml::Value&)>;

// The read value as text, or the error message.
template <class T, class Show>
std::string outcome(const ReadResult<T>& result, Show show) {
  // Value and error end up in one string, so a single expected text per row covers both outcomes.
  // The span is dropped here; ReaderPositionTest and the section rows check positions.
  return result ? show(*result) : result.error().message;
}

// Also used for the counts inside section descriptions further down.
std::string show_u(std::uint64_t v) { return std::to_string(v); }
// Separate from the unsigned form, because passing a negative offset through an unsigned parameter
// would print a huge number.
std::string show_i(std::int64_t v) { return std::to_string(v); }
// The debug form keeps a real apart from an integer: the integer 1 read as a real shows as `1.0`.
std::string show_f(double v) { return format_debug(v); }

// These constants wrap readers with different result types behind one signature, so that one table
// can hold rows for all of them.
const Reader kCount = [](const toml::Value& v) { return outcome(read_count(v), show_u); };
// Takes the same range as a count but names `u64` instead of `usize` in its errors.
const Reader kIndex = [](const toml::Value& v) { return outcome(read_index(v), show_u); };
// Signed, so it needs its own printing function.
const Reader kOffset = [](const toml::Value& v) { return outcome(read_offset(v), show_i); };
// Accepts floats and 64-bit integers; the result is a double in either case.
const Reader kReal = [](const toml::Value& v) { return outcome(read_real(v), show_f); };
// The lambda builds a std::string because the result of outcome is a string and both of its
// branches need that type.
const Reader kSwitch = [](const toml::Value& v) {
  return outcome(read_switch(v), [](bool b) { return std::string(b ? "true" : "false"); });
};
// The angle brackets show where the text begins and ends and keep a read value from looking like
// an error message.
const Reader kText = [](const toml::Value& v) {
  return outcome(read_text(v), [](const std::string& s) { return "<" + s + ">"; });
};
// read_list applies the element reader it is given, so a fault in an element carries that reader's
// message.
const Reader kRealList = [](const toml::Value& v) {
  return outcome(read_list(v, read_real),
                 [](const std::vector<double>& l) { return format_debug_list(l.data(), l.size()); });
};
// Three counts in a fixed array, the shape of the grid's dimensions. The commas make the order of
// the elements visible.
const Reader kCount3 = [](const toml::Value& v) {
  return outcome(read_fixed_array<3>(v, read_count), [](const std::array<std::uint64_t, 3>& a) {
    return show_u(a[0]) + "," + show_u(a[1]) + "," + show_u(a[2]);
  });
};
// The same template with another length and element reader, to show that the expected length in
// the message follows the template argument.
const Reader kReal2 = [](const toml::Value& v) {
  return outcome(read_fixed_array<2>(v, read_real),
                 [](const std::array<double, 2>& a) { return format_debug_list(a.data(), 2); });
};
// The display name differs from the accepted spelling: `heisenberg` is read and `Heisenberg` is
// shown, so an echo of the input would not pass.
const Reader kModel = [](const toml::Value& v) {
  return outcome(read_model(v), [](Model m) { return std::string(display_name(m)); });
};
// Has two choices, so its message reads `a` or `b` instead of the `one of` list used for three or
// more.
const Reader kAlgorithm = [](const toml::Value& v) {
  return outcome(read_algorithm(v), [](Algorithm a) { return std::string(display_name(a)); });
};
// With four choices, this checks the longer list in the message.
const Reader kInitialState = [](const toml::Value& v) {
  return outcome(read_initial_state(v), [](InitialState s) { return std::string(display_name(s)); });
};

// One tree value, the reader to apply to it and the resulting text or message.
struct ReaderCase {
  const char* name;
  // Points at one of the constants above, which live as long as the program, so copying a row does
  // not copy the function.
  const Reader* reader;
  // Built by hand with the tree helpers, so a row can test a reader without the parser taking
  // part.
  toml::Value value;
  std::string expected;
};

// Prints the name, which says more than the bytes of a pointer and a tree.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class ReaderTest : public ::testing::TestWithParam<ReaderCase> {};

// One body serves all readers, since a row carries its own.
TEST_P(ReaderTest, ReadsOrFails) {
  const ReaderCase& c = GetParam();
  // The first star follows the pointer to the wrapper, which is then called with the value.
  EXPECT_EQ((*c.reader)(c.value), c.expected);
}

// Integer faults have three levels. One that fits 64 bits, signed or unsigned, but not the target
// is an invalid value, like -1 for a count. One beyond that but within 128 bits is an invalid
// type, shown `as u128` or `as i128`, like 18446744073709551616. Past 128 bits the number
// overflowed. In fixed arrays an element fault comes before the length check, and elements after
// the last needed one are not even converted, so an overflowing sixth element does no harm when
// three are needed.
const ReaderCase kReaderCases[] = {
    // Counts: the whole unsigned 64-bit range, nothing else.
    {"CountZero", &kCount, integer("0"), "0"},
    {"CountMax", &kCount, integer("18446744073709551615"), "18446744073709551615"},
    {"CountHex", &kCount, integer("0xff"), "255"},
    {"CountNegative", &kCount, integer("-1"), "invalid value: integer `-1`, expected usize"},
    {"CountTwoToThe64", &kCount, integer("18446744073709551616"),
     "invalid type: integer `18446744073709551616` as u128, expected usize"},
    {"CountBelowI64", &kCount, integer("-9223372036854775809"),
     "invalid type: integer `-9223372036854775809` as i128, expected usize"},
    {"CountU128Max", &kCount, integer("340282366920938463463374607431768211455"),
     "invalid type: integer `340282366920938463463374607431768211455` as u128, expected usize"},
    {"CountI128Min", &kCount, integer("-170141183460469231731687303715884105728"),
     "invalid type: integer `-170141183460469231731687303715884105728` as i128, expected usize"},
    {"CountPastU128", &kCount, integer("340282366920938463463374607431768211456"), "integer number overflowed"},
    {"CountFloat", &kCount, floating("2.0"), "invalid type: floating point `2.0`, expected usize"},
    {"CountOverflowingFloat", &kCount, floating("1e400"), "floating-point number overflowed"},
    {"CountBoolean", &kCount, boolean(true), "invalid type: boolean `true`, expected usize"},
    {"CountString", &kCount, string("4"), "invalid type: string \"4\", expected usize"},
    {"CountDatetime", &kCount, datetime("1979-05-27"), "invalid type: map, expected usize"},
    {"CountArray", &kCount, array({}), "invalid type: sequence, expected usize"},
    {"CountTable", &kCount, table({}), "invalid type: map, expected usize"},
    // Indices differ only in their word.
    {"IndexNegative", &kIndex, integer("-1"), "invalid value: integer `-1`, expected u64"},
    {"IndexFloat", &kIndex, floating("1.5"), "invalid type: floating point `1.5`, expected u64"},
    // Offsets: the signed 64-bit range.
    {"OffsetMin", &kOffset, integer("-9223372036854775808"), "-9223372036854775808"},
    {"OffsetMax", &kOffset, integer("9223372036854775807"), "9223372036854775807"},
    {"OffsetTwoToThe63", &kOffset, integer("9223372036854775808"),
     "invalid value: integer `9223372036854775808`, expected isize"},
    {"OffsetTwoToThe64", &kOffset, integer("18446744073709551616"),
     "invalid type: integer `18446744073709551616` as u128, expected isize"},
    {"OffsetString", &kOffset, string("a\"b"), "invalid type: string \"a\\\"b\", expected isize"},
    // Reals: floats, and integers of both 64-bit ranges rounded to the nearest double.
    {"RealFloat", &kReal, floating("6.626e-34"), "6.626e-34"},
    {"RealInteger", &kReal, integer("1"), "1.0"},
    {"RealU64Max", &kReal, integer("18446744073709551615"), "1.8446744073709552e19"},
    {"RealI64Min", &kReal, integer("-9223372036854775808"), "-9.223372036854776e18"},
    {"RealInf", &kReal, floating("-inf"), "-inf"},
    {"RealNan", &kReal, floating("nan"), "NaN"},
    {"RealTwoToThe64", &kReal, integer("18446744073709551616"),
     "invalid type: integer `18446744073709551616` as u128, expected f64"},
    {"RealOverflow", &kReal, floating("1e400"), "floating-point number overflowed"},
    {"RealBoolean", &kReal, boolean(false), "invalid type: boolean `false`, expected f64"},
    // Switches and texts, with the unexpected texts of floats and strings.
    {"SwitchString", &kSwitch, string("yes"), "invalid type: string \"yes\", expected a boolean"},
    {"SwitchInteger", &kSwitch, integer("1"), "invalid type: integer `1`, expected a boolean"},
    {"SwitchBigFloat", &kSwitch, floating("1e20"),
     "invalid type: floating point `100000000000000000000.0`, expected a boolean"},
    {"SwitchNegativeZero", &kSwitch, floating("-0.0"), "invalid type: floating point `-0.0`, expected a boolean"},
    {"SwitchNan", &kSwitch, floating("nan"), "invalid type: floating point `NaN`, expected a boolean"},
    {"SwitchMinusInf", &kSwitch, floating("-inf"), "invalid type: floating point `-inf`, expected a boolean"},
    {"SwitchSmallFloat", &kSwitch, floating("1e-7"),
     "invalid type: floating point `0.0000001`, expected a boolean"},
    // The shortest digits padded with zeros, not the exact value 99999999999999991611392.
    {"SwitchFloatShortestDigits", &kSwitch, floating("1e23"),
     "invalid type: floating point `100000000000000000000000.0`, expected a boolean"},
    {"TextValue", &kText, string("out.txt"), "<out.txt>"},
    {"TextInteger", &kText, integer("1"), "invalid type: integer `1`, expected a string"},
    {"SwitchStringEscapes", &kSwitch, string(std::string("a\\b\t\n\r\0\x01\x7f\xc2\x85z", 12)),
     "invalid type: string \"a\\\\b\\t\\n\\r\\0\\u{1}\\u{7f}\\u{85}z\", expected a boolean"},
    {"SwitchStringUnicode", &kSwitch, string("\xc3\xa9'"), "invalid type: string \"\xc3\xa9'\", expected a boolean"},
    // Lists and fixed arrays.
    {"ListEmpty", &kRealList, array({}), "[]"},
    {"ListMixed", &kRealList, array({integer("1"), floating("2.5")}), "[1.0, 2.5]"},
    {"ListFirstFaultWins", &kRealList, array({string("a"), boolean(true)}),
     "invalid type: string \"a\", expected f64"},
    {"ListTable", &kRealList, table({}), "invalid type: map, expected a sequence"},
    {"ListInteger", &kRealList, integer("1"), "invalid type: integer `1`, expected a sequence"},
    {"ListDatetime", &kRealList, datetime("07:32:00"), "invalid type: map, expected a sequence"},
    {"FixedExact", &kCount3, array({integer("1"), integer("2"), integer("3")}), "1,2,3"},
    {"FixedExtraIgnoredUnread", &kCount3,
     array({integer("1"), integer("2"), integer("3"), string("x"), integer("99999999999999999999999999999999999999999")}),
     "1,2,3"},
    {"FixedTooShort", &kCount3, array({integer("1"), integer("2")}),
     "invalid length 2, expected an array of length 3"},
    {"FixedEmpty", &kCount3, array({}), "invalid length 0, expected an array of length 3"},
    {"FixedFaultBeforeLength", &kCount3, array({integer("-1")}),
     "invalid value: integer `-1`, expected usize"},
    {"FixedTable", &kCount3, table({}), "invalid type: map, expected an array of length 3"},
    {"FixedTwoShort", &kReal2, array({floating("0.5")}), "invalid length 1, expected an array of length 2"},
    {"FixedTwo", &kReal2, array({floating("0.5"), integer("3"), integer("4")}), "[0.5, 3.0]"},
    // Choices.
    {"ModelText", &kModel, string("heisenberg"), "Heisenberg"},
    {"ModelCapital", &kModel, string("Ising"),
     "unknown variant `Ising`, expected one of `ising`, `xy`, `heisenberg`"},
    {"AlgorithmUnknown", &kAlgorithm, string("glauber"),
     "unknown variant `glauber`, expected `metropolis` or `wolff`"},
    {"InitialStateUnknown", &kInitialState, string("w"),
     "unknown variant `w`, expected one of `random`, `x`, `y`, `z`"},
    {"InitialStateZ", &kInitialState, string("z"), "Z"},
    {"ChoiceTableEmptyTable", &kAlgorithm, table({{"wolff", table({})}}), "Wolff"},
    {"ChoiceTableEmptyArray", &kModel, table({{"xy", array({})}}), "Xy"},
    {"ChoiceTableInteger", &kAlgorithm, table({{"wolff", integer("1")}}), "expected table, found integer"},
    {"ChoiceTableFloat", &kAlgorithm, table({{"wolff", floating("1e400")}}), "expected table, found float"},
    {"ChoiceTableString", &kAlgorithm, table({{"wolff", string("")}}), "expected table, found string"},
    {"ChoiceTableBoolean", &kAlgorithm, table({{"wolff", boolean(true)}}), "expected table, found boolean"},
    {"ChoiceTableDatetime", &kAlgorithm, table({{"wolff", datetime("1979-05-27")}}),
     "expected table, found datetime"},
    {"ChoiceTableFullTable", &kAlgorithm, table({{"wolff", table({{"a", integer("1")}})}}),
     "expected empty table"},
    {"ChoiceTableFullArray", &kAlgorithm, table({{"wolff", array({integer("1")})}}), "expected empty array"},
    {"ChoiceTableUnknownKeyFirst", &kAlgorithm, table({{"Wolff", integer("1")}}),
     "unknown variant `Wolff`, expected `metropolis` or `wolff`"},
    {"ChoiceEmptyTable", &kAlgorithm, table({}), "wanted exactly 1 element, found 0 elements"},
    {"ChoiceTwoEntries", &kAlgorithm, table({{"wolff", table({})}, {"metropolis", table({})}}),
     "wanted exactly 1 element, more than 1 element"},
    {"ChoiceInteger", &kAlgorithm, integer("3"), "wanted string or table"},
    {"ChoiceFloat", &kModel, floating("1.0"), "wanted string or table"},
    {"ChoiceBoolean", &kModel, boolean(true), "wanted string or table"},
    {"ChoiceDatetime", &kModel, datetime("1979-05-27"), "wanted string or table"},
    {"ChoiceArray", &kModel, array({string("ising")}), "wanted string or table"},
};

// The names of the rows become test names, so they must be unique in this table.
INSTANTIATE_TEST_SUITE_P(Values, ReaderTest, ::testing::ValuesIn(kReaderCases),
                         testing::CaseName{});

// The plain string lookups return an empty optional where the readers would build an error
// message.
TEST(ChoiceFromStrTest, MatchesExactly) {
  EXPECT_EQ(model_from_str("xy"), Model::Xy);
  // Case matters, as it does for `Ising` in the table above.
  EXPECT_EQ(model_from_str("XY"), std::nullopt);
  EXPECT_EQ(algorithm_from_str("metropolis"), Algorithm::Metropolis);
  // A trailing space is not trimmed, so the text does not match.
  EXPECT_EQ(algorithm_from_str("wolff "), std::nullopt);
  EXPECT_EQ(initial_state_from_str("random"), InitialState::Random);
  // An empty text matches no choice and gives no default.
  EXPECT_EQ(initial_state_from_str(""), std::nullopt);
}

// Spans are set by hand here, with different values for container and element, so a result shows
// which of them the error took.
TEST(ReaderPositionTest, FaultsSitAtTheirValues) {
  // An element fault at the element, invalid length at the array.
  auto element = read_fixed_array<3>(array({integer("1", {5, 6}), integer("-2", {8, 10})}, {4, 11}), read_count);
  ASSERT_FALSE(element);
  EXPECT_EQ(element.error().span, (toml::Span{8, 10}));
  // One good element for three places: nothing fails on the way, so the length is reported, at the
  // whole array.
  auto length = read_fixed_array<3>(array({integer("1", {5, 6})}, {4, 7}), read_count);
  ASSERT_FALSE(length);
  EXPECT_EQ(length.error().span, (toml::Span{4, 7}));

  // The unknown key of a one-entry choice table at the key, its value faults at the value.
  toml::Value choice = table({{"glauber", table({})}}, {0, 20});
  // The key and value get spans of their own inside the table's 0..20, so the three possible
  // positions can be told apart.
  choice.entries[0].key_span = {2, 9};
  choice.entries[0].value.span = {12, 14};
  auto unknown = read_algorithm(choice);
  ASSERT_FALSE(unknown);
  // An unknown name is reported at the key, and the empty table given as its value is not at
  // fault.
  EXPECT_EQ(unknown.error().span, (toml::Span{2, 9}));
  // The same tree is used again with a known key, so the check moves on from the key to the value.
  choice.entries[0].key = "wolff";
  // This replaces the whole value, including the span set above, with an integer at 12..13.
  choice.entries[0].value = integer("1", {12, 13});
  auto found = read_algorithm(choice);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().span, (toml::Span{12, 13}));
  // With no entry there is no key or value to point at, so the table's own span is used.
  auto empty = read_algorithm(table({}, {3, 5}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().span, (toml::Span{3, 5}));
}

// A section reader: the read record described, or the error message with its span.
struct SectionCase {
  const char* name;
  // Held by value, unlike the pointer in ReaderCase, because the wrappers below are lambdas of
  // different types that convert to this function type.
  std::function<std::string(const toml::Value&)> read;
  // A tree with spans where the row expects an error position; the other spans do not show in the
  // result.
  toml::Value value;
  // Either the short description made by a show function or `message @start..end`.
  std::string expected;
};

// Extends outcome with the error's position. Sections need this because a fault may sit at the
// section, at a value inside it or deep in an array.
template <class T, class Show>
std::string placed(const ReadResult<T>& result, Show show) {
  if (result) return show(*result);
  // An error without a span shows as 99..99, which no row expects, so a lost position fails the
  // comparison instead of throwing.
  const toml::Span span = result.error().span.value_or(toml::Span{99, 99});
  return result.error().message + " @" + std::to_string(span.start) + ".." + std::to_string(span.end);
}

// The grid in one line: sizes, sublattices, magnitudes and a letter for each direction, T for
// periodic. The table of grid_table gives `2x3x4 s1 m[1.5] TFT`.
std::string show_grid(const Grid& g) {
  return show_u(g.dimensions[0]) + "x" + show_u(g.dimensions[1]) + "x" + show_u(g.dimensions[2]) + " s" +
         show_u(g.sublattices) + " m" + format_debug_list(g.spin_magnitudes.data(), g.spin_magnitudes.size()) +
         (g.periodic_boundary[0] ? " T" : " F") + (g.periodic_boundary[1] ? "T" : "F") +
         (g.periodic_boundary[2] ? "T" : "F");
}
// The temperature list is shown in full but the ranges only by their number, as the range reader
// has rows of its own. The letters before the numbers keep neighbouring counts apart: `n4 pt5`
// means num_threads 4 and pt_interval 5.
std::string show_simulation(const Simulation& s) {
  return std::string(display_name(s.initial_state)) + " " + std::string(display_name(s.model)) + " " +
         show_u(s.equilibration_steps) + "/" + show_u(s.measurement_steps) + " T" +
         format_debug_list(s.temperatures.data(), s.temperatures.size()) + " r" +
         show_u(s.temperature_range.size()) + " n" + show_u(s.num_threads) + " pt" + show_u(s.pt_interval) + " " +
         std::string(display_name(s.algorithm)) + " kB" + format_debug(s.boltzmann_constant);
}
// The switches become ten digits, which makes a swap of two fields visible in the result.
std::string show_output(const Output& o) {
  std::string text = o.savefile + " ";
  // The order matters for the expected texts: the positional row with two `true` elements after
  // the file name gives `1100000000`, so energy and heat_capacity must come first here.
  for (bool b : {o.energy, o.heat_capacity, o.magnetization, o.susceptibility, o.magnetization_abs,
                 o.susceptibility_abs, o.group_magnetization, o.group_susceptibility, o.group_magnetization_abs,
                 o.group_susceptibility_abs})
    text += b ? '1' : '0';
  // The groups are shown by number alone; what is in them matters in the row with the negative
  // index, which fails before it gets here.
  return text + " g" + show_u(o.group.size()) + " si" + show_u(o.stats_interval) + (o.progress_bar ? " bar" : " nobar") +
         " pl" + show_u(o.progress_log_interval);
}
// Equilibration comes before measurement, so the positional row 5, 6 shows as `5/6`.
std::string show_snapshots(const Snapshots& s) {
  return show_u(s.equilibration_interval) + "/" + show_u(s.measurement_interval) + " c" +
         show_u(s.compression_level) + " " + s.save_directory;
}
// Shows which optional fields are present, not their values: a letter in a fixed place or a dash.
// A table with cell, positions and magnetic_indices gives `--cp-m`.
std::string show_structure(const StructureConf& s) {
  std::string text;
  text += s.file ? "f" : "-";
  text += s.format ? "F" : "-";
  text += s.cell ? "c" : "-";
  text += s.positions ? "p" : "-";
  text += s.tolerance ? "t" : "-";
  text += s.magnetic_indices ? "m" : "-";
  return text;
}
// Absent optionals leave a dash, so the parts keep their places. An exchange with strength -1
// alone is `->- - - - J-1.0`, where the first dash and the one after the arrow are the two
// sublattices.
std::string show_exchange(const Exchange& e) {
  std::string text;
  text += e.from_sublattice ? show_u(*e.from_sublattice) : "-";
  text += e.to_sublattice ? ">" + show_u(*e.to_sublattice) : ">-";
  // The number of offsets is shown, so an empty list gives `o0` and stays distinct from an absent
  // one.
  text += e.offsets ? " o" + show_u(e.offsets->size()) : " -";
  text += e.neighbor_order ? " n" + show_u(*e.neighbor_order) : " -";
  text += e.distance_range ? " " + format_debug_list(e.distance_range->data(), 2) : " -";
  return text + " J" + format_debug(e.strength);
}

// Each wrapper pairs a section reader with its show function and gives the rows below one common
// signature.
const auto kGridReader = [](const toml::Value& v) { return placed(read_grid(v), show_grid); };
const auto kSimulationReader = [](const toml::Value& v) { return placed(read_simulation(v), show_simulation); };
const auto kOutputReader = [](const toml::Value& v) { return placed(read_output(v), show_output); };
const auto kSnapshotsReader = [](const toml::Value& v) { return placed(read_snapshots(v), show_snapshots); };
const auto kStructureReader = [](const toml::Value& v) { return placed(read_structure(v), show_structure); };
const auto kExchangeReader = [](const toml::Value& v) { return placed(read_exchange(v), show_exchange); };
// The two list lengths are enough here, since the elements are read by the same kind of list and
// array readers that the value rows test.
const auto kAnisotropyReader = [](const toml::Value& v) {
  return placed(read_anisotropy(v), [](const Anisotropy& a) { return show_u(a.axis.size()) + "/" + show_u(a.strength.size()); });
};
// This reader takes the whole list of ranges, not one section, so a wrong kind of value is
// reported against a sequence.
const auto kRangesReader = [](const toml::Value& v) {
  return placed(deserialize_temperature_ranges(v), [](const std::vector<TemperatureRange>& r) {
    std::string text;
    // A space follows each range, including the last, so the expected texts end in a space.
    for (const auto& t : r) text += format_debug(t.start) + ":" + format_debug(t.end) + ":" + format_debug(t.step) + " ";
    return text;
  });
};

// A complete, valid grid. Each call builds a new tree, so a row can add, rename or insert entries
// without touching the others. The span stands for the section's header and is where a missing
// field is reported.
toml::Value grid_table(toml::Span span = {1, 7}) {
  return table({{"dimensions", array({integer("2"), integer("3"), integer("4")})},
                {"sublattices", integer("1")},
                {"spin_magnitudes", array({floating("1.5")})},
                {"periodic_boundary", array({boolean(true), boolean(false), boolean(true)})}},
               span);
}

// The first `count` of ten values in field order. Four leave out the two temperature lists, which
// have defaults, so the first field that cannot be filled is num_threads at index 6, and the
// message says length 6. Seven pass pt_interval by its default and stop at algorithm, index 8.
// Nine lack only boltzmann_constant, which has a default, so reading succeeds.
toml::Value simulation_positional(std::size_t count) {
  std::vector<toml::Value> items{string("x"), string("xy"), integer("10"), integer("20"),
                                 array({integer("300")}), array({}), integer("4"), integer("5"),
                                 string("wolff"), floating("1.0")};
  // Cuts the list from the end. The count should not go above ten, since resize would then add
  // default-made values.
  items.resize(count);
  // The fixed span 40..60 is what the length errors in the rows must show.
  return array(std::move(items), {40, 60});
}

// Prints the row's name, since neither the function nor the tree has a useful printed form.
void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }

class SectionTest : public ::testing::TestWithParam<SectionCase> {};

// The row's function has already turned a success or an error into text, so one comparison covers
// value, message and position.
TEST_P(SectionTest, ReadsOrFails) {
  const SectionCase& c = GetParam();
  EXPECT_EQ(c.read(c.value), c.expected);
}

// Entries are read in key order, whatever their order in the tree: with `model` listed before
// `algorithm`, the fault in `algorithm` at 10..19 is reported. A fault in a value comes before a
// missing field, as for -1 at 9..11 in a grid without `dimensions`. A date acts as a table without
// known keys, so it fails where a field is required and gives the defaults for output, snapshots
// and structure. In a short array the reported length is the index of the first field without a
// default.
const SectionCase kSectionCases[] = {
    {"GridTable", kGridReader, grid_table(), "2x3x4 s1 m[1.5] TFT"},
    {"GridUnknownKeySkipped", kGridReader,
     [] { auto g = grid_table(); g.entries.push_back({"zzz", {}, table({{"a", string("b")}})}); return g; }(),
     "2x3x4 s1 m[1.5] TFT"},
    {"GridUnknownKeyOverflowingFloat", kGridReader,
     [] { auto g = grid_table(); g.entries.insert(g.entries.begin(), {"aaa", {}, array({floating("1e400", {3, 8})})}); return g; }(),
     "floating-point number overflowed @3..8"},
    {"GridUnknownKeyOverflowingInteger", kGridReader,
     [] { auto g = grid_table(); g.entries.insert(g.entries.begin(), {"aaa", {}, table({{"b", integer("0xffffffffffffffffffffffffffffffffff", {2, 9})}})}); return g; }(),
     "integer number overflowed @2..9"},
    {"GridUnknownKeyHugeButConvertible", kGridReader,
     [] { auto g = grid_table(); g.entries.insert(g.entries.begin(), {"aaa", {}, integer("18446744073709551616")}); return g; }(),
     "2x3x4 s1 m[1.5] TFT"},
    {"GridMissingFirstInFieldOrder", kGridReader,
     table({{"spin_magnitudes", array({})}}, {0, 6}), "missing field `dimensions` @0..6"},
    {"GridFaultBeforeMissingField", kGridReader,
     table({{"sublattices", integer("-1", {9, 11})}}, {0, 6}), "invalid value: integer `-1`, expected usize @9..11"},
    {"GridKeysAreCaseSensitive", kGridReader,
     [] { auto g = grid_table({0, 6}); g.entries[0].key = "Dimensions"; return g; }(),
     "missing field `dimensions` @0..6"},
    {"GridInteger", kGridReader, integer("5", {3, 4}), "invalid type: integer `5`, expected struct Grid @3..4"},
    {"GridDate", kGridReader, datetime("1979-05-27", {5, 15}), "missing field `dimensions` @5..15"},
    {"GridPositional", kGridReader,
     array({array({integer("1"), integer("1"), integer("1")}), integer("2"), array({}),
            array({boolean(false), boolean(false), boolean(false)}), string("ignored")}),
     "1x1x1 s2 m[] FFF"},
    {"GridPositionalShort", kGridReader, array({array({integer("1"), integer("1"), integer("1")})}, {4, 30}),
     "invalid length 1, expected struct Grid with 4 elements @4..30"},
    {"GridPositionalEmpty", kGridReader, array({}, {4, 6}),
     "invalid length 0, expected struct Grid with 4 elements @4..6"},
    {"SimulationPositionalFull", kSimulationReader, simulation_positional(10), "X Xy 10/20 T[300.0] r0 n4 pt5 Wolff kB1.0"},
    {"SimulationPositionalFourIsLengthSix", kSimulationReader, simulation_positional(4),
     "invalid length 6, expected struct Simulation with 10 elements @40..60"},
    {"SimulationPositionalSevenFillsDefaults", kSimulationReader, simulation_positional(7),
     "invalid length 8, expected struct Simulation with 10 elements @40..60"},
    {"SimulationPositionalNineDefaultsKb", kSimulationReader, simulation_positional(9),
     "X Xy 10/20 T[300.0] r0 n4 pt5 Wolff kB8.617333262145e-5"},
    {"SimulationDate", kSimulationReader, datetime("1979-05-27T07:32:00Z", {1, 2}), "missing field `initial_state` @1..2"},
    {"SimulationString", kSimulationReader, string("s", {1, 4}), "invalid type: string \"s\", expected struct Simulation @1..4"},
    {"SimulationOrderReportsAlgorithmFirst", kSimulationReader,
     table({{"model", string("potts", {30, 37})}, {"algorithm", string("glauber", {10, 19})}}),
     "unknown variant `glauber`, expected `metropolis` or `wolff` @10..19"},
    {"SimulationDefaults", kSimulationReader,
     table({{"initial_state", string("random")}, {"model", string("ising")}, {"equilibration_steps", integer("1")},
            {"measurement_steps", integer("2")}, {"num_threads", integer("3")}, {"algorithm", string("metropolis")}}),
     "Random Ising 1/2 T[] r0 n3 pt0 Metropolis kB8.617333262145e-5"},
    {"SimulationMissingNumThreads", kSimulationReader,
     table({{"initial_state", string("random")}, {"model", string("ising")}, {"equilibration_steps", integer("1")},
            {"measurement_steps", integer("2")}, {"algorithm", string("metropolis")}}, {0, 12}),
     "missing field `num_threads` @0..12"},
    {"OutputEmpty", kOutputReader, table({}), "result.txt 0000000000 g0 si1 bar pl0"},
    {"OutputDate", kOutputReader, datetime("07:32:00"), "result.txt 0000000000 g0 si1 bar pl0"},
    {"OutputPositionalOne", kOutputReader, array({string("a.tsv")}), "a.tsv 0000000000 g0 si1 bar pl0"},
    {"OutputPositionalThree", kOutputReader, array({string("a.tsv"), boolean(true), boolean(true)}),
     "a.tsv 1100000000 g0 si1 bar pl0"},
    {"OutputGroups", kOutputReader,
     table({{"group", array({array({integer("0"), integer("1")}), array({})})}, {"progress_bar", boolean(false)}}),
     "result.txt 0000000000 g2 si1 nobar pl0"},
    {"OutputGroupNegative", kOutputReader,
     table({{"group", array({array({integer("0"), integer("-1", {7, 9})})})}}),
     "invalid value: integer `-1`, expected usize @7..9"},
    {"OutputProgressBarString", kOutputReader, table({{"progress_bar", string("yes", {14, 19})}}),
     "invalid type: string \"yes\", expected a boolean @14..19"},
    {"OutputInteger", kOutputReader, integer("1", {0, 1}), "invalid type: integer `1`, expected struct Output @0..1"},
    {"SnapshotsEmpty", kSnapshotsReader, table({}), "0/0 c0 snapshots"},
    {"SnapshotsPositional", kSnapshotsReader, array({integer("5"), integer("6")}), "5/6 c0 snapshots"},
    {"SnapshotsDate", kSnapshotsReader, datetime("1979-05-27"), "0/0 c0 snapshots"},
    {"StructureEmpty", kStructureReader, table({}), "------"},
    {"StructureDate", kStructureReader, datetime("1979-05-27"), "------"},
    {"StructureTable", kStructureReader,
     table({{"cell", array({array({integer("1"), integer("0"), integer("0")}), array({integer("0"), integer("1"), integer("0")}),
                            array({integer("0"), integer("0"), integer("1")})})},
            {"positions", array({array({floating("0.0"), floating("0.0"), floating("0.0")})})},
            {"magnetic_indices", array({integer("0")})}}),
     "--cp-m"},
    {"StructureMagneticIndexNegative", kStructureReader,
     table({{"magnetic_indices", array({integer("-1", {20, 22})})}}), "invalid value: integer `-1`, expected u64 @20..22"},
    {"StructureCellRowShort", kStructureReader,
     table({{"cell", array({array({integer("1")}, {8, 11})})}}), "invalid length 1, expected an array of length 3 @8..11"},
    {"StructurePositionalFive", kStructureReader,
     array({string("POSCAR"), string("vasp"),
            array({array({integer("1"), integer("0"), integer("0")}), array({integer("0"), integer("1"), integer("0")}),
                   array({integer("0"), integer("0"), integer("1")})}),
            array({}), floating("0.1")}, {0, 9}),
     "invalid length 5, expected struct StructureConf with 6 elements @0..9"},
    {"ExchangeOnlyStrength", kExchangeReader, table({{"strength", integer("-1")}}), "->- - - - J-1.0"},
    {"ExchangeMissingStrength", kExchangeReader, table({{"neighbor_order", integer("1")}}, {2, 14}),
     "missing field `strength` @2..14"},
    {"ExchangeDate", kExchangeReader, datetime("1979-05-27", {2, 12}), "missing field `strength` @2..12"},
    {"ExchangeOffsets", kExchangeReader,
     table({{"from_sublattice", integer("0")}, {"to_sublattice", integer("1")}, {"strength", floating("0.5")},
            {"offsets", array({array({integer("-1"), integer("0"), integer("9223372036854775807")})})}}),
     "0>1 o1 - - J0.5"},
    {"ExchangeOffsetTwoToThe63", kExchangeReader,
     table({{"strength", floating("0.5")}, {"offsets", array({array({integer("9223372036854775808", {30, 49})})})}}),
     "invalid value: integer `9223372036854775808`, expected isize @30..49"},
    {"ExchangeDistanceRange", kExchangeReader,
     table({{"strength", floating("0.5")}, {"distance_range", array({floating("1.0"), floating("2.5")})}}),
     "->- - - [1.0, 2.5] J0.5"},
    {"ExchangePositionalShortOfStrength", kExchangeReader, array({integer("0"), integer("0")}, {1, 7}),
     "invalid length 5, expected struct Exchange with 6 elements @1..7"},
    {"ExchangePositional", kExchangeReader,
     array({integer("0"), integer("1"), array({}), integer("2"), array({integer("1"), integer("2")}), integer("3")}),
     "0>1 o0 n2 [1.0, 2.0] J3.0"},
    {"AnisotropyTable", kAnisotropyReader,
     table({{"axis", array({array({integer("0"), integer("0"), integer("1")})})}, {"strength", array({floating("0.1")})}}),
     "1/1"},
    {"AnisotropyMissingAxis", kAnisotropyReader, table({{"strength", array({})}}, {3, 15}), "missing field `axis` @3..15"},
    {"AnisotropyDate", kAnisotropyReader, datetime("1979-05-27", {3, 13}), "missing field `axis` @3..13"},
    {"RangesList", kRangesReader,
     array({table({{"start", integer("1")}, {"end", integer("2")}, {"step", floating("0.5")}}),
            array({floating("3.0"), floating("4.0"), floating("0.25")})}),
     "1.0:2.0:0.5 3.0:4.0:0.25 "},
    {"RangesMissingStep", kRangesReader, array({table({{"start", integer("1")}, {"end", integer("2")}}, {5, 30})}),
     "missing field `step` @5..30"},
    {"RangesDate", kRangesReader, array({datetime("1979-05-27", {1, 11})}), "missing field `start` @1..11"},
    {"RangesTable", kRangesReader, table({{"start", integer("1")}}, {0, 3}), "invalid type: map, expected a sequence @0..3"},
    {"RangesPositionalShort", kRangesReader, array({array({integer("1")}, {2, 5})}),
     "invalid length 1, expected struct TemperatureRange with 3 elements @2..5"},
};

// The rows are copied into the suite when it is registered, and their trees are then only read.
INSTANTIATE_TEST_SUITE_P(Sections, SectionTest, ::testing::ValuesIn(kSectionCases),
                         testing::CaseName{});

}  // namespace
}  // namespace tolvex::config
