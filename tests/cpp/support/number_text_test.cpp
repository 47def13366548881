/*
 * Pins the exact text of numbers in four notations: plain positional digits, a debug form that
 * switches to an exponent, a fixed number of decimals, and a pure exponent form. One table sends
 * each double through the first three, so their differences stand side by side; the smaller tests
 * cover rounding, the exponent form, lists and padding.
 */
#include "support/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolvex {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
  double value;
  const char* plain;
  const char* debug;
  const char* fixed4;
};

TEST(NumberText, FormsOfOneValue) {
  const Case cases[] = {
      {300.0, "300", "300.0", "300.0000"},
      {0.5, "0.5", "0.5", "0.5000"},
      {1e-7, "0.0000001", "1e-7", "0.0000"},
      {-0.0, "-0", "-0.0", "-0.0000"},
      {0.0, "0", "0.0", "0.0000"},
      {1e20, "100000000000000000000", "1e20", "100000000000000000000.0000"},
      {2.5e16, "25000000000000000", "2.5e16", "25000000000000000.0000"},
      {1e16, "10000000000000000", "1e16", "10000000000000000.0000"},
      // Beyond 2^53 the plain form is the shortest digits padded with zeros, while the fixed
      // form writes the exact value of the double.
      {1e23, "100000000000000000000000", "1e23", "99999999999999991611392.0000"},
      {1180591620717411303424.0, "1180591620717411300000", "1.1805916207174113e21",
       "1180591620717411303424.0000"},
      {-1.2345678901234566e25, "-12345678901234566000000000", "-1.2345678901234566e25",
       "-12345678901234566097272832.0000"},
      {9999999999999998.0, "9999999999999998", "9999999999999998.0", "9999999999999998.0000"},
      {1e-4, "0.0001", "0.0001", "0.0001"},
      {0.99e-4, "0.000099", "9.9e-5", "0.0001"},
      {-1e-200, nullptr, "-1e-200", "-0.0000"},
      {8.617333262145e-05, "0.00008617333262145", "8.617333262145e-5", "0.0001"},
      {0.30000000000000004, "0.30000000000000004", "0.30000000000000004", "0.3000"},
      {kNaN, "NaN", "NaN", "NaN"},
      {kInf, "inf", "inf", "inf"},
      {-kInf, "-inf", "-inf", "-inf"},
      // Ties go to the even digit, from the exact value of the double.
      {0.125, "0.125", "0.125", "0.1250"},
      {1.00005, "1.00005", "1.00005", "1.0001"},  // the double is just above the tie
      {2.5, "2.5", "2.5", "2.5000"},
      {2.00025, "2.00025", "2.00025", "2.0002"},  // the double is just below the tie
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug);
    // A null entry skips the plain check; -1e-200 would need 200 decimal places.
    if (c.plain) {
      EXPECT_EQ(format_plain(c.value), c.plain);
    }
    EXPECT_EQ(format_debug(c.value), c.debug);
    EXPECT_EQ(format_fixed(c.value, 4), c.fixed4);
  }
}

// These ties are exact in binary: 0.03125 lies midway between 0.0312 and 0.0313, and the even last
// digit wins. A negative value that rounds to zero keeps its minus sign.
TEST(NumberText, FixedRoundsTiesToEven) {
  EXPECT_EQ(format_fixed(0.5, 0), "0");
  EXPECT_EQ(format_fixed(1.5, 0), "2");
  EXPECT_EQ(format_fixed(2.5, 0), "2");
  EXPECT_EQ(format_fixed(-0.00001, 4), "-0.0000");
  EXPECT_EQ(format_fixed(0.03125, 4), "0.0312");
  EXPECT_EQ(format_fixed(12.3456789, 1), "12.3");
}

// Without a digit count the shortest digits are written; with one, exactly that many follow the
// point. Rounding can carry into the exponent: 9.9999996e6 at five digits becomes 10.00000e6,
// written as 1.00000e7.
TEST(NumberText, ExponentForm) {
  EXPECT_EQ(format_exponent(2.5e16), "2.5e16");
  EXPECT_EQ(format_exponent(-1e-200), "-1e-200");
  EXPECT_EQ(format_exponent(1234567.0, 5), "1.23457e6");
  EXPECT_EQ(format_exponent(0.00005, 5), "5.00000e-5");
  EXPECT_EQ(format_exponent(9.9999996e6, 5), "1.00000e7");
  EXPECT_EQ(format_exponent(1e100, 5), "1.00000e100");
  EXPECT_EQ(format_exponent(-kInf, 5), "-inf");
}

// The width is a minimum, so longer text is returned whole.
TEST(NumberText, ListAndPadding) {
  const double values[] = {1.0, -0.0, 1e-5};
  EXPECT_EQ(format_debug_list(values, 3), "[1.0, -0.0, 1e-5]");
  EXPECT_EQ(format_debug_list(values, 0), "[]");
  EXPECT_EQ(pad_right("ab", 4), "ab  ");
  EXPECT_EQ(pad_right("abcdef", 4), "abcdef");
  EXPECT_EQ(pad_left("ab", 4), "  ab");
  EXPECT_EQ(pad_left("-1", 3), " -1");
  EXPECT_EQ(pad_left("abcdef", 4), "abcdef");
}

}  // namespace
}  // namespace tolvex
