/*
 * Runs POSCAR text through parse_poscar and compares the resulting cell and positions, or the
 * error message, with expected values. Most tests loop over a table of inputs and stream a label
 * into each assertion, because a failure would otherwise not tell which row it came from. The
 * in-memory cases pass one shared path, which turns up again in the expected messages. The later
 * tests call parse_atom_counts on a single line, then parse whole fixture files from the test data
 * directory and check the atom count and selected values.
 */
#include "config/poscar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"

namespace tolvex::config {
namespace {

using Vec3 = std::array<double, 3>;
using Cell = std::array<Vec3, 3>;

// Expected wherever a number is too large for a double, such as 1e400, and for the spelled-out
// forms of infinity. Both count as valid input.
constexpr double kInf = std::numeric_limits<double>::infinity();
// The expected messages repeat this path as literal text, so a change here has to be made there
// too. The blank in it shows that messages quote the path as given.
constexpr const char* kPath = "run dir/POSCAR";

// The header of a unit cube: comment, scale 1 and the three lattice lines.
const std::string kCube = "cube\n1.0\n1 0 0\n0 1 0\n0 0 1\n";
// The cell that kCube must parse to. The two have to change together, because rows built on kCube
// compare against this value exactly.
constexpr Cell kUnitCell = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// An input that must parse, with the cell as it stands after scaling and the positions in
// Cartesian coordinates. Positions stay empty when the atom counts add up to zero.
struct SuccessCase {
  const char* name;
  std::string text;
  Cell cell;
  std::vector<Vec3> positions;
};

TEST(ParsePoscar, ReadsCellAndPositions) {
  // The row with the infinite scale has ones throughout its lattice lines for a reason. Infinity
  // times 0 is NaN, which equals nothing, so a single 0 there would make the comparison of the
  // cell fail.
  const SuccessCase cases[] = {
      {"seven lines, count 0", kCube + "0\nDirect", kUnitCell, {}},
      {"single scale", "c\n2\n1 0 0\n0 1 0\n0 0 1\n0\nD\n", {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}}, {}},
      {"three scales", "c\n1 2 3\n1 1 1\n0 1 0\n0 0 1\n0\nD\n", {{{1, 2, 3}, {0, 2, 0}, {0, 0, 3}}}, {}},
      {"huge scale is infinite", "c\n1e400\n1 1 1\n1 1 1\n1 1 1\n0\nD\n",
       {{{kInf, kInf, kInf}, {kInf, kInf, kInf}, {kInf, kInf, kInf}}}, {}},
      {"counts after a leading blank", "c\n1\n3 0 0\n0 3 0\n0 0 3\n 2 1\nDirect\n0 0 0\n0.5 0.5 0\n0 0 1\n",
       {{{3, 0, 0}, {0, 3, 0}, {0, 0, 3}}}, {{0, 0, 0}, {1.5, 1.5, 0}, {0, 0, 3}}},
      {"symbols", kCube + "Fe O\n2 1\nDirect\n0 0 0\n0.5 0.5 0.5\n0.5 0 0\n", kUnitCell,
       {{0, 0, 0}, {0.5, 0.5, 0.5}, {0.5, 0, 0}}},
      {"count zero adds no atom", kCube + "Fe O\n0 1\nCartesian\n0.25 0 0\n", kUnitCell, {{0.25, 0, 0}}},
      {"direct sums (x a1 + y a2) + z a3", "c\n1\n3 0 0\n0 3 0\n1 1 1\n1\nDirect\n0.5 0.5 0\n",
       {{{3, 0, 0}, {0, 3, 0}, {1, 1, 1}}}, {{1.5, 1.5, 0}}},
      {"cartesian scaled per component", "c\n1 2 3\n1 0 0\n0 1 0\n0 0 1\n1\nCartesian\n1 1 1\n",
       {{{1, 0, 0}, {0, 2, 0}, {0, 0, 3}}}, {{1, 2, 3}}},
      {"flags and velocities ignored", kCube + "1\nd\n0.0 0.0 0.0 T T F\n\n0.1 0.2 0.3\nrubbish\n",
       kUnitCell, {{0, 0, 0}}},
      {"crlf line endings", "c\r\n2\r\n1 0 0\r\n0 1 0\r\n0 0 1\r\n1\r\nC\r\n1 0 0\r\n",
       {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}}, {{2, 0, 0}}},
      {"bare carriage return is no line break", "c\r9\n1\n1 0 0\n0 1 0\n0 0 1\n0\nD\n", kUnitCell, {}},
      {"last line without line feed", kCube + "1\nC\n1 0 0", kUnitCell, {{1, 0, 0}}},
      {"blank seventh line", kCube + "0\n\n", kUnitCell, {}},
      {"unicode white space separates tokens",
       "c\n\u30001.0\u00a0\n1\u20000\u200a0\n0\u20281\u20290\n0\u202f0\u205f1\u1680\n"
       "Fé\u0085O\n1 1\nCartesian\n0.5\t0.5\v0.5\f\n0 0 0\n",
       kUnitCell, {{0.5, 0.5, 0.5}, {0, 0, 0}}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_poscar(c.text, kPath);
    // Leaves the test on failure, so the dereferences below have a value to work on. The streamed
    // operands are evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().message();
    // Compared without a tolerance, which works because the inputs and their products, such as 0.5
    // * 3, are exact in binary.
    EXPECT_EQ(parsed->cell, c.cell) << c.name;
    EXPECT_EQ(parsed->positions, c.positions) << c.name;
  }
}

// The first non-blank letter of the mode line decides: c or k in either case means Cartesian,
// anything else, even a blank line, means Direct. A line starting with s is passed over and the
// next one is the mode line. This happens once only, so in the last row "selective again" is
// itself the mode line and counts as Direct.
TEST(ParsePoscar, ModeLines) {
  // Coordinates (0.5, 0.5, 0) in a cell of edge 3: Direct gives (1.5, 1.5, 0).
  const std::string header = "c\n1\n3 0 0\n0 3 0\n0 0 3\n1\n";
  struct Case {
    // One or two complete lines. Each must end in a line feed, because the coordinate line is
    // appended straight after it.
    const char* mode_lines;
    Vec3 position;
  };
  const Case cases[] = {
      {"Direct\n", {1.5, 1.5, 0}},
      {"d\n", {1.5, 1.5, 0}},
      {"Reciprocal\n", {1.5, 1.5, 0}},
      {"\n", {1.5, 1.5, 0}},
      {"   \t\n", {1.5, 1.5, 0}},
      {"Cartesian\n", {0.5, 0.5, 0}},
      {"cart\n", {0.5, 0.5, 0}},
      {"K\n", {0.5, 0.5, 0}},
      {"  kartesisch\n", {0.5, 0.5, 0}},
      {"Selective dynamics\nCartesian\n", {0.5, 0.5, 0}},
      {"selective\nk\n", {0.5, 0.5, 0}},
      {"Selective dynamics\nDirect\n", {1.5, 1.5, 0}},
      {"s\n\n", {1.5, 1.5, 0}},
      {"S\nselective again\n", {1.5, 1.5, 0}},
  };
  for (const auto& c : cases) {
    // The T T T flags follow the coordinates in every row, with or without a selective line, so
    // tokens after the third number must be ignored in all modes.
    const auto parsed = parse_poscar(header + c.mode_lines + "0.5 0.5 0 T T T\n", kPath);
    ASSERT_TRUE(parsed) << c.mode_lines << parsed.error().message();
    // Checked before positions[0] is read, since indexing an empty vector is undefined.
    ASSERT_EQ(parsed->positions.size(), 1u) << c.mode_lines;
    EXPECT_EQ(parsed->positions[0], c.position) << c.mode_lines;
  }
}

// Each token becomes the x coordinate of a single atom in Cartesian mode with scale 1, so its
// value arrives unchanged. Direct mode would add products with 0 to it, and -0.0 + 0.0 is +0.0,
// which would lose the sign checked at the end.
TEST(ParsePoscar, RealNumberGrammar) {
  struct Case {
    const char* token;
    bool valid;
    // Not looked at when valid is false.
    double value;
  };
  // Values out of range are rounded, not refused. 2.4703282292062328e-324 is just over half the
  // smallest subnormal, 4.94e-324, and so rounds up to it, while smaller values become 0. A zero
  // mantissa stays 0 under any exponent, even one with too many digits for an integer type.
  const Case cases[] = {
      {"1", true, 1.0},
      {"1.", true, 1.0},
      {".5", true, 0.5},
      {"+1.5", true, 1.5},
      {"-2e-3", true, -2e-3},
      {"1E+2", true, 100.0},
      {"007.25e0", true, 7.25},
      {"0.1", true, 0.1},
      {"2.4703282292062328e-324", true, 4.9406564584124654e-324},
      {"1e400", true, kInf},
      {"-1e400", true, -kInf},
      {"123456789012345678901234567890e300", true, kInf},
      {"0.000000000000000000000001e-300", true, 0.0},
      {"1e-99999999999999999999999", true, 0.0},
      {"0e99999999999999999999", true, 0.0},
      {"inf", true, kInf},
      {"-Infinity", true, -kInf},
      {"+INF", true, kInf},
      {".", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"1d0", false, 0},
      {"1D0", false, 0},
      {"0x1p3", false, 0},
      {"1,5", false, 0},
      {"1_000", false, 0},
      {"e5", false, 0},
      {"1e", false, 0},
      {"1e+", false, 0},
      {"1.5e2.0", false, 0},
      {"++1", false, 0},
      {"+-1", false, 0},
      {"1.2.3", false, 0},
      {"nan(1)", false, 0},
      {"infin", false, 0},
      {"1f", false, 0},
      {"\u0661", false, 0},  // ARABIC-INDIC DIGIT ONE
  };
  for (const auto& c : cases) {
    const auto parsed = parse_poscar(kCube + "1\nC\n" + c.token + " 0 0\n", kPath);
    if (!c.valid) {
      ASSERT_FALSE(parsed) << '"' << c.token << '"';
      // An empty token is no token: the line has only two.
      const char* expected = *c.token == '\0' ? "invalid coordinate line 8 in POSCAR `run dir/POSCAR`"
                                             : "invalid coordinate in POSCAR `run dir/POSCAR`";
      EXPECT_EQ(parsed.error().message(), expected) << c.token;
      continue;
    }
    ASSERT_TRUE(parsed) << c.token << ": " << parsed.error().message();
    const double x = parsed->positions.at(0)[0];
    EXPECT_EQ(x, c.value) << c.token;
    // 0.0 and -0.0 compare equal, so the check above cannot tell them apart and the sign is
    // compared separately.
    EXPECT_EQ(std::signbit(x), std::signbit(c.value)) << c.token;
  }
  // A negative number too small for a double becomes -0.0 and keeps its sign. The NaN spellings
  // are kept out of the table because NaN is unequal even to itself, so the comparison there would
  // fail.
  const auto underflow = parse_poscar(kCube + "1\nC\n-1e-400 nan -NaN\n", kPath);
  ASSERT_TRUE(underflow);
  EXPECT_EQ(underflow->positions[0][0], 0.0);
  EXPECT_TRUE(std::signbit(underflow->positions[0][0]));
  EXPECT_TRUE(std::isnan(underflow->positions[0][1]));
  EXPECT_TRUE(std::isnan(underflow->positions[0][2]));
}

// NaN passes the check for positive factors that refuses 0, -0.0 and -inf. Both NaN <= 0 and NaN >
// 0 are false, so rewriting that check as "not greater than 0" would change the result here.
TEST(ParsePoscar, NanScaleFactorPasses) {
  const auto parsed = parse_poscar("c\nnan\n1 0 0\n0 1 0\n0 0 1\n0\nD\n", kPath);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(std::isnan(parsed->cell[0][0]));
}

// An input that must be refused, with the complete message expected for it.
struct FailureCase {
  const char* name;
  std::string text;
  const char* message;
};

// Many rows break several rules at once, and the message shows which check comes first. In "bad
// scale before count" the first lattice line is short as well, yet the scale is reported. With Fe
// O above 2 x 1 the bad token 'x' wins over the mismatch of two symbols and three counts.
TEST(ParsePoscar, MessagesInStepOrder) {
  const FailureCase cases[] = {
      {"six lines", kCube + "1\n", "POSCAR `run dir/POSCAR` is too short, expected at least 7 lines"},
      {"empty", "", "POSCAR `run dir/POSCAR` is too short, expected at least 7 lines"},
      {"six lines and crlf", "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\n",
       "POSCAR `run dir/POSCAR` is too short, expected at least 7 lines"},
      {"bad scale before count", "c\n1.0 abc\n1 0\n0 1 0\n0 0 1\n1\nD\n",
       "invalid scale factor in POSCAR `run dir/POSCAR`"},
      {"two scales", "c\n2 3\n1 0 0\n0 1 0\n0 0 1\n1\nD\n",
       "scale factor must be 1 or 3 numbers, got 2 in POSCAR `run dir/POSCAR`"},
      {"blank scale", "c\n\n1 0 0\n0 1 0\n0 0 1\n1\nD\n",
       "scale factor must be 1 or 3 numbers, got 0 in POSCAR `run dir/POSCAR`"},
      {"blank line after the comment shifts everything", "c\n\n1.0\n1 0 0\n0 1 0\n0 0 1\n0\nD\n",
       "scale factor must be 1 or 3 numbers, got 0 in POSCAR `run dir/POSCAR`"},
      {"negative scale", "c\n-1.5\n1 0 0\n0 1 0\n0 0 1\n0\nD\n",
       "POSCAR `run dir/POSCAR` scale factors must be positive; negative volume scale is not supported"},
      {"zero scale", "c\n0\n1 0 0\n0 1 0\n0 0 1\n0\nD\n",
       "POSCAR `run dir/POSCAR` scale factors must be positive; negative volume scale is not supported"},
      {"negative zero third scale", "c\n1 1 -0.0\n1 0 0\n0 1 0\n0 0 1\n0\nD\n",
       "POSCAR `run dir/POSCAR` scale factors must be positive; negative volume scale is not supported"},
      {"minus infinity scale", "c\n-inf\n1 0 0\n0 1 0\n0 0 1\n0\nD\n",
       "POSCAR `run dir/POSCAR` scale factors must be positive; negative volume scale is not supported"},
      {"short first lattice line", "c\n1\n4.0 0.0\n0 1 0\n0 0 1\n0\nD\n",
       "invalid lattice vector line 1 in POSCAR `run dir/POSCAR`"},
      {"short second lattice line", "c\n1\n1 0 0\n4.0 0.0\n0 0 1\n0\nD\n",
       "invalid lattice vector line 2 in POSCAR `run dir/POSCAR`"},
      {"four numbers on the third", "c\n1\n1 0 0\n0 1 0\n0 0 1 0\n0\nD\n",
       "invalid lattice vector line 3 in POSCAR `run dir/POSCAR`"},
      {"zero-width space is no separator", "c\n1\n1 0 0\n0\u200b1 0\n0 0 1\n0\nD\n",
       "invalid lattice vector line 2 in POSCAR `run dir/POSCAR`"},
      {"first line read in full before the next", "c\n1\n1 x 0\n0 1\n0 0 1\n0\nD\n",
       "invalid lattice vector in POSCAR `run dir/POSCAR`"},
      {"fortran exponent in lattice", "c\n1\n1 0 0\n0 1.0d0 0\n0 0 1\n0\nD\n",
       "invalid lattice vector in POSCAR `run dir/POSCAR`"},
      {"fewer counts than symbols", kCube + "Fe O\n3\nD\n0 0 0\n0 0 0\n0 0 0\n",
       "POSCAR `run dir/POSCAR` has 2 element symbols but 1 atom count groups"},
      {"blank symbol line", kCube + "\n4\nD\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n",
       "POSCAR `run dir/POSCAR` has 0 element symbols but 1 atom count groups"},
      {"plus sign makes line 6 symbols", kCube + "+2\n1 1\nD\n0 0 0\n0 0 0\n",
       "POSCAR `run dir/POSCAR` has 1 element symbols but 2 atom count groups"},
      {"bad count before symbol mismatch", kCube + "Fe O\n2 x 1\nD\n",
       "invalid atom count in POSCAR `run dir/POSCAR`: 'x'"},
      {"decimal count", kCube + "2.0\nD\n0 0 0\n0 0 0\n", "invalid atom count in POSCAR `run dir/POSCAR`: '2.0'"},
      {"negative count", kCube + "Fe\n-1\nD\n", "invalid atom count in POSCAR `run dir/POSCAR`: '-1'"},
      {"negative zero count", kCube + "Fe\n-0\nD\n", "invalid atom count in POSCAR `run dir/POSCAR`: '-0'"},
      {"exponent count", kCube + "1e3\nD\n", "invalid atom count in POSCAR `run dir/POSCAR`: '1e3'"},
      {"lone plus count", kCube + "Fe\n+\nD\n", "invalid atom count in POSCAR `run dir/POSCAR`: '+'"},
      {"count beyond u64", kCube + "18446744073709551616\nD\n",
       "invalid atom count in POSCAR `run dir/POSCAR`: '18446744073709551616'"},
      {"seven lines with symbols", kCube + "Fe\n1", "POSCAR `run dir/POSCAR` missing coordinate data"},
      {"too few coordinate lines", kCube + "2 1\nD\n0 0 0\n0 0 0\n",
       "POSCAR `run dir/POSCAR` has insufficient coordinate lines"},
      {"counts summed without wrap-around", kCube + "18446744073709551615 1\nD\n0 0 0\n",
       "POSCAR `run dir/POSCAR` has insufficient coordinate lines"},
      {"selective mode line last, no atoms", kCube + "0\nSelective",
       "POSCAR `run dir/POSCAR` has insufficient coordinate lines"},
      {"two numbers on a coordinate line", kCube + "Fe\n2\nDirect\n0 0 0\n0.5 0.5\n",
       "invalid coordinate line 10 in POSCAR `run dir/POSCAR`"},
      {"bad third coordinate", kCube + "1\nDirect\n0 0 abc\n", "invalid coordinate in POSCAR `run dir/POSCAR`"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_poscar(c.text, kPath);
    ASSERT_FALSE(parsed) << c.name;
    // The whole text is compared, including the path and any quoted token, so a change of wording
    // in the parser has to be repeated in the table.
    EXPECT_EQ(parsed.error().message(), c.message) << c.name;
  }
}

// A token that is not a number leaves the number parser's own error as the cause. Rules about how
// lines fit together have no such error beneath them.
TEST(ParsePoscar, NumberErrorsCarryTheParseErrorAsCause) {
  const auto scale = parse_poscar("c\nabc\n1 0 0\n0 1 0\n0 0 1\n0\nD\n", kPath);
  ASSERT_FALSE(scale);
  ASSERT_NE(scale.error().cause(), nullptr);
  const auto count = parse_poscar(kCube + "x\nD\n", kPath);
  ASSERT_FALSE(count);
  ASSERT_NE(count.error().cause(), nullptr);
  // Both lines are well formed on their own and only their lengths differ, 2 against 1, so there
  // is no cause.
  const auto mismatch = parse_poscar(kCube + "Fe O\n3\nD\n0 0 0\n0 0 0\n0 0 0\n", kPath);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().cause(), nullptr);
}

TEST(ParseAtomCounts, TokensInOrder) {
  using Counts = std::vector<std::uint64_t>;
  EXPECT_EQ(*parse_atom_counts("+2 007", kPath), (Counts{2, 7}));
  // A blank line gives an empty list, not an error. The mismatch with the symbols is left to
  // parse_poscar.
  EXPECT_EQ(*parse_atom_counts("  \t ", kPath), Counts{});
  // The largest 64-bit value still fits; one more is refused in the table of messages above.
  EXPECT_EQ(*parse_atom_counts("18446744073709551615 0", kPath),
            (Counts{18446744073709551615u, 0}));
  // Only ASCII digits count, and the refused token is quoted as it was written.
  const auto bad = parse_atom_counts("1 ２", kPath);  // FULLWIDTH DIGIT TWO
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid atom count in POSCAR `run dir/POSCAR`: '２'");
}

// TOLVEX_TEST_DATA_DIR has to be defined as a string by the build.
std::string read_fixture(const std::string& name) {
  return testing::read_file(std::string(TOLVEX_TEST_DATA_DIR) + "/poscar/" + name);
}

// Allows an absolute error of 1e-12 for values that come out of rounded products. The label and
// the component index tell which number is off.
void expect_near(const Vec3& actual, const Vec3& expected, const std::string& what) {
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(actual[c], expected[c], 1e-12) << what << " " << c;
}

TEST(ParsePoscarFixtures, Vasp5WithSymbols) {
  const auto parsed = parse_poscar(read_fixture("MnO_rocksalt.vasp"), "MnO_rocksalt.vasp");
  ASSERT_TRUE(parsed) << parsed.error().message();
  // Halving a double is exact, so a / 2 can be compared without a tolerance even though 4.445
  // itself is rounded.
  const double a = 4.445;
  EXPECT_EQ(parsed->cell, (Cell{{{a, 0, 0}, {0, a, 0}, {0, 0, a}}}));
  ASSERT_EQ(parsed->positions.size(), 8u);
  EXPECT_EQ(parsed->positions[1], (Vec3{0, a / 2, a / 2}));
  EXPECT_EQ(parsed->positions[7], (Vec3{a / 2, a / 2, a / 2}));
}

TEST(ParsePoscarFixtures, SelectiveDynamicsWithFlags) {
  const auto parsed = parse_poscar(read_fixture("Cu_slab_selective.vasp"), "Cu_slab_selective.vasp");
  ASSERT_TRUE(parsed) << parsed.error().message();
  ASSERT_EQ(parsed->positions.size(), 3u);
  expect_near(parsed->positions[0], {0, 0, 0}, "atom 0");
  // 1.2763 is half of the slab's 2.5526 edge, and 1.805 is a height within its third vector of
  // length 20.
  expect_near(parsed->positions[1], {1.2763, 1.2763, 1.805}, "atom 1");
  expect_near(parsed->positions[2], {0, 0, 3.61}, "atom 2");
}

TEST(ParsePoscarFixtures, CartesianWithThreeScaleFactors) {
  const auto parsed = parse_poscar(read_fixture("Co_hcp_cartesian.vasp"), "Co_hcp_cartesian.vasp");
  ASSERT_TRUE(parsed) << parsed.error().message();
  expect_near(parsed->cell[0], {2.507, 0, 0}, "a1");
  // The factors are left as products to show the scaling by component: y is 2.507 * 0.866...,
  // about 2.171, whereas z values are multiples of 4.069.
  expect_near(parsed->cell[1], {-1.2535, 2.507 * 0.8660254037844386, 0}, "a2");
  expect_near(parsed->cell[2], {0, 0, 4.069}, "a3");
  ASSERT_EQ(parsed->positions.size(), 2u);
  expect_near(parsed->positions[0], {0, 2.507 * 0.5773502691896258, 4.069 * 0.25}, "atom 0");
  expect_near(parsed->positions[1], {1.2535, 2.507 * 0.2886751345948129, 4.069 * 0.75}, "atom 1");
}

TEST(ParsePoscarFixtures, ContcarWithVelocitiesAfterTheAtoms) {
  const auto parsed = parse_poscar(read_fixture("CONTCAR.relaxed"), "CONTCAR.relaxed");
  ASSERT_TRUE(parsed) << parsed.error().message();
  // The lines after the atoms must not be taken for further positions, so the size matters as much
  // as the values.
  ASSERT_EQ(parsed->positions.size(), 2u);
  EXPECT_EQ(parsed->positions[1], (Vec3{1.4156, 1.4156, 1.4156}));
}

}  // namespace
}  // namespace tolvex::config
