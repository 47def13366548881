#pragma once
// The TOML document tree: every key and value carries the byte span of its text, tables
// keep their keys in ascending byte order, and integer and float literals stay text until
// a reader converts them.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.hpp"
#include "support/int128.hpp"

namespace tolvex::config::toml {

// A half-open range of byte offsets start..end into the parsed text.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

enum class ValueKind { String, Integer, Float, Boolean, Datetime, Array, Table };

// Which of the four TOML date-time forms a datetime value is.
enum class DatetimeKind { OffsetDateTime, LocalDateTime, LocalDate, LocalTime };

struct Entry;

// One value of the tree. Which fields are meaningful depends on `kind`:
// - String: `text` holds the decoded string (escapes resolved).
// - Integer, Float: `text` holds the literal exactly as written (sign, prefix, underscores
//   and all); convert it with convert_integer / convert_float.
// - Boolean: `boolean`.
// - Datetime: `text` holds the literal as written, `datetime_kind` its form.
// - Array: `items`, in text order.
// - Table: `entries`, in ascending byte order of their keys, each key at most once.
struct Value {
  ValueKind kind = ValueKind::Table;
  Span span;
  std::string text;
  bool boolean = false;
  DatetimeKind datetime_kind = DatetimeKind::OffsetDateTime;
  std::vector<Value> items;
  std::vector<Entry> entries;

  // The entry with this key in a table, or nullptr.
  const Entry* find(std::string_view key) const;
};

struct Entry {
  std::string key;  // decoded key text
  Span key_span;
  Value value;
};

// The first syntax error of a text: a description from the parser's fixed vocabulary
// (with ", expected ..." where it names what it expected) and the offending span.
struct ParseError {
  std::string message;
  Span span;
};

// Arrays and tables nest at most this deep below the root; deeper text fails with a
// "recursion limit" error instead of exhausting the stack of the parser or of a reader.
inline constexpr std::size_t kMaxNestingDepth = 128;

// Parses a whole TOML 1.1.0 text (a leading UTF-8 byte-order mark is skipped) into its root
// table, whose span is 0..0.
Expected<Value, ParseError> parse(std::string_view text);

// The value of an integer literal, by the narrowest of the four categories it fits.
enum class IntegerFit { I64, U64, I128, U128, Overflow };
struct IntegerValue {
  IntegerFit fit = IntegerFit::Overflow;
  // The value, exact for I64, U64 and I128 (I64 and I128 values may be negative).
  i128 signed_value = 0;
  // The value of a non-negative literal, exact for every fit but Overflow (U128 included).
  u128 unsigned_value = 0;
};
// Converts a literal as written in a TOML text ("-17", "0xdead_beef", "1_000"); a text that
// is no integer literal gives Overflow.
IntegerValue convert_integer(std::string_view literal);

// Converts a float literal as written ("6.626e-34", "-inf", "nan", "1_000.5") to the
// nearest double. `overflowed` is set when the result is infinite although the literal is
// not one of the TOML infinities. A text that is no float literal gives NaN.
struct FloatValue {
  double value = 0.0;
  bool overflowed = false;
};
FloatValue convert_float(std::string_view literal);

}  // namespace tolvex::config::toml
