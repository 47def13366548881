#pragma once
// The number texts shared by every message, the configuration summary, file names and
// progress lines. None of them depends on the locale.

#include <string>
#include <string_view>

namespace tolvex {

// The shortest decimal that reads back as the same double, positional, never an exponent
// (shortest digits padded with zeros, so 1e23 is 100000000000000000000000):
// 300, 0.5, 0.0000001, -0, NaN, inf, -inf.
std::string format_plain(double value);

// A list element: the shortest round-trip digits with at least one decimal (1.0, -0.0) when
// the value is zero or 1e-4 <= |x| < 1e16, else exponent form (1e-5, 2.5e16); NaN, inf, -inf.
std::string format_debug(double value);

// Scientific form, the exponent without plus sign or leading zeros: the shortest round-trip
// digits (2.5e16, 1e-5) when `precision` is negative, else exactly `precision` decimals rounded
// from the exact value, ties to even (format_exponent(1234567.0, 5) == "1.23457e6");
// NaN, inf, -inf.
std::string format_exponent(double value, int precision = -1);

// "[a, b, c]" with every element in the list-element form.
std::string format_debug_list(const double* values, std::size_t count);

// Exactly `decimals` decimals rounded from the exact value of the double, ties to even,
// keeping the minus sign of negative zero: format_fixed(300.0, 4) == "300.0000";
// NaN, inf and -inf are written without decimals.
std::string format_fixed(double value, int decimals);

// `text` padded on the right with blanks to `width` characters; a longer text is kept whole.
std::string pad_right(std::string_view text, std::size_t width);

// `text` padded on the left with blanks to `width` characters; a longer text is kept whole.
std::string pad_left(std::string_view text, std::size_t width);

}  // namespace tolvex
