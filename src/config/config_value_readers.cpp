/*
 * Turns values of the parsed document into typed configuration values, or into errors that carry
 * the value's span. Numbers arrive as literal text and are converted only when a reader, an error
 * message or `walk_ignored` needs them, so an overflow surfaces at that moment. A reader checks
 * the kind first, then converts, then checks the range; `invalid_type` and `invalid_value` word
 * the failures. No state is kept between calls.
 */
#include "config/config_value_readers.hpp"

#include <cmath>
#include <cstdio>

#include "support/number_text.hpp"

namespace tolvex::config {
namespace {

using toml::IntegerFit;
using toml::Value;
using toml::ValueKind;

// Overflow becomes an error here, so the callers' switches on `fit` deal only with literals that
// were converted.
ReadResult<toml::IntegerValue> convert_integer_value(const Value& value) {
  toml::IntegerValue integer = toml::convert_integer(value.text);
  if (integer.fit == IntegerFit::Overflow) return unexpected(error_at(value, "integer number overflowed"));
  return integer;
}

ReadResult<double> convert_float_value(const Value& value) {
  const toml::FloatValue converted = toml::convert_float(value.text);
  if (converted.overflowed) return unexpected(error_at(value, "floating-point number overflowed"));
  return converted.value;
}

// The wording depends on the width of the number. -4 gives "integer `-4`", while
// 18446744073709551616, one past the unsigned 64-bit range, gets the suffix "as u128". A negative
// number too wide for 64 bits gets "as i128".
std::string unexpected_integer_text(const toml::IntegerValue& integer) {
  switch (integer.fit) {
    case IntegerFit::I64: return integer_text(integer.signed_value);
    case IntegerFit::U64: return "integer `" + decimal_text(integer.unsigned_value) + "`";
    case IntegerFit::I128:
      if (integer.signed_value < 0) return "integer `" + decimal_text(integer.signed_value) + "` as i128";
      return "integer `" + decimal_text(integer.signed_value) + "` as u128";
    case IntegerFit::U128:
    // Both cases leave the switch for the return below. Callers pass integers that went through
    // `convert_integer_value`, which has already rejected Overflow.
    case IntegerFit::Overflow: break;
  }
  return "integer `" + decimal_text(integer.unsigned_value) + "` as u128";
}

// "invalid value: {unexpected}, expected {expected}" for an integer outside the type's range.
ConfigReadError invalid_value(const Value& value, const toml::IntegerValue& integer, std::string_view expected) {
  std::string message = "invalid value: " + unexpected_integer_text(integer) + ", expected ";
  message += expected;
  return error_at(value, std::move(message));
}

// The reader behind counts and indexes; `expected` changes only the message. A negative number is
// the right type with a bad value, so -4 as a count reports "invalid value: integer `-4`, expected
// usize".
ReadResult<std::uint64_t> read_unsigned(const Value& value, std::string_view expected) {
  if (value.kind != ValueKind::Integer) return unexpected(invalid_type(value, expected));
  TOLVEX_TRY(const toml::IntegerValue integer, convert_integer_value(value));
  switch (integer.fit) {
    case IntegerFit::I64:
      if (integer.signed_value < 0) return unexpected(invalid_value(value, integer, expected));
      return static_cast<std::uint64_t>(integer.signed_value);
    case IntegerFit::U64: return static_cast<std::uint64_t>(integer.unsigned_value);
    // An integer wider than 64 bits counts as a wrong type instead of a bad value.
    default: return unexpected(invalid_type(value, expected));
  }
}

}  // namespace

ConfigReadError error_at(const Value& value, std::string message) {
  return ConfigReadError{std::move(message), value.span, nullptr};
}

ConfigReadError invalid_type(const Value& value, std::string_view expected) {
  std::string unexpected_text;
  switch (value.kind) {
    case ValueKind::String: unexpected_text = string_text(value.text); break;
    case ValueKind::Integer: {
      // The literal is converted just to be quoted in the message. If that fails, the overflow is
      // reported in place of the type mismatch.
      auto integer = convert_integer_value(value);
      if (!integer) return std::move(integer).error();
      unexpected_text = unexpected_integer_text(*integer);
      break;
    }
    case ValueKind::Float: {
      auto number = convert_float_value(value);
      if (!number) return std::move(number).error();
      unexpected_text = float_text(*number);
      break;
    }
    case ValueKind::Boolean: unexpected_text = value.boolean ? "boolean `true`" : "boolean `false`"; break;
    case ValueKind::Array: unexpected_text = "sequence"; break;
    case ValueKind::Datetime:  // a datetime reads as a table
    case ValueKind::Table: unexpected_text = "map"; break;
  }
  std::string message = "invalid type: " + unexpected_text + ", expected ";
  message += expected;
  return error_at(value, std::move(message));
}

ConfigReadError invalid_length(const Value& value, std::size_t length, std::string_view expected) {
  std::string message = "invalid length " + std::to_string(length) + ", expected ";
  message += expected;
  return error_at(value, std::move(message));
}

std::string decimal_text(u128 value) {
  // The largest 128-bit value has 39 digits, so 40 places are enough. The loop stores the lowest
  // digit first and runs at least once, which makes zero come out as "0".
  char digits[40];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  // Reading the buffer from its end restores the usual order: 120 is stored as 0, 2, 1 and leaves
  // as "120".
  std::string text;
  while (count > 0) text += digits[--count];
  return text;
}

std::string decimal_text(i128 value) {
  if (value >= 0) return decimal_text(static_cast<u128>(value));
  // The magnitude of the most negative value only exists unsigned.
  return "-" + decimal_text(static_cast<u128>(0) - static_cast<u128>(value));
}

std::string integer_text(i128 value) { return "integer `" + decimal_text(value) + "`"; }

std::string float_text(double value) {
  std::string text = format_plain(value);
  // A whole number may be formatted without a point, and the suffix keeps it from looking like an
  // integer: 2 becomes "2.0". NaN and the infinities are excluded, as "inf.0" would be no number.
  if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
  return "floating point `" + text + "`";
}

std::string string_text(std::string_view text) {
  std::string quoted = "string \"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Inside this switch `continue` moves on to the next byte of the text, while `break` goes on
    // to the control character checks below.
    switch (byte) {
      case '"': quoted += "\\\""; continue;
      case '\\': quoted += "\\\\"; continue;
      case '\t': quoted += "\\t"; continue;
      case '\n': quoted += "\\n"; continue;
      case '\r': quoted += "\\r"; continue;
      case '\0': quoted += "\\0"; continue;
      default: break;
    }
    unsigned code = 0;
    if (byte < 0x20 || byte == 0x7F) {
      code = byte;
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      code = static_cast<unsigned char>(text[i + 1]);  // U+0080..U+009F are C2 80..C2 9F
      // The second byte of the pair is already part of `code`; without this step it would be
      // handled again as a character of its own.
      ++i;
    } else {
      // Other bytes are copied unchanged, so the remaining multi-byte UTF-8 characters pass
      // through whole, one byte at a time.
      quoted += static_cast<char>(byte);
      continue;
    }
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\u{%x}", code);
    quoted += escape;
  }
  quoted += '"';
  return quoted;
}

// Goes depth first through arrays and tables and stops at the first number that overflows, so even
// an unknown key can make reading fail. Empty containers, strings, booleans and datetimes pass.
ReadResult<void> walk_ignored(const Value& value) {
  switch (value.kind) {
    case ValueKind::Integer: {
      auto integer = convert_integer_value(value);
      if (!integer) return unexpected(std::move(integer).error());
      return {};
    }
    case ValueKind::Float: {
      auto number = convert_float_value(value);
      if (!number) return unexpected(std::move(number).error());
      return {};
    }
    case ValueKind::Array:
      for (const Value& item : value.items) TOLVEX_TRY_VOID(walk_ignored(item));
      return {};
    case ValueKind::Table:
      for (const toml::Entry& entry : value.entries) TOLVEX_TRY_VOID(walk_ignored(entry.value));
      return {};
    default: return {};
  }
}

ReadResult<std::uint64_t> read_count(const Value& value) { return read_unsigned(value, kCountWord); }

ReadResult<std::uint64_t> read_index(const Value& value) { return read_unsigned(value, "u64"); }

// The limits mirror those of `read_unsigned`. Negative numbers are accepted, 9223372036854775808
// is an invalid value because it fits only the unsigned 64-bit range, and anything wider is an
// invalid type.
ReadResult<std::int64_t> read_offset(const Value& value) {
  if (value.kind != ValueKind::Integer) return unexpected(invalid_type(value, kOffsetWord));
  TOLVEX_TRY(const toml::IntegerValue integer, convert_integer_value(value));
  switch (integer.fit) {
    case IntegerFit::I64: return static_cast<std::int64_t>(integer.signed_value);
    case IntegerFit::U64: return unexpected(invalid_value(value, integer, kOffsetWord));
    default: return unexpected(invalid_type(value, kOffsetWord));
  }
}

// Integers are accepted too, so 300 reads as 300.0. Above 2^53 the conversion may round to a
// neighbouring double, and integers wider than 64 bits are refused.
ReadResult<double> read_real(const Value& value) {
  if (value.kind == ValueKind::Float) return convert_float_value(value);
  if (value.kind != ValueKind::Integer) return unexpected(invalid_type(value, "f64"));
  TOLVEX_TRY(const toml::IntegerValue integer, convert_integer_value(value));
  switch (integer.fit) {
    case IntegerFit::I64: return static_cast<double>(static_cast<std::int64_t>(integer.signed_value));
    case IntegerFit::U64: return static_cast<double>(static_cast<std::uint64_t>(integer.unsigned_value));
    default: return unexpected(invalid_type(value, "f64"));
  }
}

ReadResult<bool> read_switch(const Value& value) {
  // Nothing is coerced: the number 1 and the string "true" are both type errors.
  if (value.kind != ValueKind::Boolean) return unexpected(invalid_type(value, "a boolean"));
  return value.boolean;
}

ReadResult<std::string> read_text(const Value& value) {
  // Numbers also keep their literal in `text`, so without this check an unquoted 12 would be
  // returned as the string "12".
  if (value.kind != ValueKind::String) return unexpected(invalid_type(value, "a string"));
  return value.text;
}

}  // namespace tolvex::config
