/*
 * Turns doubles into text and pads text to a column width, using std::to_chars so that the locale
 * has no effect. Each formatter settles NaN and the infinities first, so only finite values reach
 * the conversion. The list form builds on the debug form, which uses the plain form for mid-sized
 * values.
 */
#include "number_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tolvex {
namespace {

// NaN and the infinities, written the same in every form; empty for a finite value.
std::string_view special_text(double value) {
  // NaN is tested first and loses its sign; only infinities keep theirs.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return {};
}

}  // namespace

std::string format_plain(double value) {
  if (auto special = special_text(value); !special.empty()) return std::string(special);
  // Without a precision, to_chars writes the fewest digits that read back to the same double: 1.0
  // gives "1". The largest double needs 309 digits, which fits.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, end);
}

std::string format_debug(double value) {
  if (auto special = special_text(value); !special.empty()) return std::string(special);
  const double magnitude = std::fabs(value);
  // Zero is named separately because it lies below 1e-4; negative zero also passes and gives
  // "-0.0".
  if (value == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    std::string text = format_plain(value);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  std::string result(text.substr(0, e));
  result += 'e';
  // The exponent loses its plus sign and leading zeros: "1e+16" becomes "1e16" and "1e-05" becomes
  // "1e-5".
  std::string_view exponent = text.substr(e + 1);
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
  char buffer[400];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, end);
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string result(text);
  // Longer text is returned uncut; the test also keeps the unsigned subtraction from wrapping.
  if (result.size() < width) result.append(width - result.size(), ' ');
  return result;
}

std::string pad_left(std::string_view text, std::size_t width) {
  std::string result;
  if (text.size() < width) result.assign(width - text.size(), ' ');
  result += text;
  return result;
}

}  // namespace tolvex
