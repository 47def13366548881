// Conversion of integer and float literals: the narrowest integer category, the nearest
// double, and the overflow cases a reader reports.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "config/toml_document.hpp"
#include "support/int128.hpp"

namespace tolvex::config::toml {
namespace {

// The 1 is widened before the shift, since shifting an int by 64 or 127 places is undefined.
constexpr u128 kTwoTo64 = u128{1} << 64;
constexpr u128 kTwoTo127 = u128{1} << 127;

// Builds the decimal digits from the last to the first: 17 gives `7`, then `17`. The do-while runs
// once for zero, so that yields `0` rather than an empty string.
std::string to_text(u128 value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

TEST(TomlNumbers, IntegersTakeTheNarrowestCategoryThatHoldsThem) {
  struct Case {
    std::string literal;
    IntegerFit fit;
    i128 value;  // compared for I64 and I128
  };
  // The limits are held as i128 so that `i64_min - 1` in the table does not overflow.
  const i128 i64_min = std::numeric_limits<std::int64_t>::min();
  const i128 i64_max = std::numeric_limits<std::int64_t>::max();
  // The rows step over each boundary: 2^63 - 1 is I64, 2^63 is U64, 2^64 is I128, 2^127 is U128
  // and 2^128 overflows. On the negative side -2^63 - 1 moves to I128 and -2^127 - 1 overflows.
  // The row for -2^127 is computed as -(2^127 - 1) - 1 because +2^127 does not fit an i128.
  const Case cases[] = {
      {"0", IntegerFit::I64, 0},
      {"-0", IntegerFit::I64, 0},
      {"+17", IntegerFit::I64, 17},
      {"-17", IntegerFit::I64, -17},
      {"1_000", IntegerFit::I64, 1000},
      {"0xdead_BEEF", IntegerFit::I64, 0xdeadbeef},
      {"0o755", IntegerFit::I64, 0755},
      {"0b1010", IntegerFit::I64, 10},
      {"9223372036854775807", IntegerFit::I64, i64_max},
      {"-9223372036854775808", IntegerFit::I64, i64_min},
      {"0x7fffffffffffffff", IntegerFit::I64, i64_max},
      {"9223372036854775808", IntegerFit::U64, 0},
      {"18446744073709551615", IntegerFit::U64, 0},
      {"0xffff_ffff_ffff_ffff", IntegerFit::U64, 0},
      {"18446744073709551616", IntegerFit::I128, static_cast<i128>(kTwoTo64)},
      {"-9223372036854775809", IntegerFit::I128, i64_min - 1},
      {to_text(kTwoTo127 - 1), IntegerFit::I128, static_cast<i128>(kTwoTo127 - 1)},
      {"-" + to_text(kTwoTo127), IntegerFit::I128, -static_cast<i128>(kTwoTo127 - 1) - 1},
      {to_text(kTwoTo127), IntegerFit::U128, 0},
      {to_text(~u128{0}), IntegerFit::U128, 0},
      {"340282366920938463463374607431768211456", IntegerFit::Overflow, 0},  // 2^128
      {"-" + to_text(kTwoTo127 + 1), IntegerFit::Overflow, 0},
      {"1" + std::string(100, '0'), IntegerFit::Overflow, 0},
  };
  for (const Case& c : cases) {
    const IntegerValue v = convert_integer(c.literal);
    EXPECT_EQ(v.fit, c.fit) << c.literal;
    // In the other rows `value` is a filler 0; their numbers are checked through unsigned_value
    // below.
    if (c.fit == IntegerFit::I64 || c.fit == IntegerFit::I128) {
      EXPECT_TRUE(v.signed_value == c.value) << c.literal;
    }
  }
  EXPECT_TRUE(convert_integer("18446744073709551615").unsigned_value == kTwoTo64 - 1);
  EXPECT_TRUE(convert_integer(to_text(~u128{0})).unsigned_value == ~u128{0});
  EXPECT_TRUE(convert_integer("0x8000000000000000").unsigned_value == kTwoTo64 / 2);
}

TEST(TomlNumbers, FloatsConvertToTheNearestDouble) {
  struct Case {
    const char* literal;
    double value;
    bool overflowed;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // 1.7976931348623157e308 is the largest finite double, and a last digit of 9 rounds past it.
  // Digits and exponent count together: `123456789e301` is about 1.2e309 and overflows although
  // 1e301 would fit. Values too small become a zero that keeps its sign, without the overflow
  // flag.
  const Case cases[] = {
      {"0.1", 0.1, false},
      {"+1.5", 1.5, false},
      {"-6.5e-3", -6.5e-3, false},
      {"6.626E-34", 6.626e-34, false},
      {"1_000.5", 1000.5, false},
      {"1e1_0", 1e10, false},
      {"-0.0", -0.0, false},
      {"0e0", 0.0, false},
      {"1.7976931348623157e308", 1.7976931348623157e308, false},
      {"5e-324", 5e-324, false},
      {"9007199254740993.0", 9007199254740992.0, false},  // a tie rounds to even
      {"inf", inf, false},
      {"+inf", inf, false},
      {"-inf", -inf, false},
      {"1e400", inf, true},
      {"-1e400", -inf, true},
      {"1.7976931348623159e308", inf, true},
      {"1e-400", 0.0, false},
      {"-1e-400", -0.0, false},
      {"0.000001e-330", 0.0, false},
      {"123456789e301", inf, true},
  };
  for (const Case& c : cases) {
    const FloatValue v = convert_float(c.literal);
    // The comparison is exact, not approximate, because the nearest double is a single value.
    EXPECT_EQ(v.value, c.value) << c.literal;
    // Needed for the zero rows, since -0.0 and 0.0 compare equal.
    EXPECT_EQ(std::signbit(v.value), std::signbit(c.value)) << c.literal;
    // The flag alone separates a written `inf` from `1e400`, as both have the value infinity.
    EXPECT_EQ(v.overflowed, c.overflowed) << c.literal;
  }
  // NaN is unequal to itself, so these literals cannot be rows of the table above.
  for (const char* literal : {"nan", "+nan", "-nan"}) {
    const FloatValue v = convert_float(literal);
    EXPECT_TRUE(std::isnan(v.value)) << literal;
    EXPECT_FALSE(v.overflowed) << literal;
  }
}

// A text that is no float literal gives NaN, also when a prefix of it would be out of range,
// and whatever follows that prefix.
TEST(TomlNumbers, TextsThatAreNoFloatLiteralGiveNan) {
  const std::string cases[] = {
      "1.5x",
      "1e400x",
      "-1e-400 ",
      "1" + std::string(400, '0') + "!e" + std::string(40, '\x01'),
      "1" + std::string(400, '0') + "!e-" + std::string(40, '9'),
  };
  for (const std::string& text : cases) {
    const FloatValue v = convert_float(text);
    // The message shows 12 characters because some of these texts run to over 400.
    EXPECT_TRUE(std::isnan(v.value)) << text.substr(0, 12);
    // `1e400x` must not be reported as an overflow on the strength of its `1e400` prefix.
    EXPECT_FALSE(v.overflowed) << text.substr(0, 12);
  }
}

}  // namespace
}  // namespace tolvex::config::toml
