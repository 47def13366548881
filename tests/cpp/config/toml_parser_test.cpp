// The document tree the parser builds (spans, key order, decoded values, table rules), its
// syntax errors, and its behaviour on hostile input.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/toml_document.hpp"

namespace tolvex::config::toml {

// Lets GoogleTest print a failed Span comparison as `4..7`. It finds this function by
// argument-dependent lookup, so it has to stand in the namespace of Span and not in the unnamed
// one below.
void PrintTo(const Span& span, std::ostream* out) { *out << span.start << ".." << span.end; }

namespace {

// Spans are half-open byte ranges, so the length is end minus start. The result is a view into
// `text` and must not outlive it.
std::string_view span_text(std::string_view text, Span span) {
  return text.substr(span.start, span.end - span.start);
}

// The value at a path such as "list[1][0]" or "point.y"; fails the test when it is absent.
const Value* lookup(const Value& root, std::string_view path) {
  const Value* value = &root;
  std::size_t i = 0;
  while (i < path.size() && value != nullptr) {
    if (path[i] == '[') {
      // For `list[1][0]` the first pass takes the key `list`, the second index 1, the third index
      // 0. A bracket opened in a path must be closed.
      const std::size_t close = path.find(']', i);
      const std::size_t index = std::stoul(std::string(path.substr(i + 1, close - i - 1)));
      // An index past the end gives null, which ends the loop instead of reading outside the
      // items.
      value = index < value->items.size() ? &value->items[index] : nullptr;
      i = close + 1;
    } else {
      if (path[i] == '.') ++i;
      // A key runs up to the next `.` or `[`, so a key that contains either cannot be reached this
      // way; blanks are fine, as in `quoted key`.
      const std::size_t end = path.find_first_of(".[", i);
      const Entry* entry = value->find(path.substr(i, end == std::string_view::npos ? path.npos : end - i));
      value = entry != nullptr ? &entry->value : nullptr;
      i = end == std::string_view::npos ? path.size() : end;
    }
  }
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this function
  // has to return one. Callers therefore still get null and must test for it.
  EXPECT_NE(value, nullptr) << "no value at " << path;
  return value;
}

// Shared by the two span tests and, as the opening part of a longer text, by the truncation test.
// The expected texts in those tests must be changed along with it.
const std::string kSample =
    "title = \"Lattice\"  # a comment\n"
    "count = 1_000\n"
    "ratio = -6.5e-3\n"
    "on = true\n"
    "when = 1979-05-27 07:32:00Z\n"
    "list = [ 1, [2, 3] ]\n"
    "point = { x = 1, y = 'two' }\n"
    "site.spin = 0.5\n"
    "\"quoted key\" = '''raw'''\n"
    "[grid]   # the grid\n"
    "dimensions = [4, 4, 4]\n"
    "[[exchange]]\n"
    "strength = 1\n"
    "[[exchange]]\n"
    "strength = 2\n";

TEST(TomlParser, EveryValueSpansItsOwnText) {
  const auto root = parse(kSample);
  ASSERT_TRUE(root) << root.error().message;
  // The parentheses keep the macro from taking the comma inside the braces as an argument
  // separator.
  EXPECT_EQ(root->span, (Span{0, 0}));
  struct Case {
    const char* path;
    const char* text;
  };
  // Container spans include their brackets or braces and string spans their quotes. A table opened
  // by a header spans the header alone, not the lines below it.
  const Case cases[] = {
      {"title", "\"Lattice\""},
      {"count", "1_000"},
      {"ratio", "-6.5e-3"},
      {"on", "true"},
      {"when", "1979-05-27 07:32:00Z"},
      {"list", "[ 1, [2, 3] ]"},
      {"list[1]", "[2, 3]"},
      {"list[1][0]", "2"},
      {"point", "{ x = 1, y = 'two' }"},
      {"point.y", "'two'"},
      {"site.spin", "0.5"},
      {"quoted key", "'''raw'''"},
      {"grid", "[grid]"},
      {"grid.dimensions", "[4, 4, 4]"},
      {"exchange[0]", "[[exchange]]"},
      {"exchange[1].strength", "2"},
  };
  for (const Case& c : cases) {
    const Value* value = lookup(*root, c.path);
    if (value != nullptr) {
      EXPECT_EQ(span_text(kSample, value->span), c.text) << c.path;
    }
  }
  // Both headers read `[[exchange]]`, so comparing text cannot show which one a span points at.
  // The start offsets are checked against the first and the last occurrence instead.
  const Value* first = lookup(*root, "exchange[0]");
  const Value* second = lookup(*root, "exchange[1]");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(span_text(kSample, second->span), "[[exchange]]");
  EXPECT_EQ(first->span.start, kSample.find("[[exchange]]"));
  EXPECT_EQ(second->span.start, kSample.rfind("[[exchange]]"));
}

TEST(TomlParser, EveryKeySpansItsOwnText) {
  const auto root = parse(kSample);
  ASSERT_TRUE(root);
  struct Case {
    const char* table;
    const char* key;
    const char* text;
  };
  // A quoted key spans its quotes too, while a key named in a header spans the bare name without
  // the brackets.
  const Case cases[] = {
      {"", "title", "title"},   {"", "quoted key", "\"quoted key\""},
      {"", "site", "site"},     {"site", "spin", "spin"},
      {"point", "x", "x"},      {"", "grid", "grid"},
      {"", "exchange", "exchange"},
  };
  for (const Case& c : cases) {
    // An empty table name stands for the root, since lookup() starts from there.
    const Value* table = *c.table ? lookup(*root, c.table) : &*root;
    ASSERT_NE(table, nullptr);
    const Entry* entry = table->find(c.key);
    ASSERT_NE(entry, nullptr) << c.key;
    EXPECT_EQ(span_text(kSample, entry->key_span), c.text) << c.key;
  }
}

TEST(TomlParser, HeaderSpanEndsAtItsClosingBracket) {
  const std::string text = "[simulation]  # comment after the header\nmodel = 'ising'\n";
  const auto root = parse(text);
  ASSERT_TRUE(root);
  // `[simulation]` is 10 letters and two brackets, so the span ends at 12, before the blanks and
  // the comment.
  EXPECT_EQ(root->find("simulation")->value.span, (Span{0, 12}));
}

TEST(TomlParser, ImplicitTableTakesTheSpanOfTheHeaderThatDefinesIt) {
  const std::string text = "[a.b]\nx = 1\n[a]\ny = 2\n";
  const auto root = parse(text);
  ASSERT_TRUE(root);
  const Entry* a = root->find("a");
  EXPECT_EQ(span_text(text, a->value.span), "[a]");
  // `[a.b]` and `x = 1` take 6 bytes each with their newlines, so the later `[a]` starts at 12 and
  // its key covers 13..14. The `a` implied by `[a.b]` at offset 1 no longer counts.
  EXPECT_EQ(a->key_span, (Span{13, 14}));
}

TEST(TomlParser, TablesKeepTheirKeysInAscendingByteOrder) {
  // Keys arrive out of order, and so do those of the dotted table `b`. The bytes 0xC3 0xA9 must
  // sort after `zeta`, which holds only if bytes are compared as unsigned.
  const auto root = parse("zeta = 1\n\"\xC3\xA9\" = 2\nalpha = 3\nAlpha = 4\n\"\" = 5\nb.z = 6\nb.a = 7\n");
  ASSERT_TRUE(root);
  std::vector<std::string> keys;
  for (const Entry& entry : root->entries) keys.push_back(entry.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"", "Alpha", "alpha", "b", "zeta", "\xC3\xA9"}));
  const Value& b = root->find("b")->value;
  ASSERT_EQ(b.entries.size(), 2u);
  EXPECT_EQ(b.entries[0].key, "a");
  EXPECT_EQ(b.entries[1].key, "z");
}

TEST(TomlParser, FindReturnsNullForAbsentKeysAndNonTables) {
  const auto root = parse("a = 1\nc = [1]\n");
  ASSERT_TRUE(root);
  EXPECT_NE(root->find("a"), nullptr);
  EXPECT_EQ(root->find("b"), nullptr);
  // The empty string is a legal key, so looking it up is an ordinary search that finds nothing
  // here.
  EXPECT_EQ(root->find(""), nullptr);
  // `c` holds an array; find() on it gives null, which lets callers chain lookups without testing
  // the kind first.
  EXPECT_EQ(root->find("c")->value.find("a"), nullptr);
}

TEST(TomlParser, ByteOrderMarkIsSkippedButCountedInSpans) {
  // The literal is split because a hex escape takes as many hex digits as follow, and the `a`
  // would join `\xBF`.
  const std::string text = "\xEF\xBB\xBF" "a = 1\n";
  const auto root = parse(text);
  ASSERT_TRUE(root);
  const Entry& a = root->entries.at(0);
  EXPECT_EQ(a.key, "a");
  // The mark takes 3 bytes, so `a` covers 3..4 and the `1` four bytes later covers 7..8.
  EXPECT_EQ(a.key_span, (Span{3, 4}));
  EXPECT_EQ(a.value.span, (Span{7, 8}));
}

TEST(TomlParser, StringsAreDecoded) {
  struct Case {
    const char* literal;
    const char* decoded;
  };
  // `\xe9` names the code point U+00E9 and so decodes to two UTF-8 bytes, not to the single byte
  // 0xE9. In multi-line strings the newline right after the opening quotes is dropped, and a
  // backslash at a line end swallows the newline and the indentation after it. Five closing quotes
  // are two of content and three that end the string.
  const Case cases[] = {
      {R"("tab\there")", "tab\there"},
      {R"("\b\f\n\r\"\\")", "\b\f\n\r\"\\"},
      {R"("\x41\e")", "A\x1B"},
      {R"("\xe9")", "\xC3\xA9"},
      {R"("\u00E9")", "\xC3\xA9"},
      {R"("\U0001F600")", "\xF0\x9F\x98\x80"},
      {R"('C:\path\n')", "C:\\path\\n"},
      {"\"\"\"\nfirst\nsecond\"\"\"", "first\nsecond"},
      {"\"\"\"one \\\n    two\"\"\"", "one two"},
      {"\"\"\"ends with \"\"\"\"\"", "ends with \"\""},
      {"'''\nraw \\n '' '''", "raw \\n '' "},
      {"''''quoted''''", "'quoted'"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("s = ") + c.literal + "\n";
    const auto root = parse(text);
    ASSERT_TRUE(root) << c.literal << ": " << root.error().message;
    const Value& s = root->find("s")->value;
    EXPECT_EQ(s.kind, ValueKind::String) << c.literal;
    EXPECT_EQ(s.text, c.decoded) << c.literal;
    // The span covers the source with quotes and escapes, whereas `text` above holds the decoded
    // characters.
    EXPECT_EQ(span_text(text, s.span), c.literal);
  }
}

TEST(TomlParser, ScalarKindsAndLiterals) {
  struct Case {
    const char* literal;
    ValueKind kind;
    DatetimeKind datetime_kind;
  };
  // Fills the datetime field in rows of other kinds, where it is not compared.
  constexpr DatetimeKind kAny = DatetimeKind::OffsetDateTime;
  // The parts present decide the datetime form: date, time and offset or `Z` give OffsetDateTime,
  // leaving out the offset gives LocalDateTime, and a date or time alone gives LocalDate or
  // LocalTime. Second 60 is accepted, as the last row shows.
  const Case cases[] = {
      {"0", ValueKind::Integer, kAny},
      {"-17", ValueKind::Integer, kAny},
      {"0xDEAD_beef", ValueKind::Integer, kAny},
      {"0o755", ValueKind::Integer, kAny},
      {"0b1_0", ValueKind::Integer, kAny},
      {"+1.5", ValueKind::Float, kAny},
      {"1e10", ValueKind::Float, kAny},
      {"0e0", ValueKind::Float, kAny},
      {"6.626E-34", ValueKind::Float, kAny},
      {"-inf", ValueKind::Float, kAny},
      {"nan", ValueKind::Float, kAny},
      {"1979-05-27T07:32:00Z", ValueKind::Datetime, DatetimeKind::OffsetDateTime},
      {"1979-05-27t07:32:00.999-07:00", ValueKind::Datetime, DatetimeKind::OffsetDateTime},
      {"1979-05-27T07:32+01:30", ValueKind::Datetime, DatetimeKind::OffsetDateTime},
      {"1979-05-27 07:32:00", ValueKind::Datetime, DatetimeKind::LocalDateTime},
      {"1979-05-27T07:32", ValueKind::Datetime, DatetimeKind::LocalDateTime},
      {"2024-02-29", ValueKind::Datetime, DatetimeKind::LocalDate},
      {"07:32", ValueKind::Datetime, DatetimeKind::LocalTime},
      {"23:59:60.5", ValueKind::Datetime, DatetimeKind::LocalTime},
  };
  for (const Case& c : cases) {
    // No newline follows the literal, so each one also has to end correctly at the end of the
    // input.
    const auto root = parse(std::string("v = ") + c.literal);
    ASSERT_TRUE(root) << c.literal << ": " << root.error().message;
    const Value& v = root->find("v")->value;
    EXPECT_EQ(v.kind, c.kind) << c.literal;
    // Numbers and datetimes keep their source text, underscores and letter case included;
    // conversion is a separate step.
    EXPECT_EQ(v.text, c.literal);
    if (c.kind == ValueKind::Datetime) {
      EXPECT_EQ(v.datetime_kind, c.datetime_kind) << c.literal;
    }
  }
  const auto booleans = parse("t = true\nf = false\n");
  ASSERT_TRUE(booleans);
  EXPECT_TRUE(booleans->find("t")->value.boolean);
  EXPECT_FALSE(booleans->find("f")->value.boolean);
}

// Documents the table rules accept, some of them only since TOML 1.1.
TEST(TomlParser, AcceptsTheTableRulesOfTheLanguage) {
  // `[a]` may follow `[a.b.c]` because `a` was merely implied until then. `[a.b]` may appear twice
  // when a new `[[a]]` stands between, since it then belongs to a different element.
  const char* const cases[] = {
      "a = { x = 1,\n  y = 2, # comment\n}\n",
      "[fruit]\napple.color = 'red'\n[fruit.apple.texture]\nsmooth = true\n",
      "[a.b.c]\n[a]\nx = 1\n",
      "[a.b.c]\n[a]\nb.d = 1\n",
      "[[a]]\n[a.b]\n[[a]]\n[a.b]\n",
      "[[a.b]]\n[a]\nx = 1\n",
      "x = [{ a.b = 1, a.c = 2 }]\n",
      "a.b.c = 1\na.b.d = 2\n",
      "\r\n[t]\r\nk = 'v'  \r\n",
  };
  for (const char* text : cases) {
    const auto root = parse(text);
    // error() is read just when parsing failed; on success the message is an empty string.
    EXPECT_TRUE(root) << text << "\n-> " << (root ? "" : root.error().message);
  }
}

// The text is a std::string so that it can hold NUL bytes. The message is compared in full,
// including any `, expected ...` part, and the span in byte offsets.
struct ErrorCase {
  std::string text;
  std::string message;
  Span span;
};

void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    const auto root = parse(c.text);
    // error() has a meaning only after a failure, so an accepted text ends this helper here and
    // the cases after it are not run. The checks below let the loop go on.
    ASSERT_FALSE(root) << "accepted: " << c.text;
    EXPECT_EQ(root.error().message, c.message) << c.text;
    EXPECT_EQ(root.error().span, c.span) << c.text;
  }
}

TEST(TomlParser, RedefinitionsAreRejected) {
  // The span marks the part of the key at which the conflict arises. In `[a.b.c]`, `[a]`, `b.d =
  // 1`, `[a.b]` the last header starts at 20 and its `b` covers 23..24: the dotted key already
  // defined that table, so a header cannot open it again.
  expect_errors({
      {"a = 1\na = 2\n", "duplicate key", {6, 7}},
      {"a = 1\na.b = 2\n", "duplicate key", {6, 7}},
      {"a.b = 1\na = 2\n", "duplicate key", {8, 9}},
      {"a = [1]\na.b = 2\n", "cannot extend value of type array with a dotted key", {8, 9}},
      {"a = {b = 1}\na.c = 2\n", "cannot extend value of type inline table with a dotted key", {12, 13}},
      {"[a]\nb.c = 1\n[a.b]\n", "duplicate key", {15, 16}},
      {"a = {}\n[a.b]\n", "invalid table", {8, 9}},
      {"a = {}\n[a]\n", "duplicate key", {8, 9}},
      {"[a]\n[a]\n", "duplicate key", {5, 6}},
      {"[a]\n[[a]]\n", "duplicate key", {6, 7}},
      {"a = []\n[[a]]\n", "duplicate key", {9, 10}},
      {"a = [{}]\n[a.b]\n", "invalid table", {10, 11}},
      {"[a.b.c]\n[a]\nb.d = 1\n[a.b]\n", "duplicate key", {23, 24}},
      {"[[a.b]]\n[a]\nb.c = 1\n", "cannot extend value of type array with a dotted key", {12, 13}},
      {"t = { x = 1, x = 2 }\n", "duplicate key", {13, 14}},
  });
}

TEST(TomlParser, SyntaxErrorsNameTheFaultAndItsText) {
  // A fault at the end of the text has an empty span there: `a = [1, 2` is 9 bytes long and gives
  // 9..9. A misplaced character is marked by itself, as the second comma of `[1,,2]` at 7..8, and
  // a misspelt word as a whole, as `tru` at 4..7.
  expect_errors({
      {"a = \n", "missing value for key", {4, 5}},
      {"a =", "missing value for key", {3, 3}},
      {"a == 1", "extra `=`", {3, 4}},
      {"a = b", "string values must be quoted", {4, 5}},
      {"a = tru", "invalid boolean, expected `true`", {4, 7}},
      {"a = [1 2]", "missing comma between array elements, expected `,`, `]`", {7, 8}},
      {"a = [1,,2]", "extra comma in array", {7, 8}},
      {"a = [1 = 2]", "unexpected `=` in array", {7, 8}},
      {"a = [1, 2", "unclosed array, expected `]`", {9, 9}},
      {"a = {x = 1 y = 2}", "missing comma between key-value pairs, expected `,`, `}`", {11, 12}},
      {"a = {x = 1,,}", "extra comma in inline table", {11, 12}},
      {"a = {,}", "extra comma in inline table", {5, 6}},
      {"a = {x}", "missing assignment between key-value pairs, expected `.`, `=`", {6, 7}},
      {"a = {= 1}", "missing key for inline table element", {5, 6}},
      {"a = {x = 1, [b]}", "invalid inline table element", {12, 13}},
      {"a = {x = 1", "unclosed inline table, expected `}`", {10, 10}},
      {"[a\nb = 1", "unclosed table, expected `]`", {2, 3}},
      {"[a b]", "invalid table, expected `.`, `]`", {3, 4}},
      {"[[a]\n", "unclosed array table, expected `]]`", {3, 4}},
      {"[a] b = 1", "unexpected content, expected newline, `#`", {4, 5}},
      {"a = 1 b = 2", "unexpected key or value, expected newline, `#`", {6, 7}},
      {"= 1", "unquoted keys cannot be empty", {0, 1}},
      {"a. = 1", "unquoted keys cannot be empty", {3, 4}},
      {"a!b = 1", "invalid unquoted key", {1, 2}},
      {"a b = 1", "key with no value, expected `.`, `=`", {2, 3}},
      {"a", "key with no value, expected `.`, `=`", {1, 1}},
      {"\"\"\"a\"\"\" = 1", "keys cannot be multi-line basic strings", {0, 3}},
      {"'''a''' = 1", "keys cannot be multi-line literal strings", {0, 3}},
      {"a = 1 # \x01\n", "invalid comment character", {8, 9}},
      {"# \x7F\n", "invalid comment character", {2, 3}},
      {"a = 1\rb = 2", "carriage return must be followed by newline", {5, 6}},
  });
}

TEST(TomlParser, BadNumbersAndDatetimesNameTheirFault) {
  // Some faults mark the offending character and others the literal: `0xg` gives 6..7, the bad
  // digit, but `0x1g` gives 4..8. The leading zero in `-0_1.5` is marked from after the sign to
  // before the point, 5..8. The upper limit for a day follows month and year: 28 for February
  // 1979, 29 for February 2000, 30 for April.
  expect_errors({
      {"a = 01", "unexpected leading zero", {4, 6}},
      {"a = -0_1.5", "unexpected leading zero", {5, 8}},
      {"a = 1__0", "`_` may only go between digits", {5, 6}},
      {"a = 1_", "`_` may only go between digits", {5, 6}},
      {"a = 0x_1", "`_` may only go between digits", {6, 7}},
      {"a = +0x1", "integers with a radix cannot be signed", {4, 8}},
      {"a = 0X1", "radix must be lowercase", {4, 7}},
      {"a = ++1", "redundant numeric sign", {5, 6}},
      {"a = 0o9", "invalid octal number", {6, 7}},
      {"a = 0b2", "invalid binary number", {6, 7}},
      {"a = 0xg", "invalid hexadecimal number", {6, 7}},
      {"a = 0x1g", "invalid hexadecimal number", {4, 8}},
      {"a = 1x", "invalid integer number", {4, 6}},
      {"a = 1.e3", "invalid fraction", {6, 7}},
      {"a = 1e", "invalid exponent", {6, 6}},
      {"a = 1.5.2", "invalid float", {4, 9}},
      {"a = .5", "invalid mantissa", {4, 5}},
      {"a = -inff", "invalid float", {4, 9}},
      {"a = 1979-13-01", "invalid month, expected month between 01 and 12", {9, 11}},
      {"a = 1979-1-01", "invalid month, expected a two-digit month (MM)", {9, 11}},
      {"a = 1979-02-29", "invalid day, expected day between 01 and 28", {12, 14}},
      {"a = 2000-02-30", "invalid day, expected day between 01 and 29", {12, 14}},
      {"a = 1979-04-31", "invalid day, expected day between 01 and 30", {12, 14}},
      {"a = 1979-05-2707:32", "invalid date-time, expected `T` between date and time", {14, 15}},
      {"a = 25:00", "invalid hour, expected hour between 00 and 23", {4, 6}},
      {"a = 07:60", "invalid minute, expected minute between 00 and 59", {7, 9}},
      {"a = 07:32:61", "invalid second, expected second between 00 and 60", {10, 12}},
      {"a = 07:32:00.", "invalid nanosecond", {13, 13}},
      {"a = 07:32Z", "invalid datetime", {4, 10}},
      {"a = 1979-05-27T07:32:00+0100", "invalid offset, expected `:` (HH:MM)", {26, 27}},
      {"a = 1979-05-27T07:32:00+24:00", "invalid offset, expected hours between 00 and 23", {24, 26}},
      {"a = 1979-05-27T07", "invalid time, expected `:` (HH:MM)", {17, 17}},
  });
}

TEST(TomlParser, BadStringsNameTheirFault) {
  expect_errors({
      {"a = \"abc", "invalid basic string, expected `\"`", {8, 8}},
      {"a = \"abc\ndef\"", "invalid basic string, expected `\"`", {8, 9}},
      {"a = 'abc\n", "invalid literal string, expected `'`", {8, 9}},
      {"a = \"\"\"abc", "invalid multi-line basic string, expected `\"\"\"`", {10, 10}},
      {"a = '''abc", "invalid multi-line literal string, expected `'''`", {10, 10}},
      {"a = \"\"\"x\"\"\"\"\"\"", "invalid multi-line basic string", {8, 14}},
      {"a = \"\\q\"", "missing escaped value, expected `b`, `e`, `f`, `n`, `r`, `t`, `u`, `U`, `x`, `\\`, `\"`",
       {5, 7}},
      {"a = \"\\u12\"", "too few unicode value digits", {5, 9}},
      {"a = \"\\x4\"", "too few unicode value digits", {5, 8}},
      {"a = \"\\uD800\"", "invalid value", {5, 11}},
      {"a = \"\\U00110000\"", "invalid value", {5, 15}},
      {"a = \"\"\"a \\ b\"\"\"", "invalid multi-line basic string", {9, 11}},
      {"a = \"\"\"a\rb\"\"\"", "carriage return must be followed by newline", {8, 9}},
      {std::string("a = \"x\0\"", 8), "invalid basic string", {6, 7}},
      {"a = \"\x01\"", "invalid basic string", {5, 6}},
      {"a = '\x7F'", "invalid literal string", {5, 6}},
      {"a = \"\xC3\"", "invalid basic string", {5, 6}},
      {"a = \"\xC0\xAF\"", "invalid basic string", {5, 6}},
      {"a = \"\xED\xA0\x80\"", "invalid basic string", {5, 6}},
      {"a = '\xF4\x90\x80\x80'", "invalid literal string", {5, 6}},
      {"# \xFF\n", "invalid comment character", {2, 3}},
  });
}

// Reserves the full size up front, as some callers ask for 100000 pieces or more.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(TomlParser, NestingStopsAtTheDepthLimit) {
  const std::size_t limit = kMaxNestingDepth;
  struct Case {
    std::string text;
    bool accepted;
    std::string message;
  };
  const std::string deep_key = repeat("a.", limit);
  // The limit counts nested containers. `limit` times `a.` before `z = 1` makes that many tables
  // and passes; one more fails. A header's last name is a table too, so `[...]` has room for limit
  // - 1 prefixes, and `[[...]]` adds an array and goes over. The rows with limit / 2 show that
  // depth carries over from header to body: for an even limit they reach limit / 2 + 1 + limit /
  // 2, which is limit + 1.
  const Case cases[] = {
      {"a = " + repeat("[", limit) + repeat("]", limit), true, ""},
      {"a = " + repeat("[", limit + 1) + repeat("]", limit + 1), false,
       "cannot recurse further; max recursion depth met"},
      {"a = " + repeat("[", 100000), false, "cannot recurse further; max recursion depth met"},
      {"a = " + repeat("{b = ", 100000), false, "cannot recurse further; max recursion depth met"},
      {"a = " + repeat("[{b = ", 100000), false, "cannot recurse further; max recursion depth met"},
      {deep_key + "z = 1", true, ""},
      {deep_key + "a.z = 1", false, "recursion limit"},
      {repeat("a.", 100000) + "z = 1", false, "recursion limit"},
      {"[" + deep_key + "z]", false, "recursion limit"},
      {"[" + repeat("a.", limit - 1) + "z]", true, ""},
      {"[[" + repeat("a.", limit - 1) + "z]]", false, "recursion limit"},
      {"[" + repeat("a.", limit / 2) + "z]\n" + repeat("b.", limit / 2) + "c = 1", false, "recursion limit"},
      {"[" + repeat("a.", limit / 2) + "z]\nb = " + repeat("[", limit / 2), false,
       "cannot recurse further; max recursion depth met"},
  };
  for (const Case& c : cases) {
    const auto root = parse(c.text);
    // The texts can be hundreds of thousands of bytes long, so a failure shows just the first 60.
    EXPECT_EQ(static_cast<bool>(root), c.accepted) << c.text.substr(0, 60);
    if (!root) {
      EXPECT_EQ(root.error().message, c.message) << c.text.substr(0, 60);
    }
  }
}

TEST(TomlParser, HugeAndLongInputIsHandled) {
  const std::string digits = repeat("9", 5000);
  const std::string long_string = repeat("x", 1 << 20);
  struct Case {
    std::string text;
    bool accepted;
  };
  // The parser takes a number of any of these lengths, because it keeps the literal and leaves its
  // range to the conversion. Rows with NUL bytes pass their length explicitly, otherwise the
  // string would stop at the NUL and a valid `a = 1` would be tested instead.
  const Case cases[] = {
      {"big = " + digits, true},
      {"big = -" + digits + ".5e99999999999999999999", true},
      {"s = \"" + long_string + "\"", true},
      {"s = '''" + long_string + "'''", true},
      {"# " + long_string + "\nk = 1", true},
      {"a = [" + repeat("1, ", 100000) + "]", true},
      {repeat("[t]\n", 2), false},
      {std::string(1000, '\0'), false},
      {std::string("a = 1\0", 6), false},
      {std::string("a = [1,\0]", 9), false},
      {std::string("[a\0]", 4), false},
      {"s = \"" + long_string, false},
      {"s = \"\"\"" + long_string, false},
      {"a = [" + repeat("1, ", 100000), false},
  };
  for (const Case& c : cases) {
    const auto root = parse(c.text);
    EXPECT_EQ(static_cast<bool>(root), c.accepted) << c.text.substr(0, 40);
    if (!root) {
      // Messages are not compared here; what counts is that the reported span stays inside the
      // text.
      EXPECT_LE(root.error().span.end, c.text.size());
    }
  }
  const auto big = parse("big = " + digits);
  ASSERT_TRUE(big);
  // The literal must come back with its 5000 digits, neither shortened nor converted.
  EXPECT_EQ(big->find("big")->value.text, digits);
}

// Every prefix of a document that uses each construct either parses or fails with a span
// inside the text: a text cut anywhere never crashes the parser or reads past its end.
TEST(TomlParser, TruncatedTextsParseOrFailInsideTheText) {
  // kSample ends inside the second `[[exchange]]`, so the keys added here belong to that element
  // until the next header opens a third.
  const std::string text = kSample +
                           "multi = \"\"\"\none \\\n  two \\u00e9 \\x41\"\"\"\n"
                           "raw = '''\nline'''\n"
                           "dates = [1979-05-27T07:32:00.5-07:00, 1979-05-27, 07:32, 1979-05-27 07:32]\n"
                           "nums = [0x1_F, 0o7, 0b1, +inf, -nan, 1e-5, 1_0.0_1]\n"
                           "inline = { a.b = [ { c = 1 }, ], d = \"\\U0001F600\", }\n"
                           "[[exchange]]\n"
                           "[exchange.sub]\n"
                           "\"k\xC3\xA9y\" = 'v\xE2\x82\xAC'\n";
  // The full text has to parse first; with a mistake early in it, longer prefixes would stop at
  // that point and the later constructs would go untested.
  ASSERT_TRUE(parse(text)) << parse(text).error().message;
  // `<=` takes in both ends: the empty text and the complete one.
  for (std::size_t length = 0; length <= text.size(); ++length) {
    // A buffer of exactly the prefix, so that a read past its end is an out-of-bounds read.
    const std::vector<char> buffer(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
    // The length is passed along because the buffer has no terminating NUL.
    const std::string_view prefix(buffer.data(), length);
    const auto root = parse(prefix);
    if (!root) {
      EXPECT_LE(root.error().span.start, root.error().span.end) << length;
      // The bound is the length of the prefix, not of the full text, so an error must not point at
      // bytes that were cut off.
      EXPECT_LE(root.error().span.end, length) << length;
      EXPECT_FALSE(root.error().message.empty());
    }
  }
}

}  // namespace
}  // namespace tolvex::config::toml
