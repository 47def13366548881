/*
 * Turns doubles into text through std::to_chars, then reshapes the result. Each number formatter
 * first lets special_text answer for NaN and the infinities, because the code after it expects
 * digits and, in scientific form, an 'e'. format_debug picks between format_plain and
 * format_exponent by magnitude, and format_debug_list applies it to each element. The padding
 * helpers work on finished text.
 */
#include "support/number_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tolvex {
namespace {

// NaN and the infinities, written the same in every form; empty for a finite value.
std::string_view special_text(double value) {
  // Tested first and without regard to sign, so a NaN with its sign bit set also reads NaN.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return {};
}

}  // namespace

std::string format_plain(double value) {
  if (auto special = special_text(value); !special.empty()) return std::string(special);
  // The shortest round-trip digits come from the scientific form; written positionally they
  // are padded with zeros. (The fixed form of to_chars would write the exact value of a large
  // double instead: 99999999999999991611392 for 1e23.)
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::string result;
  if (text.front() == '-') {
    result += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  // Drops the point and keeps the digits: 1234.5 arrives as 1.2345e+03 and leaves digits 12345
  // with exponent 3.
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  std::string_view exponent_text = text.substr(e + 1);
  // from_chars accepts a minus sign but not a plus sign.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  // The value is 0.d1d2d3... * 10^(exponent + 1).
  const int count = static_cast<int>(digits.size());
  // No fraction remains: 300 has digits 3 and exponent 2, so two zeros follow. Zero takes this
  // branch as well and gives 0.
  if (exponent >= count - 1) {
    result += digits;
    result.append(static_cast<std::size_t>(exponent - (count - 1)), '0');
  } else if (exponent >= 0) {
    // The point falls inside the digits: 12345 with exponent 3 splits after four digits into
    // 1234.5.
    const auto integral = static_cast<std::size_t>(exponent + 1);
    result += digits.substr(0, integral);
    result += '.';
    result += digits.substr(integral);
  } else {
    // For 0.05 the digits are 5 and the exponent -2, so one zero goes between the point and the
    // digits.
    result += "0.";
    result.append(static_cast<std::size_t>(-exponent - 1), '0');
    result += digits;
  }
  return result;
}

std::string format_debug(double value) {
  if (auto special = special_text(value); !special.empty()) return std::string(special);
  const double magnitude = std::fabs(value);
  // Negative zero equals 0.0 and so takes the positional form, where format_plain keeps its sign:
  // -0.0.
  if (value == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    std::string text = format_plain(value);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  return format_exponent(value);
}

std::string format_exponent(double value, int precision) {
  if (auto special = special_text(value); !special.empty()) return std::string(special);
  char buffer[64];
  const auto [end, ec] =
      precision < 0
          ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific)
          : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific,
                          precision);
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  std::string result(text.substr(0, e + 1));
  std::string_view exponent = text.substr(e + 1);
  // to_chars writes a sign and at least two exponent digits. The minus is kept, the plus and
  // leading zeros go, but one digit stays: 1e-05 becomes 1e-5 and 1e+00 becomes 1e0.
  if (exponent.front() == '-') {
    result += '-';
    exponent.remove_prefix(1);
  } else if (exponent.front() == '+') {
    exponent.remove_prefix(1);
  }
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  result += exponent;
  return result;
}

// With a count of 0 no element is read and the text is [].
std::string format_debug_list(const double* values, std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text += format_debug(values[i]);
  }
  text += ']';
  return text;
}

std::string format_fixed(double value, int decimals) {
  if (auto special = special_text(value); !special.empty()) return std::string(special);
  // The largest doubles have 309 integral digits; with sign and point that leaves room for 89
  // decimals.
  char buffer[400];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, end);
}

// The width is compared with size(), so it counts bytes: a two-byte UTF-8 letter uses up two
// places.
std::string pad_right(std::string_view text, std::size_t width) {
  std::string result(text);
  if (result.size() < width) result.append(width - result.size(), ' ');
  return result;
}

std::string pad_left(std::string_view text, std::size_t width) {
  std::string result;
  // The test must come before the subtraction, which is unsigned and would wrap for a longer text.
  if (text.size() < width) result.assign(width - text.size(), ' ');
  result += text;
  return result;
}

}  // namespace tolvex
