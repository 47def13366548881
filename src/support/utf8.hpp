#pragma once
// UTF-8, decoded and checked by one set of rules for the whole system: a character is a
// well-formed sequence of one to four bytes. Not well-formed are overlong forms (C0 A0 for a
// blank), surrogates (U+D800 to U+DFFF), values above U+10FFFF, sequences cut short by the end
// of the text or by a byte that is not a continuation byte, and a continuation byte with no
// lead byte before it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvex::utf8 {

// Whether `byte` continues a sequence (10xxxxxx) rather than starting one.
constexpr bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// Whether `code` is a Unicode scalar value, one that UTF-8 can carry: at most U+10FFFF and
// not a surrogate.
constexpr bool is_scalar_value(char32_t code) noexcept {
  return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

// One character: its code point and its length in bytes. Length 0 (and code 0) when the bytes
// do not start a well-formed sequence.
struct Decoded {
  char32_t code = 0;
  std::size_t length = 0;
};

// The character that starts at byte `pos` of `text` (length 0 when `pos` is at or past the end).
constexpr Decoded decode(std::string_view text, std::size_t pos = 0) noexcept {
  // 0x100, past every byte value, stands for the end of the text: it never continues a sequence.
  const auto byte = [&](std::size_t k) -> char32_t {
    return pos + k < text.size() ? static_cast<unsigned char>(text[pos + k]) : char32_t{0x100};
  };
  const char32_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  // The range of the second byte excludes the overlong forms (after E0 and F0), the
  // surrogates (after ED) and the values past U+10FFFF (after F4).
  char32_t low = 0x80;
  char32_t high = 0xBF;
  std::size_t length = 0;
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  for (std::size_t k = 1; k < length; ++k) {
    const char32_t next = byte(k);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return {};
    code = (code << 6) | (next & 0x3F);
  }
  return {code, length};
}

// Whether the whole of `text` is well-formed UTF-8 (the empty text is).
constexpr bool is_valid(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = decode(text, pos).length;
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

// The number of characters of `text`, or nothing when it is not well-formed.
constexpr std::optional<std::size_t> count_characters(std::string_view text) noexcept {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = decode(text, pos).length;
    if (length == 0) return std::nullopt;
    pos += length;
    ++count;
  }
  return count;
}

// Appends the UTF-8 form of `code`, which must be a scalar value (is_scalar_value).
inline void append(std::string& out, char32_t code) {
  const auto put = [&](char32_t bits) { out += static_cast<char>(static_cast<unsigned char>(bits)); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | (code >> 6));
    put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | (code >> 12));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | (code >> 18));
    put(0x80 | ((code >> 12) & 0x3F));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  }
}

}  // namespace tolvex::utf8
