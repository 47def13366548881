#pragma once
// The readers of the scalar and list types of a configuration: each takes one value of the
// document tree and returns the typed value, or the reading error placed at that value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/config_read_error.hpp"
#include "config/toml_document.hpp"
#include "support/expected.hpp"
#include "support/int128.hpp"

namespace tolvex::config {

template <class T>
using ReadResult = Expected<T, ConfigReadError>;

// The expected-type words of counts (unsigned) and cell offsets (signed) in every message.
inline constexpr std::string_view kCountWord = "usize";
inline constexpr std::string_view kOffsetWord = "isize";

// The error at `value`'s span.
ConfigReadError error_at(const toml::Value& value, std::string message);

// "invalid type: {unexpected}, expected {expected}" at `value`; for a number literal that
// does not convert, the conversion error instead ("integer number overflowed").
ConfigReadError invalid_type(const toml::Value& value, std::string_view expected);

// "invalid length {length}, expected {expected}" at `value`.
ConfigReadError invalid_length(const toml::Value& value, std::size_t length, std::string_view expected);

// The unexpected text of a value of a 64-bit integer range ("integer `-4`").
std::string integer_text(i128 value);
// The decimal digits of a 128-bit value, with a minus sign when negative.
std::string decimal_text(i128 value);
std::string decimal_text(u128 value);
// "floating point `2.0`", "floating point `NaN`", "floating point `-inf`".
std::string float_text(double value);
// `string "..."` with the text escaped as the message shows it.
std::string string_text(std::string_view text);

// Converts every number literal inside `value` (of a key that names no field), failing on
// the first that overflows; nothing else about the value is checked.
ReadResult<void> walk_ignored(const toml::Value& value);

ReadResult<std::uint64_t> read_count(const toml::Value& value);  // expected text: usize
ReadResult<std::uint64_t> read_index(const toml::Value& value);  // expected text: u64
ReadResult<std::int64_t> read_offset(const toml::Value& value);  // expected text: isize
ReadResult<double> read_real(const toml::Value& value);          // expected text: f64
ReadResult<bool> read_switch(const toml::Value& value);          // "a boolean"
ReadResult<std::string> read_text(const toml::Value& value);     // "a string"

// A list of any length ("a sequence"): every element read by `read_element` in order.
template <class Reader>
auto read_list(const toml::Value& value, Reader read_element)
    -> ReadResult<std::vector<typename std::invoke_result_t<Reader, const toml::Value&>::value_type>> {
  using Element = typename std::invoke_result_t<Reader, const toml::Value&>::value_type;
  if (value.kind != toml::ValueKind::Array) return unexpected(invalid_type(value, "a sequence"));
  std::vector<Element> list;
  list.reserve(value.items.size());
  for (const toml::Value& item : value.items) {
    TOLVEX_TRY(auto element, read_element(item));
    list.push_back(std::move(element));
  }
  return list;
}

// A fixed array of N ("an array of length N"): the first N elements read in order, further
// elements ignored unread; fewer than N fail with the number present, once those are read.
template <std::size_t N, class Reader>
auto read_fixed_array(const toml::Value& value, Reader read_element)
    -> ReadResult<std::array<typename std::invoke_result_t<Reader, const toml::Value&>::value_type, N>> {
  using Element = typename std::invoke_result_t<Reader, const toml::Value&>::value_type;
  static_assert(N == 2 || N == 3);
  constexpr std::string_view expected = N == 3 ? "an array of length 3" : "an array of length 2";
  if (value.kind != toml::ValueKind::Array) return unexpected(invalid_type(value, expected));
  std::array<Element, N> array{};
  std::size_t k = 0;
  for (; k < N && k < value.items.size(); ++k) {
    TOLVEX_TRY(array[k], read_element(value.items[k]));
  }
  if (k < N) return unexpected(invalid_length(value, k, expected));
  return array;
}

}  // namespace tolvex::config
