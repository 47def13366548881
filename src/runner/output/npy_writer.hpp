#pragma once
// The NumPy `.npy` form of a little-endian f64 array in C order: a prefix of magic, version,
// header length and a Python-literal header padded with blanks to a multiple of 64 bytes,
// then the values.

#include <cstddef>
#include <span>
#include <string>

namespace tolvex::runner {

// The header text for `shape`, e.g. for (3, 1, 4, 4, 1, 3):
// {'descr': '<f8', 'fortran_order': False, 'shape': (3, 1, 4, 4, 1, 3)}
std::string npy_header_text(std::span<const std::size_t> shape);

// Everything that precedes the values: the magic "\x93NUMPY", version 1.0 (2.0 when the
// header length does not fit 16 bits), the little-endian header length, the header text,
// 1 to 64 blanks and a newline, together a multiple of 64 bytes long.
std::string npy_prefix(std::span<const std::size_t> shape);

}  // namespace tolvex::runner
