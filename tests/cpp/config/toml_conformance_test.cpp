// Runs every case of the TOML 1.1.0 conformance suite: each valid document must parse into
// the tree its tagged JSON describes, value by value and type by type, and each invalid one
// must be rejected with a description from the parser's vocabulary.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/temp_dir.hpp"
#include "config/toml_document.hpp"
#include "support/utf8.hpp"

namespace tolvex::config::toml {
namespace {

// A std::string rather than a bare literal, so that the expressions below can build paths from it
// with `+`.
const std::string kSuiteDir = TOLVEX_TOML_TEST_DIR;

using testing::read_file;

// ---- a small reader for the suite's expected JSON documents ----

struct Json {
  // Numbers, `true`, `false` and `null` share Other; the comparison needs just objects, arrays and
  // strings told apart.
  enum class Kind { Object, Array, String, Other } kind = Kind::Other;
  // Holds the decoded characters of a String or the raw token of an Other; objects and arrays
  // leave it empty.
  std::string text;
  // Members stay in document order and duplicates are kept, so the size counts what was written.
  std::vector<std::pair<std::string, Json>> members;
  std::vector<Json> items;
};

// Recursive descent over one text: value() calls itself for nested values, and the functions share
// the cursor p_, which stands just past what was read on success. After a failure the output may
// be half filled and must not be used.
class JsonReader {
 public:
  // The reader keeps a view, not a copy, so the text must outlive it.
  explicit JsonReader(std::string_view text) : s_(text) {}

  // Succeeds only if nothing but white space follows the top-level value: `{} x` leaves the cursor
  // on `x` and gives false.
  bool read(Json& out) {
    if (!value(out)) return false;
    skip_ws();
    return p_ == s_.size();
  }

 private:
  void skip_ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) ++p_;
  }

  // The first character picks the form. Members and items are appended, so `out` must be a fresh
  // Json.
  bool value(Json& out) {
    skip_ws();
    if (p_ >= s_.size()) return false;
    const char c = s_[p_];
    if (c == '{') {
      out.kind = Json::Kind::Object;
      ++p_;
      skip_ws();
      if (p_ < s_.size() && s_[p_] == '}') return ++p_, true;
      for (;;) {
        skip_ws();
        std::string key;
        // Asking for a key right after a comma is what rejects `{"a": 1,}`: the cursor then stands
        // on `}`, which opens no string.
        if (!string(key)) return false;
        skip_ws();
        if (p_ >= s_.size() || s_[p_++] != ':') return false;
        Json member;
        if (!value(member)) return false;
        out.members.emplace_back(std::move(key), std::move(member));
        skip_ws();
        if (p_ >= s_.size()) return false;
        if (s_[p_] == ',') {
          ++p_;
          continue;
        }
        return s_[p_++] == '}';
      }
    }
    if (c == '[') {
      out.kind = Json::Kind::Array;
      ++p_;
      skip_ws();
      if (p_ < s_.size() && s_[p_] == ']') return ++p_, true;
      for (;;) {
        Json item;
        // `[1,]` fails here: the token loop at the end of value() meets `]` at once, takes no
        // characters and returns false.
        if (!value(item)) return false;
        out.items.push_back(std::move(item));
        skip_ws();
        if (p_ >= s_.size()) return false;
        if (s_[p_] == ',') {
          ++p_;
          continue;
        }
        return s_[p_++] == ']';
      }
    }
    if (c == '"') {
      out.kind = Json::Kind::String;
      return string(out.text);
    }
    const std::size_t start = p_;
    while (p_ < s_.size() && s_[p_] != ',' && s_[p_] != '}' && s_[p_] != ']' && s_[p_] != ' ' &&
           s_[p_] != '\n')
      ++p_;
    out.kind = Json::Kind::Other;
    out.text.assign(s_.substr(start, p_ - start));
    return p_ > start;
  }

  // from_chars stops at the first character that is no hex digit, so the test of `end` rejects
  // `12"x`, where it stops after two. The cursor moves only on success.
  bool hex4(std::uint32_t& cp) {
    if (p_ + 4 > s_.size()) return false;
    cp = 0;
    const auto [end, error] = std::from_chars(s_.data() + p_, s_.data() + p_ + 4, cp, 16);
    if (error != std::errc{} || end != s_.data() + p_ + 4) return false;
    p_ += 4;
    return true;
  }

  // Appends the decoded text from the opening quote to the closing one. A text that ends before
  // the closing quote, or right after a backslash, gives false.
  bool string(std::string& out) {
    if (p_ >= s_.size() || s_[p_] != '"') return false;
    ++p_;
    while (p_ < s_.size()) {
      const char c = s_[p_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (p_ >= s_.size()) return false;
      const char e = s_[p_++];
      switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (p_ + 2 > s_.size() || s_[p_] != '\\' || s_[p_ + 1] != 'u') return false;
            p_ += 2;
            if (!hex4(low)) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8::append(out, cp);
          break;
        }
        // Covers `\"`, `\\` and `\/`, where the character stands for itself.
        default: out += e; break;
      }
    }
    return false;
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

// ---- comparison with the expected document ----

// The suite's datetimes compare as instants written alike: `T` and `Z` in capitals, a blank
// separator read as `T`, left-out seconds as :00, and no trailing zeros in the fraction.
std::string normalise_datetime(std::string text) {
  for (char& c : text) {
    if (c == 't') c = 'T';
    if (c == 'z') c = 'Z';
  }
  // The test of text[4] tells a date from a local time: `1979-05-27 07:32` has `-` there,
  // `07:32:00.500` has `2`.
  if (text.size() > 10 && text[4] == '-' && text[10] == ' ') text[10] = 'T';
  // The first colon follows the hour. A local date has none and is returned with no further
  // change.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return text;
  // In `1979-05-27T07:32+01:30` the colon is at 13, so index 16 holds `+` instead of a second
  // colon and `:00` goes in before it. A bare `07:32` ends at index 5 and gets its seconds
  // appended.
  const std::size_t after_minutes = colon + 3;
  if (after_minutes >= text.size() || text[after_minutes] != ':') text.insert(after_minutes, ":00");
  const std::size_t point = text.find('.', colon);
  if (point != std::string::npos) {
    // `end` stops at the first character that is no digit, so an offset or `Z` survives the erase:
    // `00.500-07:00` becomes `00.5-07:00`.
    std::size_t end = point + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    std::size_t last = end;
    while (last > point + 1 && text[last - 1] == '0') --last;
    // A fraction of zeros alone goes together with its point, so `00.000Z` and `00Z` compare
    // equal.
    if (last == point + 1) last = point;
    text.erase(last, end - last);
  }
  return text;
}

// Tells a leaf from a table that happens to have the keys `type` and `value`: in such a table the
// two members are tagged objects themselves, not strings, so the kind test fails.
bool is_tagged_scalar(const Json& json) {
  if (json.kind != Json::Kind::Object || json.members.size() != 2) return false;
  const Json* type = nullptr;
  const Json* value = nullptr;
  for (const auto& [key, member] : json.members) {
    if (key == "type") type = &member;
    if (key == "value") value = &member;
  }
  return type && value && type->kind == Json::Kind::String && value->kind == Json::Kind::String;
}

// Walks the parsed tree and the expected JSON side by side and collects differences in `faults`
// instead of stopping at the first one. An empty list after compare() means a match.
class Comparer {
 public:
  // Spans are checked against this text, so it must be the very text that was parsed, and it must
  // outlive the Comparer.
  explicit Comparer(std::string_view text) : text_(text) {}

  std::vector<std::string> faults;

  // `path` names the place in fault messages: empty for the root, then `.list`, then `.list[0]`. A
  // wrong kind or array length ends the comparison of that subtree, while its siblings are still
  // compared.
  void compare(const Value& value, const Json& json, const std::string& path) {
    check_span(value, path);
    if (is_tagged_scalar(json)) {
      compare_scalar(value, json.members[0].first == "type" ? json.members[0].second.text : json.members[1].second.text,
                     json.members[0].first == "value" ? json.members[0].second.text : json.members[1].second.text,
                     path);
      return;
    }
    if (json.kind == Json::Kind::Array) {
      if (value.kind != ValueKind::Array) return fault(path, "expected an array");
      if (value.items.size() != json.items.size()) return fault(path, "array length differs");
      for (std::size_t i = 0; i < json.items.size(); ++i) {
        compare(value.items[i], json.items[i], path + "[" + std::to_string(i) + "]");
      }
      return;
    }
    if (json.kind != Json::Kind::Object) return fault(path, "unreadable expected value");
    if (value.kind != ValueKind::Table) return fault(path, "expected a table");
    // Starting at 1 compares neighbours and does nothing for a table with fewer than two keys. The
    // strict `<` also catches a repeated key.
    for (std::size_t i = 1; i < value.entries.size(); ++i) {
      if (!(value.entries[i - 1].key < value.entries[i].key)) fault(path, "keys not in ascending byte order");
    }
    // The loop below looks up just the expected keys, so a surplus key in the parsed table shows
    // up through this count alone.
    if (value.entries.size() != json.members.size()) fault(path, "number of keys differs");
    for (const auto& [key, member] : json.members) {
      const Entry* entry = value.find(key);
      if (entry == nullptr) {
        fault(path + "." + key, "missing");
        continue;
      }
      check_key_span(*entry, path + "." + key);
      compare(entry->value, member, path + "." + key);
    }
  }

 private:
  void fault(const std::string& path, const std::string& what) { faults.push_back(path + ": " + what); }

  // substr throws when the start lies past the end of the text, so callers check the bounds first.
  std::string_view span_text(Span span) const { return text_.substr(span.start, span.end - span.start); }

  void check_key_span(const Entry& entry, const std::string& path) {
    const Span span = entry.key_span;
    // An empty key span is a fault even for the empty key, whose `""` covers two bytes.
    if (span.start >= span.end || span.end > text_.size()) return fault(path, "bad key span");
    const char first = text_[span.start];
    // A quoted key may contain escapes, so its source text need not equal the decoded key; bare
    // keys must match exactly.
    if (first != '"' && first != '\'' && span_text(span) != entry.key) fault(path, "key span text differs");
  }

  void check_span(const Value& value, const std::string& path) {
    const Span span = value.span;
    if (span.start > span.end || span.end > text_.size()) return fault(path, "span out of the text");
    // Only the root has an empty path: even a child with an empty key gets the path `.`.
    if (path.empty()) {
      if (!(span == Span{0, 0})) fault(path, "root span is not 0..0");
      return;
    }
    const std::string_view text = span_text(span);
    switch (value.kind) {
      case ValueKind::String:
        // The test for emptiness comes first because front() and back() of an empty view are
        // undefined.
        if (text.empty() || (text.front() != '"' && text.front() != '\'') || text.back() != text.front()) {
          fault(path, "string span does not cover its quotes");
        }
        break;
      case ValueKind::Integer:
      case ValueKind::Float:
      case ValueKind::Datetime:
        // Here value.text is the literal as written, underscores included, so it must equal the
        // source byte for byte.
        if (text != value.text) fault(path, "literal span differs from its text");
        break;
      case ValueKind::Boolean:
        if (text != (value.boolean ? "true" : "false")) fault(path, "boolean span differs");
        break;
      case ValueKind::Array:
        if (text.empty() || text.front() != '[' || text.back() != ']') fault(path, "array span without brackets");
        break;
      // A table's span can be a header such as `[grid]` or the braces of an inline table, so
      // nothing beyond its range is checked.
      case ValueKind::Table:
        break;
    }
  }

  void compare_scalar(const Value& value, const std::string& type, const std::string& expected,
                      const std::string& path) {
    if (type == "string") {
      if (value.kind != ValueKind::String) return fault(path, "expected a string");
      if (value.text != expected) fault(path, "string differs");
    } else if (type == "integer") {
      if (value.kind != ValueKind::Integer) return fault(path, "expected an integer");
      std::int64_t want = 0;
      const auto [end, error] = std::from_chars(expected.data(), expected.data() + expected.size(), want);
      // The whole string must be consumed, so a malformed expectation is reported instead of being
      // compared by its leading digits.
      if (error != std::errc{} || end != expected.data() + expected.size()) return fault(path, "bad expected integer");
      const IntegerValue have = convert_integer(value.text);
      if (have.fit != IntegerFit::I64 || have.signed_value != want) fault(path, "integer differs: " + value.text);
    } else if (type == "float") {
      if (value.kind != ValueKind::Float) return fault(path, "expected a float");
      const FloatValue have = convert_float(value.text);
      if (have.overflowed) fault(path, "float overflowed");
      // NaN equals nothing, itself included, so isnan takes the place of a comparison. Its sign is
      // not looked at.
      if (expected == "nan") {
        if (!std::isnan(have.value)) fault(path, "expected nan");
        return;
      }
      if (expected == "inf" || expected == "+inf" || expected == "-inf") {
        if (!std::isinf(have.value) || std::signbit(have.value) != (expected[0] == '-')) fault(path, "expected " + expected);
        return;
      }
      std::string_view digits = expected;
      // std::from_chars accepts no leading `+`.
      if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
      double want = 0;
      std::from_chars(digits.data(), digits.data() + digits.size(), want);
      // -0.0 == 0.0 holds, so the sign bits are compared as well.
      if (have.value != want || std::signbit(have.value) != std::signbit(want)) {
        fault(path, "float differs: " + value.text + " vs " + expected);
      }
    } else if (type == "bool") {
      if (value.kind != ValueKind::Boolean) return fault(path, "expected a boolean");
      if (value.boolean != (expected == "true")) fault(path, "boolean differs");
    } else {
      // Each branch below sets `kind` or returns, so it is not read unset.
      DatetimeKind kind;
      if (type == "datetime") {
        kind = DatetimeKind::OffsetDateTime;
      } else if (type == "datetime-local") {
        kind = DatetimeKind::LocalDateTime;
      } else if (type == "date-local") {
        kind = DatetimeKind::LocalDate;
      } else if (type == "time-local") {
        kind = DatetimeKind::LocalTime;
      } else {
        return fault(path, "unknown expected type " + type);
      }
      if (value.kind != ValueKind::Datetime) return fault(path, "expected a " + type);
      if (value.datetime_kind != kind) fault(path, "datetime form differs");
      if (normalise_datetime(value.text) != normalise_datetime(expected)) {
        fault(path, "datetime differs: " + value.text + " vs " + expected);
      }
    }
  }

  std::string_view text_;
};

// The descriptions a syntax error may carry, each alone or followed by ", expected ...".
bool in_vocabulary(const std::string& message) {
  static const char* const kDescriptions[] = {
      "duplicate key", "invalid table", "missing value for key", "unclosed array table", "unclosed table",
      "unexpected content", "recursion limit", "cannot recurse further; max recursion depth met",
      "cannot extend value of type array with a dotted key",
      "cannot extend value of type inline table with a dotted key", "invalid datetime", "invalid float",
      "invalid boolean", "invalid date-time", "invalid integer number", "invalid hexadecimal number",
      "invalid octal number", "invalid binary number", "invalid literal string",
      "invalid multi-line basic string", "invalid multi-line literal string", "invalid basic string",
      "invalid unquoted key", "unquoted keys cannot be empty", "keys cannot be multi-line basic strings",
      "keys cannot be multi-line literal strings", "string values must be quoted",
      "carriage return must be followed by newline", "redundant numeric sign", "nanoseconds overflowed",
      "invalid comment character", "missing comment start", "unexpected content between comment and newline",
      "extra `=`", "missing array opening", "missing inline table opening", "missing value",
      "extra comma in array", "missing comma between array elements", "unclosed array",
      "unexpected `=` in array", "extra assignment between key-value pairs", "extra comma in inline table",
      "invalid inline table element", "missing assignment between key-value pairs",
      "missing comma between key-value pairs", "missing key for inline table element",
      "unclosed inline table", "unexpected key or value", "key with no value", "missing escaped value",
      "invalid value", "too few unicode value digits", "missing opening quote", "unexpected leading zero",
      "integers with a radix cannot be signed", "radix must be lowercase", "redundant integer number prefix",
      "invalid exponent", "invalid fraction", "invalid mantissa", "`_` may only go between digits",
      "unexpected sign", "invalid year", "invalid month", "invalid day", "invalid hour", "invalid minute",
      "invalid second", "invalid nanosecond", "invalid offset", "invalid date", "invalid time",
  };
  for (const char* description : kDescriptions) {
    const std::string d = description;
    if (message == d) return true;
    // `, expected ` has 11 characters. For "unclosed array, expected `]`" the description takes
    // 14, so the first 25 are compared, and the size test demands something after them.
    if (message.compare(0, d.size() + 11, d + ", expected ") == 0 && message.size() > d.size() + 11) return true;
  }
  return false;
}

TEST(TomlConformance, EveryCaseOfTheSuite) {
  // The suite is not part of the project: a clone on its own skips this test, and CI, which
  // sets TOLVEX_REQUIRE_TOML_TEST=1, fails without it.
  if (!std::filesystem::is_directory(kSuiteDir)) {
    const char* require = std::getenv("TOLVEX_REQUIRE_TOML_TEST");
    if (require != nullptr && std::string_view(require) == "1") {
      FAIL() << "the TOML conformance suite (toml-test) is expected in " << kSuiteDir
             << ", and TOLVEX_REQUIRE_TOML_TEST=1 makes its absence a failure";
    }
    GTEST_SKIP() << "the TOML conformance suite (toml-test) is expected in " << kSuiteDir
                 << "; this test runs once it is there";
  }
  std::ifstream list(kSuiteDir + "/files-toml-1.1.0");
  ASSERT_TRUE(list) << "cannot read the case list in " << kSuiteDir;
  std::vector<std::string> misses;
  int valid_total = 0;
  int valid_passed = 0;
  int invalid_total = 0;
  int invalid_passed = 0;
  std::string name;
  while (std::getline(list, name)) {
    // The size test keeps `name.size() - 5` from wrapping round on short lines, which would make
    // substr throw.
    if (name.size() < 5 || name.substr(name.size() - 5) != ".toml") continue;
    const std::string text = read_file(kSuiteDir + "/" + name);
    const auto parsed = parse(text);
    // rfind with position 0 tries just the start of the name, so this is a prefix test. A name
    // without the prefix counts as a valid case.
    if (name.rfind("invalid/", 0) == 0) {
      ++invalid_total;
      if (parsed) {
        misses.push_back(name + ": accepted");
        continue;
      }
      const ParseError& error = parsed.error();
      if (error.span.start > error.span.end || error.span.end > text.size()) {
        misses.push_back(name + ": error span out of the text");
      } else if (!in_vocabulary(error.message)) {
        misses.push_back(name + ": description outside the vocabulary: " + error.message);
      } else {
        ++invalid_passed;
      }
      continue;
    }
    ++valid_total;
    if (!parsed) {
      misses.push_back(name + ": rejected with \"" + parsed.error().message + "\" at " +
                       std::to_string(parsed.error().span.start));
      continue;
    }
    // `valid/x.toml` has its expected tree in `valid/x.json`.
    const std::string json_name = name.substr(0, name.size() - 5) + ".json";
    Json expected;
    // The reader views the text loaded in this expression, which lives until the full expression
    // ends. Creating the reader and calling read() must therefore stay in one statement.
    if (!JsonReader(read_file(kSuiteDir + "/" + json_name)).read(expected)) {
      misses.push_back(json_name + ": unreadable");
      continue;
    }
    Comparer comparer(text);
    comparer.compare(*parsed, expected, "");
    if (comparer.faults.empty()) {
      ++valid_passed;
    } else {
      for (const std::string& fault : comparer.faults) misses.push_back(name + ": " + fault);
    }
  }
  std::cout << "valid cases: " << valid_passed << " of " << valid_total << " passed; invalid cases: "
            << invalid_passed << " of " << invalid_total << " rejected\n";
  // These floors make the test fail when the list is empty or cut short; without them it would
  // pass having checked little or nothing.
  EXPECT_GT(valid_total, 200);
  EXPECT_GT(invalid_total, 400);
  std::string report;
  for (const std::string& miss : misses) report += miss + "\n";
  EXPECT_TRUE(misses.empty()) << misses.size() << " misses:\n" << report;
}

}  // namespace
}  // namespace tolvex::config::toml
