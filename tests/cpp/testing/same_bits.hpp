#pragma once
// Bit-for-bit comparison of doubles, for tests of the kernels' floating-point order.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tolvex::testing {

// True when a and b have the same bits (so +0.0 and -0.0 differ), or are both NaN. The payload
// and sign of a NaN are not compared: IEEE 754 leaves open which NaN operand an operation passes
// on, and the compiler may swap the operands of + and *; no result of a run shows them (a NaN
// energy change is rejected, a NaN sum is printed "NaN").
inline bool same_bits(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The exact value, for failure messages: hexadecimal floating point ("-0x1.8p+1", "-0x0p+0").
inline std::string exact_text(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

}  // namespace tolvex::testing
