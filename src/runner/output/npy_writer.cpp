/*
 * Builds the bytes that precede the values in a .npy file: the shape is rendered as a Python dict,
 * then framed with magic, version, length and padding.
 */
#include "runner/output/npy_writer.hpp"

#include <cstdint>

namespace tolvex::runner {

std::string npy_header_text(std::span<const std::size_t> shape) {
  std::string text = "{'descr': '<f8', 'fortran_order': False, 'shape': (";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  // A one-axis tuple needs its trailing comma to stay a tuple in Python.
  if (shape.size() == 1) text += ',';
  text += ")}";
  return text;
}

std::string npy_prefix(std::span<const std::size_t> shape) {
  const std::string text = npy_header_text(shape);
  // Version 1.0: magic 6, version 2, length 2; version 2.0 has a 4-byte length.
  std::size_t fixed = 10;
  std::size_t unpadded = fixed + text.size() + 1;
  // A 69-character text gives unpadded 80, so 48 blanks and a header length of 118, in total 128
  // bytes. An exact multiple of 64 still gains 64 blanks.
  std::size_t header_length = text.size() + (64 - unpadded % 64) + 1;
  const bool version2 = header_length > 0xFFFF;
  if (version2) {
    // Two more length bytes shift the alignment, so the padding is worked out again.
    fixed = 12;
    unpadded = fixed + text.size() + 1;
    header_length = text.size() + (64 - unpadded % 64) + 1;
  }
  std::string prefix = "\x93NUMPY";
  prefix += static_cast<char>(version2 ? 2 : 1);
  prefix += '\0';
  const int length_bytes = version2 ? 4 : 2;
  // Lowest byte first: 118 is written as 0x76, 0x00.
  for (int b = 0; b < length_bytes; ++b) {
    prefix += static_cast<char>((static_cast<std::uint64_t>(header_length) >> (8 * b)) & 0xFF);
  }
  prefix += text;
  prefix.append(header_length - text.size() - 1, ' ');
  prefix += '\n';
  return prefix;
}

}  // namespace tolvex::runner
