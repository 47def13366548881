// Conversion of the integer and float literals that the document tree keeps as text.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "config/toml_document.hpp"

namespace tolvex::config::toml {
namespace {

// Setting all bits gives the largest u128, and shifting that right by one clears the sign bit,
// giving the largest i128.
constexpr u128 kU128Max = ~u128{0};
constexpr u128 kI128Max = kU128Max >> 1;
constexpr u128 kI64Max = static_cast<u128>(std::numeric_limits<std::int64_t>::max());
constexpr u128 kU64Max = static_cast<u128>(std::numeric_limits<std::uint64_t>::max());

// 99 is above every radix used here, so a character that is no digit fails the same radix test as
// a digit that is too large, such as 8 in an octal literal.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// The power of ten of the leading non-zero digit of a decimal literal without underscores
// and sign ("123.4e5" gives 7, "0.05" gives -2); only its sign matters, to tell an overflow
// from an underflow.
long long leading_decimal_exponent(std::string_view digits) {
  const std::size_t exponent_at = digits.find_first_of("eE");
  const std::string_view mantissa = digits.substr(0, exponent_at);
  const std::size_t point = mantissa.find('.');
  const std::size_t int_digits = point == std::string_view::npos ? mantissa.size() : point;
  long long leading = 0;
  const std::size_t first = mantissa.find_first_not_of("0.");
  if (first != std::string_view::npos) {
    // For "123.4" this is 3 - 1 - 0 = 2; for "0.05" int_digits is 1 and first is 3, so it is -(3 -
    // 1) = -2. A mantissa of zeros skips this and keeps 0.
    leading = first < int_digits ? static_cast<long long>(int_digits - 1 - first)
                                 : -static_cast<long long>(first - int_digits);
  }
  long long exponent = 0;
  if (exponent_at != std::string_view::npos) {
    std::size_t i = exponent_at + 1;
    bool negative = false;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) negative = digits[i++] == '-';
    for (; i < digits.size(); ++i) {
      // The cap stops a long exponent from overflowing: the last step taken gives at most
      // 9,999,999,999, and later digits are dropped without changing the sign.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (digits[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return leading + exponent;
}

}  // namespace

// Gathers the digits into an unsigned magnitude and then picks the first fit that holds it.
// Malformed and too large literals both return the result as it was constructed.
IntegerValue convert_integer(std::string_view literal) {
  IntegerValue result;
  std::size_t i = 0;
  bool negative = false;
  if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) negative = literal[i++] == '-';
  unsigned radix = 10;
  if (literal.size() - i >= 2 && literal[i] == '0') {
    const char prefix = literal[i + 1];
    if (prefix == 'x') radix = 16;
    if (prefix == 'o') radix = 8;
    if (prefix == 'b') radix = 2;
    if (radix != 10) i += 2;
  }
  u128 magnitude = 0;
  bool any_digit = false;
  for (; i < literal.size(); ++i) {
    if (literal[i] == '_') continue;
    const int digit = digit_value(literal[i]);
    if (static_cast<unsigned>(digit) >= radix) return result;  // no integer literal
    // Dividing the limit keeps the test itself from wrapping: magnitude * radix + digit fits
    // exactly when magnitude is at most (max - digit) / radix, rounded down.
    if (magnitude > (kU128Max - static_cast<unsigned>(digit)) / radix) return result;
    magnitude = magnitude * radix + static_cast<unsigned>(digit);
    any_digit = true;
  }
  if (!any_digit) return result;
  if (negative) {
    // The negative range reaches one further than the positive one, so -9223372036854775808, with
    // a magnitude of kI64Max + 1, is still I64.
    if (magnitude <= kI64Max + 1) {
      result.fit = IntegerFit::I64;
    } else if (magnitude <= kI128Max + 1) {
      result.fit = IntegerFit::I128;
    } else {
      return result;
    }
    // -(magnitude) computed without overflowing at -2^127.
    result.signed_value = -static_cast<i128>(magnitude - 1) - 1;
    return result;
  }
  result.unsigned_value = magnitude;
  if (magnitude <= kI64Max) {
    result.fit = IntegerFit::I64;
  } else if (magnitude <= kU64Max) {
    result.fit = IntegerFit::U64;
  } else if (magnitude <= kI128Max) {
    result.fit = IntegerFit::I128;
  } else {
    result.fit = IntegerFit::U128;
    // Returns before signed_value is set, because i128 cannot hold this magnitude.
    return result;
  }
  result.signed_value = static_cast<i128>(magnitude);
  return result;
}

// The sign is taken off here because from_chars accepts no leading plus, and it is put back at the
// end, which also keeps the sign of -0.0.
FloatValue convert_float(std::string_view literal) {
  FloatValue result;
  std::string digits;
  digits.reserve(literal.size());
  for (const char c : literal) {
    if (c != '_') digits += c;
  }
  bool negative = false;
  std::string_view body = digits;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // Returning from here skips the assignment to overflowed, so a written inf is not reported as a
  // finite literal that grew too large.
  if (body == "inf") {
    result.value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return result;
  }
  if (body == "nan") {
    result.value = std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
    return result;
  }
  double magnitude = 0.0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), magnitude,
                                            std::chars_format::general);
  // The end pointer catches trailing characters; the error code is needed as well because an empty
  // body begins and ends at the same place.
  if (end != body.data() + body.size() || (error != std::errc{} && error != std::errc::result_out_of_range)) {
    magnitude = std::numeric_limits<double>::quiet_NaN();  // no float literal
  } else if (error == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when it overflows to infinity or underflows to zero.
    magnitude = leading_decimal_exponent(body) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  result.value = negative ? -magnitude : magnitude;
  // "1e400" has exponent 400 and ends as infinity with this flag set; "1e-400" has exponent -400
  // and ends as zero without it.
  result.overflowed = std::isinf(magnitude);
  return result;
}

}  // namespace tolvex::config::toml
