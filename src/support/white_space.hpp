#pragma once
// Unicode white space: the characters with the White_Space property, by which configured
// texts are trimmed and POSCAR lines are split into tokens.

#include <cstddef>
#include <string_view>

#include "support/utf8.hpp"

namespace tolvex {

// Whether `code` has the White_Space property: U+0009 to U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
constexpr bool is_white_space(char32_t code) noexcept {
  return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 ||
         code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 ||
         code == 0x2029 || code == 0x202F || code == 0x205F || code == 0x3000;
}

// The length in bytes of the white-space character that starts at byte `pos` of `text`, or 0
// when none does (bytes that are not well-formed UTF-8 are never white space).
constexpr std::size_t white_space_length(std::string_view text, std::size_t pos = 0) noexcept {
  const utf8::Decoded character = utf8::decode(text, pos);
  return character.length != 0 && is_white_space(character.code) ? character.length : 0;
}

// Whether `text` holds nothing but white space, so that it is empty once trimmed. A text
// that is not well-formed UTF-8 is not blank: an overlong C0 A0 is not a blank.
constexpr bool is_blank(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = white_space_length(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

}  // namespace tolvex
