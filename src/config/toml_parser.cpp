// The TOML 1.1.0 parser: one pass over the bytes by recursive descent, building a working
// tree that remembers how each table came to exist (the redefinition rules depend on it),
// then handing that tree over as the public document tree with sorted keys.
//
// Error descriptions name what was expected after ", expected ": a literal item in
// backticks, the line feed as newline.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/toml_document.hpp"
#include "support/utf8.hpp"

namespace tolvex::config::toml {
namespace {

// How a table came to exist, which decides what may add to it later: a header may define
// an implicit table once; dotted keys may extend only tables they created (or implicit
// ones); an inline table is closed for good.
enum class TableOrigin { Implicit, Header, Dotted, Inline };

struct Node;

// A slot owns its node on the heap, so a raw Node pointer stays valid while the containers around
// it grow. The parser relies on that for current_ and for its walks along key paths.
struct Slot {
  Span key_span;
  std::unique_ptr<Node> node;
};

// One struct serves all kinds: text holds strings and the source form of numbers and date-times,
// items belongs to arrays, entries to tables, and origin is meaningful for tables alone.
struct Node {
  ValueKind kind = ValueKind::Table;
  Span span;
  // The root is 0 and each child is one deeper than its parent; tables and arrays are checked
  // against kMaxNestingDepth before they are made.
  std::size_t depth = 0;
  std::string text;
  bool boolean = false;
  DatetimeKind datetime_kind = DatetimeKind::OffsetDateTime;
  // descend_for_header relies on this default: the tables it makes on the way stay Implicit, so a
  // later header may still define them.
  TableOrigin origin = TableOrigin::Implicit;
  bool array_of_tables = false;  // made by [[headers]]; every other array is closed
  std::vector<std::unique_ptr<Node>> items;
  std::map<std::string, Slot> entries;  // std::string orders by unsigned bytes
};

std::unique_ptr<Node> make_node(ValueKind kind, Span span, std::size_t depth) {
  auto node = std::make_unique<Node>();
  node->kind = kind;
  node->span = span;
  node->depth = depth;
  return node;
}

// Moves the text out of the nodes, so the working tree is spent afterwards. The recursion goes as
// deep as the tree, which the nesting limit bounds.
Value to_value(Node& node) {
  Value value;
  value.kind = node.kind;
  value.span = node.span;
  value.text = std::move(node.text);
  value.boolean = node.boolean;
  value.datetime_kind = node.datetime_kind;
  value.items.reserve(node.items.size());
  for (auto& item : node.items) value.items.push_back(to_value(*item));
  value.entries.reserve(node.entries.size());
  for (auto& [key, slot] : node.entries) {
    value.entries.push_back(Entry{key, slot.key_span, to_value(*slot.node)});
  }
  return value;
}

// These tests take an int so that the -1 which peek() returns at the end of the text belongs to no
// class.
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_bare_key_char(int c) { return is_alpha(c) || is_digit(c) || c == '_' || c == '-'; }
// The characters a number, boolean or bare word may run over before its end is checked.
bool is_word_char(int c) { return is_bare_key_char(c) || c == '+' || c == '.'; }

// The caller must have checked is_hex_digit first, since whatever is not a digit or a lowercase
// letter is treated as A to F.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// 2000 is a leap year because it divides by 400; 1900 divides by 100 but leaves 300 when divided
// by 400, so it is not.
bool is_leap_year(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month must be 1 to 12, because it indexes the array; date() checks that before it calls.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

// The name is the decoded key, so a and "a" are the same key, while the span covers the key as
// written, with its quotes.
struct KeyPart {
  std::string name;
  Span span;
};

// Where a value stands, which chooses the description of a value that is missing.
enum class ValueContext { KeyValue, Array, InlineTable };

// Grammar methods read from the cursor p_ and return true with the cursor behind what they
// accepted, or false once fail() has recorded an error. Callers hand a false straight up, so
// parsing stops at the first error and nothing has to be rolled back. The parser keeps only a view
// of the text, which must stay alive while it runs.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Expected<Value, ParseError> run() {
    // Skips the UTF-8 byte order mark by moving the cursor instead of trimming the view, so spans
    // still count from the first byte of the input.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") p_ = 3;
    root_.kind = ValueKind::Table;
    root_.origin = TableOrigin::Header;
    // The dereference depends on each failing path having gone through fail(); a bare return false
    // would arrive here with error_ empty.
    if (!document()) return unexpected(std::move(*error_));
    return to_value(root_);
  }

 private:
  // ---- errors ----

  bool fail(std::size_t start, std::size_t end, std::string message) {
    // Keeps the first error if one is already recorded. The constant false lets callers report and
    // leave in one return statement.
    if (!error_) error_ = ParseError{std::move(message), Span{start, end}};
    return false;
  }
  bool fail(Span span, std::string message) { return fail(span.start, span.end, std::move(message)); }
  // Fails at the byte under the cursor (an empty span at the end of the text).
  bool fail_here(std::string message) { return fail(p_, at_end() ? p_ : p_ + 1, std::move(message)); }

  // ---- cursor ----

  bool at_end() const { return p_ >= s_.size(); }
  // The cast to unsigned char keeps bytes from 0x80 up positive; without it 0xFF could read as -1
  // and pass for the end of the text.
  int peek(std::size_t ahead = 0) const {
    const std::size_t i = p_ + ahead;
    return i < s_.size() ? static_cast<unsigned char>(s_[i]) : -1;
  }
  // substr shortens itself near the end of the text, so a word that no longer fits simply compares
  // unequal.
  bool looking_at(std::string_view word) const { return s_.substr(p_, word.size()) == word; }
  bool at_newline() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }

  void skip_ws() {
    while (peek() == ' ' || peek() == '\t') ++p_;
  }

  // A comment from its `#` up to (not including) the line break.
  bool comment() {
    ++p_;
    while (!at_end()) {
      const int c = peek();
      if (c == '\n' || (c == '\r' && peek(1) == '\n')) return true;
      // Tab is the one control character allowed; the others, DEL (0x7F) and a carriage return
      // without its line feed end in the error branch.
      if (c == '\t' || (c >= 0x20 && c < 0x7F)) {
        ++p_;
      } else if (c >= 0x80) {
        const std::size_t n = utf8::decode(s_, p_).length;
        // A length of 0 marks a malformed sequence. It has to fail here, as advancing by 0 would
        // repeat the loop forever.
        if (n == 0) return fail_here("invalid comment character");
        p_ += n;
      } else {
        return fail_here("invalid comment character");
      }
    }
    return true;
  }

  // Blanks, an optional comment and the end of the line (or of the text).
  bool line_end(const char* description) {
    // The description is used only for stray content after the blanks; a bad comment or a lone
    // carriage return brings its own message.
    skip_ws();
    if (peek() == '#' && !comment()) return false;
    if (at_end()) return true;
    if (peek() == '\n') {
      ++p_;
      return true;
    }
    if (peek() == '\r') {
      if (peek(1) == '\n') {
        p_ += 2;
        return true;
      }
      return fail_here("carriage return must be followed by newline");
    }
    return fail_here(std::string(description) + ", expected newline, `#`");
  }

  // Blanks, comments and line breaks between the elements of an array or inline table.
  bool ws_comment_newline() {
    // Loops until it meets something that is neither blank, comment nor line break. The end of the
    // text also counts as success, so callers test at_end() themselves afterwards.
    for (;;) {
      skip_ws();
      const int c = peek();
      if (c == '#') {
        if (!comment()) return false;
      } else if (c == '\n') {
        ++p_;
      } else if (c == '\r') {
        if (peek(1) != '\n') return fail_here("carriage return must be followed by newline");
        p_ += 2;
      } else {
        return true;
      }
    }
  }

  // ---- document ----

  bool document() {
    for (;;) {
      skip_ws();
      if (at_end()) return true;
      const int c = peek();
      // A carriage return is sent to line_end() as well, which accepts it before a line feed and
      // otherwise gives the proper error.
      if (c == '#' || c == '\n' || c == '\r') {
        if (!line_end("unexpected content")) return false;
      } else if (c == '[') {
        if (!header() || !line_end("unexpected content")) return false;
      } else {
        // current_ is the table of the latest header, or the root before the first one, so the
        // order of headers and pairs decides where a pair lands.
        if (!keyval(*current_, ValueContext::KeyValue) || !line_end("unexpected key or value")) return false;
      }
    }
  }

  // ---- keys ----

  bool key(std::vector<KeyPart>& parts) {
    // On success there is at least one part, which is why callers may use parts.back(), and blanks
    // after the last part are already skipped. For example, a . "b" gives the parts a and b.
    parts.clear();
    for (;;) {
      skip_ws();
      KeyPart part;
      if (!simple_key(part)) return false;
      parts.push_back(std::move(part));
      skip_ws();
      if (peek() != '.') return true;
      ++p_;
    }
  }

  bool simple_key(KeyPart& part) {
    const std::size_t start = p_;
    const int c = peek();
    if (c == '"') {
      // Must be tested before basic_string(), which would read the first two quotes as an empty
      // key and leave the third behind. An empty quoted key on its own is accepted.
      if (looking_at("\"\"\"")) return fail(p_, p_ + 3, "keys cannot be multi-line basic strings");
      if (!basic_string(part.name)) return false;
    } else if (c == '\'') {
      if (looking_at("'''")) return fail(p_, p_ + 3, "keys cannot be multi-line literal strings");
      if (!literal_string(part.name)) return false;
    } else if (is_bare_key_char(c)) {
      while (is_bare_key_char(peek())) ++p_;
      part.name.assign(s_.substr(start, p_ - start));
      const int next = peek();
      // Checks that the character after the run can follow a key, so a$b is reported at the $ and
      // not later as a missing assignment.
      const bool ends_key = next == -1 || next == ' ' || next == '\t' || next == '.' || next == '=' ||
                            next == ']' || next == '\n' || next == '\r' || next == '#' || next == ',' ||
                            next == '}';
      if (!ends_key) return fail_here("invalid unquoted key");
    } else if (c == -1 || c == '.' || c == '=' || c == ']' || c == '\n' || c == '\r' || c == '#' ||
               c == ' ' || c == '\t' || c == ',' || c == '}') {
      // A character that could follow a key means the key itself is absent, as in "= 1" or "a..b";
      // other characters get the message for a wrong character instead.
      return fail_here("unquoted keys cannot be empty");
    } else {
      return fail_here("invalid unquoted key");
    }
    part.span = Span{start, p_};
    return true;
  }

  // ---- tables ----

  bool header() {
    const std::size_t start = p_;
    // Only two adjacent brackets open an array header. In "[ [a]]" the second bracket is read as
    // the start of a key and fails.
    const bool array = peek(1) == '[';
    p_ += array ? 2 : 1;
    std::vector<KeyPart> parts;
    if (!key(parts)) return false;
    if (peek() != ']') {
      // The line stopping before the bracket is reported as an unclosed header, and another
      // character in its place as an invalid one.
      if (at_end() || at_newline() || peek() == '\r') {
        return fail_here(array ? "unclosed array table, expected `]]`" : "unclosed table, expected `]`");
      }
      return fail_here(array ? "invalid table, expected `.`, `]]`" : "invalid table, expected `.`, `]`");
    }
    if (array) {
      // The closing brackets must be adjacent too, so "[[a] ]" fails here.
      if (peek(1) != ']') return fail(p_, p_ + 1, "unclosed array table, expected `]]`");
      p_ += 2;
    } else {
      p_ += 1;
    }
    const Span span{start, p_};

    // The path starts at the root whatever the current table is. The loop walks all parts but the
    // last, which the code below creates or defines.
    Node* table = &root_;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      if (!descend_for_header(table, parts[i])) return false;
    }
    const KeyPart& last = parts.back();
    auto it = table->entries.find(last.name);
    if (array) {
      Node* list = nullptr;
      if (it == table->entries.end()) {
        // Two levels are needed at once, the array and its first table: under the root at depth 0
        // they get depths 1 and 2. Later elements reuse the depth checked here.
        if (table->depth + 2 > kMaxNestingDepth) return fail(last.span, "recursion limit");
        auto node = make_node(ValueKind::Array, span, table->depth + 1);
        node->array_of_tables = true;
        list = node.get();
        table->entries.emplace(last.name, Slot{last.span, std::move(node)});
      } else if (it->second.node->kind == ValueKind::Array && it->second.node->array_of_tables) {
        // A repeated header appends one more table to the list. An array written as a value lacks
        // the array_of_tables flag and falls through to the duplicate error.
        list = it->second.node.get();
      } else {
        return fail(last.span, "duplicate key");
      }
      auto element = make_node(ValueKind::Table, span, list->depth + 1);
      element->origin = TableOrigin::Header;
      // From here on key/value lines go into the new element. The pointer is taken before the move
      // and stays valid, since only ownership changes.
      current_ = element.get();
      list->items.push_back(std::move(element));
      return true;
    }
    if (it == table->entries.end()) {
      if (table->depth + 1 > kMaxNestingDepth) return fail(last.span, "recursion limit");
      auto node = make_node(ValueKind::Table, span, table->depth + 1);
      node->origin = TableOrigin::Header;
      current_ = node.get();
      table->entries.emplace(last.name, Slot{last.span, std::move(node)});
      return true;
    }
    Node& existing = *it->second.node;
    // After "[a.b]" the table a is Implicit, so "[a]" may define it once. That makes it a Header
    // table, and a second "[a]" fails here, as do tables made by dotted keys or inline.
    if (existing.kind != ValueKind::Table || existing.origin != TableOrigin::Implicit) {
      return fail(last.span, "duplicate key");
    }
    // The table and its key now point at the header that defines them instead of the longer header
    // that first implied them.
    existing.origin = TableOrigin::Header;
    existing.span = span;
    it->second.key_span = last.span;
    current_ = &existing;
    return true;
  }

  // One step of a header's key path: into a table (made implicitly when absent) or into
  // the last element of an array of tables.
  bool descend_for_header(Node*& table, const KeyPart& part) {
    auto it = table->entries.find(part.name);
    if (it == table->entries.end()) {
      if (table->depth + 1 > kMaxNestingDepth) return fail(part.span, "recursion limit");
      auto node = make_node(ValueKind::Table, part.span, table->depth + 1);
      // Taken before the node is moved into the map; the address does not change with its owner.
      Node* child = node.get();
      table->entries.emplace(part.name, Slot{part.span, std::move(node)});
      table = child;
      return true;
    }
    Node& existing = *it->second.node;
    // Tables made by dotted keys may be walked through, though not defined again: after "[a]" with
    // b.c = 1, "[a.b.d]" is accepted and "[a.b]" is not.
    if (existing.kind == ValueKind::Table && existing.origin != TableOrigin::Inline) {
      table = &existing;
      return true;
    }
    if (existing.kind == ValueKind::Array && existing.array_of_tables) {
      // back() has an element to return, because header() adds a table in the same call that
      // creates the list. So "[a.b]" after "[[a]]" belongs to the newest a.
      table = existing.items.back().get();
      return true;
    }
    return fail(part.span, "invalid table");
  }

  // One step of a dotted key's path: into a table it made before (made when absent).
  bool descend_for_dotted_key(Node*& table, const KeyPart& part) {
    auto it = table->entries.find(part.name);
    if (it == table->entries.end()) {
      if (table->depth + 1 > kMaxNestingDepth) return fail(part.span, "recursion limit");
      auto node = make_node(ValueKind::Table, part.span, table->depth + 1);
      // Marks the table as made by a dotted key, so that more dotted keys may extend it while a
      // header may not define it.
      node->origin = TableOrigin::Dotted;
      Node* child = node.get();
      table->entries.emplace(part.name, Slot{part.span, std::move(node)});
      table = child;
      return true;
    }
    // The checks run from the most specific message on: arrays first, then plain values and tables
    // defined by a header, then inline tables. What remains is a Dotted or Implicit table.
    Node& existing = *it->second.node;
    if (existing.kind == ValueKind::Array) {
      return fail(part.span, "cannot extend value of type array with a dotted key");
    }
    // With "[a.b]" followed by "[a]", the line b.c = 1 fails here because b was already defined by
    // its own header.
    if (existing.kind != ValueKind::Table || existing.origin == TableOrigin::Header) {
      return fail(part.span, "duplicate key");
    }
    if (existing.origin == TableOrigin::Inline) {
      return fail(part.span, "cannot extend value of type inline table with a dotted key");
    }
    // A table so far only implied by a header now holds dotted keys: no header may define it.
    existing.origin = TableOrigin::Dotted;
    table = &existing;
    return true;
  }

  // ---- key/value pairs ----

  bool keyval(Node& base, ValueContext context) {
    std::vector<KeyPart> parts;
    if (!key(parts)) return false;
    skip_ws();
    if (peek() != '=') {
      // The dot is among the expected items because key() stops at the first character that does
      // not continue the path.
      return fail_here(context == ValueContext::InlineTable
                           ? "missing assignment between key-value pairs, expected `.`, `=`"
                           : "key with no value, expected `.`, `=`");
    }
    ++p_;
    skip_ws();
    // Dotted parts are resolved relative to the base table, not the root. Tables made on the way
    // stay in the tree even if the value then fails, but the failure discards the whole tree.
    Node* table = &base;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      if (!descend_for_dotted_key(table, parts[i])) return false;
    }
    const KeyPart& last = parts.back();
    // Tested before the value is read, so the error points at the repeated key and not at a fault
    // inside its value.
    if (table->entries.count(last.name) != 0) return fail(last.span, "duplicate key");
    std::unique_ptr<Node> node;
    // The value is built as a detached node and attached only when complete, so table is still
    // valid after the nested parsing.
    if (!value(node, table->depth + 1, context)) return false;
    table->entries.emplace(last.name, Slot{last.span, std::move(node)});
    return true;
  }

  // ---- values ----

  bool value(std::unique_ptr<Node>& out, std::size_t depth, ValueContext context) {
    // Chooses the reader from the first character alone, apart from quotes and digits, which need
    // to look further ahead.
    const std::size_t start = p_;
    const int c = peek();
    switch (c) {
      case '"':
      case '\'': {
        // The node is made first so that the string is decoded straight into its text; the span is
        // filled in once the end is known.
        out = make_node(ValueKind::String, Span{}, depth);
        bool ok;
        if (c == '"') {
          // Three quotes must be looked for first, since two of them would otherwise pass for an
          // empty string.
          ok = looking_at("\"\"\"") ? multiline_basic_string(out->text) : basic_string(out->text);
        } else {
          ok = looking_at("'''") ? multiline_literal_string(out->text) : literal_string(out->text);
        }
        out->span = Span{start, p_};
        return ok;
      }
      case '[':
        return array(out, depth);
      case '{':
        return inline_table(out, depth);
      case -1:
      case '\n':
      case '\r':
      case '#':
        return fail_here(context == ValueContext::KeyValue ? "missing value for key" : "missing value");
      case ',':
      case ']':
      case '}':
        return fail_here("missing value");
      case '=':
        return fail_here(context == ValueContext::Array ? "unexpected `=` in array" : "extra `=`");
      case '.':
        return fail_here("invalid mantissa");
      case '_':
        return fail_here("`_` may only go between digits");
      default:
        break;
    }
    // Dates and times have to be tried before numbers, because they also begin with digits:
    // number() would take the whole of 1979-05-27 as one malformed integer.
    if (is_digit(c) && (is_date_start() || is_time_start())) return datetime(out, depth);
    if (is_digit(c) || c == '+' || c == '-') return number(out, depth);
    if (is_alpha(c)) return word(out, depth);
    return fail_here("invalid value");
  }

  // true, false, inf and nan; any other bare word is a string someone forgot to quote.
  bool word(std::unique_ptr<Node>& out, std::size_t depth) {
    // Takes the whole run before comparing, so trueish is not read as true with something left
    // over. The cursor moves only on success.
    const std::size_t start = p_;
    std::size_t end = p_;
    while (end < s_.size() && is_word_char(static_cast<unsigned char>(s_[end]))) ++end;
    const std::string_view text = s_.substr(start, end - start);
    const Span span{start, end};
    if (text == "true" || text == "false") {
      out = make_node(ValueKind::Boolean, span, depth);
      out->boolean = text == "true";
      p_ = end;
      return true;
    }
    if (text == "inf" || text == "nan") {
      out = make_node(ValueKind::Float, span, depth);
      out->text.assign(text);
      p_ = end;
      return true;
    }
    // Compares over the shorter length, so both a cut and an extended word match: "tru" and
    // "truely" are related to "true", while "trap" is not.
    auto related = [&](std::string_view word) {
      return text.substr(0, word.size()) == word.substr(0, text.size());
    };
    if (related("true")) return fail(span, "invalid boolean, expected `true`");
    if (related("false")) return fail(span, "invalid boolean, expected `false`");
    return fail(span, "string values must be quoted");
  }

  // Looks at the year and its dash only and leaves the rest to date(), so 1000-5 is reported as an
  // invalid month, not as a bad number.
  bool is_date_start() const {
    for (std::size_t i = 0; i < 4; ++i) {
      if (!is_digit(peek(i))) return false;
    }
    return peek(4) == '-';
  }
  bool is_time_start() const { return is_digit(peek()) && is_digit(peek(1)) && peek(2) == ':'; }

  // ---- numbers ----

  bool number(std::unique_ptr<Node>& out, std::size_t depth) {
    // Checks the literal but does not convert it: the text keeps its sign, prefix and underscores.
    // number_literal() works on the slice, so it gets start to turn its offsets into positions in
    // the document.
    const std::size_t start = p_;
    std::size_t end = p_;
    while (end < s_.size() && is_word_char(static_cast<unsigned char>(s_[end]))) ++end;
    const std::string_view text = s_.substr(start, end - start);
    ValueKind kind = ValueKind::Integer;
    if (!number_literal(text, start, kind)) return false;
    out = make_node(kind, Span{start, end}, depth);
    out->text.assign(text);
    p_ = end;
    return true;
  }

  // Checks one run of digits (of `digit`) where `_` may stand only between two digits;
  // moves `i` past it.
  template <class IsDigit>
  bool digit_run(std::string_view text, std::size_t base, std::size_t& i, IsDigit digit,
                 const char* empty_message) {
    // Gives -1 past the end, as peek() does, so the digit tests can look one character ahead
    // without a bounds check.
    auto at = [&](std::size_t k) -> int {
      return k < text.size() ? static_cast<unsigned char>(text[k]) : -1;
    };
    if (at(i) == '_') return fail(base + i, base + i + 1, "`_` may only go between digits");
    // Clamping the end gives an empty span when the text stops where a digit is due, as in "1.".
    if (!digit(at(i))) return fail(base + i, base + std::min(i + 1, text.size()), empty_message);
    while (i < text.size()) {
      if (digit(at(i))) {
        ++i;
      } else if (at(i) == '_') {
        // In "1__2" the first underscore fails because another one follows it, and in "1_" because
        // nothing does.
        if (!digit(at(i + 1))) return fail(base + i, base + i + 1, "`_` may only go between digits");
        ++i;
      } else {
        // Another character only ends the run; the caller decides whether it may stand there.
        break;
      }
    }
    return true;
  }

  // Needs a non-empty text, which number() guarantees because value() calls it on a digit or a
  // sign. After the special words and the radix forms, it reads integer part, fraction and
  // exponent in that order with the same index.
  bool number_literal(std::string_view text, std::size_t base, ValueKind& kind) {
    const Span whole{base, base + text.size()};
    std::size_t i = 0;
    bool sign = false;
    if (text[0] == '+' || text[0] == '-') {
      sign = true;
      i = 1;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        return fail(base + i, base + i + 1, "redundant numeric sign");
      }
    }
    const std::string_view rest = text.substr(i);
    if (rest == "inf" || rest == "nan") {
      kind = ValueKind::Float;
      return true;
    }
    if (rest.empty()) return fail(whole, "invalid integer number");
    // The letter e is excluded because "0e5" is a float and not a literal with a radix.
    if (rest.size() >= 2 && rest[0] == '0' && is_alpha(static_cast<unsigned char>(rest[1])) &&
        rest[1] != 'e' && rest[1] != 'E') {
      const char radix = rest[1];
      if (radix == 'X' || radix == 'O' || radix == 'B') return fail(whole, "radix must be lowercase");
      const char* message = radix == 'x'   ? "invalid hexadecimal number"
                            : radix == 'o' ? "invalid octal number"
                            : radix == 'b' ? "invalid binary number"
                                           : nullptr;
      if (message == nullptr) return fail(whole, "invalid integer number");
      if (sign) return fail(whole, "integers with a radix cannot be signed");
      auto digit = [radix](int c) {
        if (radix == 'x') return is_hex_digit(c);
        if (radix == 'o') return c >= '0' && c <= '7';
        return c == '0' || c == '1';
      };
      std::size_t k = i + 2;
      if (!digit_run(text, base, k, digit, message)) return false;
      // Catches digits the radix does not have: in "0b12" the run ends after the 1, one character
      // short of the end.
      if (k != text.size()) return fail(whole, message);
      kind = ValueKind::Integer;
      return true;
    }
    if (is_alpha(static_cast<unsigned char>(rest[0]))) return fail(whole, "invalid float");
    if (rest[0] == '.') return fail(whole, "invalid mantissa");
    const std::size_t int_start = i;
    if (!digit_run(text, base, i, is_digit, "invalid integer number")) return false;
    // Looks at the integer part alone, with its underscores: "0" and "0.5" pass, "007" and "0_1"
    // fail. An exponent may begin with zeros, as in "1e05".
    if (text[int_start] == '0' && i - int_start > 1) {
      return fail(base + int_start, base + i, "unexpected leading zero");
    }
    bool is_float = false;
    if (i < text.size() && text[i] == '.') {
      ++i;
      if (!digit_run(text, base, i, is_digit, "invalid fraction")) return false;
      is_float = true;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
      if (!digit_run(text, base, i, is_digit, "invalid exponent")) return false;
      is_float = true;
    }
    // Leftover characters mean a malformed literal: "1.2.3" stops at the second dot and, having a
    // fraction, is called an invalid float.
    if (i != text.size()) return fail(whole, is_float ? "invalid float" : "invalid integer number");
    kind = is_float ? ValueKind::Float : ValueKind::Integer;
    return true;
  }

  // ---- date-times ----

  bool two_digits(int& value) {
    // On failure this neither moves the cursor nor records an error, unlike the other readers; the
    // caller must do so, usually through fail_two().
    if (!is_digit(peek()) || !is_digit(peek(1))) return false;
    value = (peek() - '0') * 10 + (peek(1) - '0');
    p_ += 2;
    return true;
  }

  // Marks the two bytes where the digits were due, or fewer when the text ends first.
  bool fail_two(std::string message) { return fail(p_, std::min(p_ + 2, s_.size()), std::move(message)); }

  // Starts from the narrowest kind and widens it as parts are found: a date, then a time, then an
  // offset. The text is stored as written.
  bool datetime(std::unique_ptr<Node>& out, std::size_t depth) {
    const std::size_t start = p_;
    DatetimeKind kind = DatetimeKind::LocalTime;
    if (is_date_start()) {
      if (!date()) return false;
      kind = DatetimeKind::LocalDate;
      const int c = peek();
      // A space joins date and time only if a digit follows, so a date with a blank and a comment
      // behind it remains a local date.
      if (c == 'T' || c == 't' || (c == ' ' && is_digit(peek(1)))) {
        ++p_;
        if (!time()) return false;
        kind = DatetimeKind::LocalDateTime;
        if (peek() == 'Z' || peek() == 'z') {
          ++p_;
          kind = DatetimeKind::OffsetDateTime;
        } else if (peek() == '+' || peek() == '-') {
          if (!offset()) return false;
          kind = DatetimeKind::OffsetDateTime;
        }
      } else if (is_digit(c)) {
        return fail_here("invalid date-time, expected `T` between date and time");
      }
    } else if (!time()) {
      return false;
    }
    // Rejects whatever is glued to the end. This is also what refuses an offset on a lone time
    // such as 07:32Z, because offsets are read only after a date and a time.
    if (is_word_char(peek()) || peek() == ':') return fail(start, p_ + 1, "invalid datetime");
    out = make_node(ValueKind::Datetime, Span{start, p_}, depth);
    out->text.assign(s_.substr(start, p_ - start));
    out->datetime_kind = kind;
    return true;
  }

  // Relies on is_date_start() having seen four digits and a dash, and reads them without checking
  // again.
  bool date() {
    const int year = (peek() - '0') * 1000 + (peek(1) - '0') * 100 + (peek(2) - '0') * 10 + (peek(3) - '0');
    p_ += 5;  // the year and its `-`
    int month = 0;
    if (!two_digits(month)) return fail_two("invalid month, expected a two-digit month (MM)");
    // two_digits() has already moved past the month, so the span reaches back two bytes. The range
    // must be settled before the month is used in days_in_month().
    if (month < 1 || month > 12) return fail(p_ - 2, p_, "invalid month, expected month between 01 and 12");
    if (peek() != '-') return fail_here("invalid date, expected `-` (MM-DD)");
    ++p_;
    int day = 0;
    if (!two_digits(day)) return fail_two("invalid day, expected a two-digit day (DD)");
    // The limit depends on both year and month: 2023-02-29 is refused with 28 as the last day,
    // 2024-02-29 is accepted.
    const int last_day = days_in_month(year, month);
    if (day < 1 || day > last_day) {
      return fail(p_ - 2, p_, "invalid day, expected day between 01 and " + std::to_string(last_day));
    }
    return true;
  }

  // Only checks the ranges and moves the cursor; the numbers are dropped, as datetime() copies the
  // source text.
  bool time() {
    int hour = 0;
    int minute = 0;
    if (!two_digits(hour)) return fail_two("invalid hour, expected a two-digit hour (HH)");
    if (hour > 23) return fail(p_ - 2, p_, "invalid hour, expected hour between 00 and 23");
    if (peek() != ':') return fail_here("invalid time, expected `:` (HH:MM)");
    ++p_;
    if (!two_digits(minute)) return fail_two("invalid minute, expected a two-digit minute (MM)");
    if (minute > 59) return fail(p_ - 2, p_, "invalid minute, expected minute between 00 and 59");
    if (peek() != ':') return true;  // seconds may be left out
    ++p_;
    int second = 0;
    if (!two_digits(second)) return fail_two("invalid second, expected a two-digit second (SS)");
    // 60 is let through to allow for a leap second.
    if (second > 60) return fail(p_ - 2, p_, "invalid second, expected second between 00 and 60");
    if (peek() != '.') return true;
    ++p_;
    // At least one digit must follow the dot, but their number is not limited, since the fraction
    // is kept as text.
    if (!is_digit(peek())) return fail_here("invalid nanosecond");
    while (is_digit(peek())) ++p_;
    return true;
  }

  // Reached only with the cursor on a sign, after a date and a time. Hours and minutes are both
  // required, so +01 alone fails at the missing colon.
  bool offset() {
    ++p_;  // the sign
    int hours = 0;
    int minutes = 0;
    if (!two_digits(hours)) return fail_two("invalid offset, expected a two-digit hour (HH)");
    if (hours > 23) return fail(p_ - 2, p_, "invalid offset, expected hours between 00 and 23");
    if (peek() != ':') return fail_here("invalid offset, expected `:` (HH:MM)");
    ++p_;
    if (!two_digits(minutes)) return fail_two("invalid offset, expected a two-digit minute (MM)");
    if (minutes > 59) return fail(p_ - 2, p_, "invalid offset, expected minutes between 00 and 59");
    return true;
  }

  // ---- arrays and inline tables ----

  bool array(std::unique_ptr<Node>& out, std::size_t depth) {
    const std::size_t start = p_;
    // Checked before descending, which bounds the recursion between value() and array() and with
    // it the use of the stack. Scalars in an array at the limit are still accepted.
    if (depth > kMaxNestingDepth) return fail_here("cannot recurse further; max recursion depth met");
    out = make_node(ValueKind::Array, Span{}, depth);
    ++p_;
    for (;;) {
      if (!ws_comment_newline()) return false;
      if (at_end()) return fail_here("unclosed array, expected `]`");
      // Also reached after a comma, which is what allows a trailing one: "[1, 2,]" ends here with
      // two items, while "[1,,2]" fails on the next line.
      if (peek() == ']') break;
      if (peek() == ',') return fail_here("extra comma in array");
      std::unique_ptr<Node> item;
      if (!value(item, depth + 1, ValueContext::Array)) return false;
      out->items.push_back(std::move(item));
      if (!ws_comment_newline()) return false;
      if (at_end()) return fail_here("unclosed array, expected `]`");
      const int c = peek();
      if (c == ',') {
        ++p_;
        continue;
      }
      if (c == ']') break;
      if (c == '=') return fail_here("unexpected `=` in array");
      return fail_here("missing comma between array elements, expected `,`, `]`");
    }
    ++p_;
    out->span = Span{start, p_};
    return true;
  }

  // Follows the same loop as array(), so line breaks, comments and a trailing comma are accepted
  // here too, but the elements are read by keyval().
  bool inline_table(std::unique_ptr<Node>& out, std::size_t depth) {
    const std::size_t start = p_;
    if (depth > kMaxNestingDepth) return fail_here("cannot recurse further; max recursion depth met");
    out = make_node(ValueKind::Table, Span{}, depth);
    // Set before the pairs are read, without hindering them: dotted keys check the origin of the
    // tables they step into, not of the table they start from. Once finished, the table cannot be
    // extended from outside.
    out->origin = TableOrigin::Inline;
    ++p_;
    for (;;) {
      if (!ws_comment_newline()) return false;
      if (at_end()) return fail_here("unclosed inline table, expected `}`");
      const int c = peek();
      if (c == '}') break;
      if (c == ',') return fail_here("extra comma in inline table");
      if (c == '=') return fail_here("missing key for inline table element");
      if (c == '[' || c == '{') return fail_here("invalid inline table element");
      // The new table is the base, so duplicate and dotted keys inside the braces follow the same
      // rules as on ordinary lines.
      if (!keyval(*out, ValueContext::InlineTable)) return false;
      if (!ws_comment_newline()) return false;
      if (at_end()) return fail_here("unclosed inline table, expected `}`");
      if (peek() == ',') {
        ++p_;
        continue;
      }
      if (peek() == '}') break;
      return fail_here("missing comma between key-value pairs, expected `,`, `}`");
    }
    ++p_;
    out->span = Span{start, p_};
    return true;
  }

  // ---- strings ----

  // One character of a string body that is neither a delimiter nor an escape: printable
  // ASCII, a tab or a well-formed UTF-8 sequence.
  bool plain_char(std::string& out, const char* description) {
    // Line breaks, quotes and backslashes with a special meaning must be handled by the caller
    // first; here a quote or backslash is just text and a line break is an error.
    const int c = peek();
    if (c == '\t' || (c >= 0x20 && c < 0x7F)) {
      out += static_cast<char>(c);
      ++p_;
      return true;
    }
    if (c >= 0x80) {
      const std::size_t n = utf8::decode(s_, p_).length;
      if (n == 0) return fail_here(description);
      out.append(s_.substr(p_, n));
      p_ += n;
      return true;
    }
    return fail_here(description);
  }

  // Starts on the backslash and keeps its position, so errors cover the whole escape. Only
  // multi-line strings may use a backslash to join lines.
  bool escape(std::string& out, bool multiline) {
    const std::size_t start = p_;
    ++p_;
    const int c = peek();
    auto simple = [&](char decoded) {
      out += decoded;
      ++p_;
      return true;
    };
    switch (c) {
      case 'b': return simple('\b');
      case 't': return simple('\t');
      case 'n': return simple('\n');
      case 'f': return simple('\f');
      case 'r': return simple('\r');
      case 'e': return simple('\x1B');
      case '"': return simple('"');
      case '\\': return simple('\\');
      case 'x': return unicode_escape(out, start, 2);
      case 'u': return unicode_escape(out, start, 4);
      case 'U': return unicode_escape(out, start, 8);
      default: break;
    }
    if (multiline && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      // A line-ending backslash swallows the line break and the blanks around it.
      while (peek() == ' ' || peek() == '\t') ++p_;
      // Blanks between the backslash and the line break are allowed, but if anything else follows
      // them, as in a backslash, a space and a letter, the escape is invalid.
      if (!at_newline()) {
        if (peek() == '\r') return fail_here("carriage return must be followed by newline");
        return fail(start, p_, "invalid multi-line basic string");
      }
      // Swallows any number of blank lines and the indentation of the next text. A lone carriage
      // return ends the loop and is then refused by multiline_string().
      for (;;) {
        const int w = peek();
        if (w == ' ' || w == '\t' || w == '\n') {
          ++p_;
        } else if (w == '\r' && peek(1) == '\n') {
          p_ += 2;
        } else {
          return true;
        }
      }
    }
    return fail(start, at_end() ? p_ : p_ + 1,
                "missing escaped value, expected `b`, `e`, `f`, `n`, `r`, `t`, `u`, `U`, `x`, `\\`, `\"`");
  }

  // Reads exactly the given number of hex digits and appends the character as UTF-8: the digits 41
  // give 4 * 16 + 1 = 65, the letter A.
  bool unicode_escape(std::string& out, std::size_t start, int digits) {
    ++p_;
    std::uint32_t cp = 0;
    for (int k = 0; k < digits; ++k) {
      if (!is_hex_digit(peek())) return fail(start, p_, "too few unicode value digits");
      // Eight digits fill the 32 bits exactly, so the value cannot overflow.
      cp = cp * 16 + static_cast<std::uint32_t>(hex_value(peek()));
      ++p_;
    }
    // Hex digits can also spell surrogates (D800 to DFFF) and numbers above 10FFFF, which are no
    // characters and have no valid UTF-8 form.
    if (!utf8::is_scalar_value(cp)) return fail(start, p_, "invalid value");
    utf8::append(out, cp);
    return true;
  }

  bool basic_string(std::string& out) {
    ++p_;
    for (;;) {
      const int c = peek();
      if (c == '"') {
        ++p_;
        return true;
      }
      // Tested before plain_char(), which would refuse these too but without saying that the
      // closing quote is missing.
      if (c == -1 || c == '\n' || c == '\r') return fail_here("invalid basic string, expected `\"`");
      if (c == '\\') {
        if (!escape(out, false)) return false;
      } else if (!plain_char(out, "invalid basic string")) {
        return false;
      }
    }
  }

  // Has no escape branch, so a backslash goes through plain_char() as ordinary text and a single
  // quote cannot appear inside.
  bool literal_string(std::string& out) {
    ++p_;
    for (;;) {
      const int c = peek();
      if (c == '\'') {
        ++p_;
        return true;
      }
      if (c == -1 || c == '\n' || c == '\r') return fail_here("invalid literal string, expected `'`");
      if (!plain_char(out, "invalid literal string")) return false;
    }
  }

  // The body of a multi-line string after its opening delimiter: a line break right after
  // the delimiter is dropped, and one or two quotes may stand right before the closing one.
  bool multiline_string(std::string& out, char quote, const char* description) {
    // The caller has already seen the three opening quotes, so they are skipped unchecked.
    p_ += 3;
    if (peek() == '\n') {
      ++p_;
    } else if (peek() == '\r' && peek(1) == '\n') {
      p_ += 2;
    }
    const std::string closing = std::string(description) + ", expected `" + std::string(3, quote) + "`";
    for (;;) {
      const int c = peek();
      if (c == -1) return fail_here(closing);
      if (c == quote) {
        // Counts the whole run of quotes before deciding: one or two are text, three close the
        // string, and four or five are one or two quotes of text followed by the closing three.
        // Six or more are an error.
        std::size_t n = 0;
        while (peek(n) == quote) ++n;
        if (n < 3) {
          out.append(n, quote);
          p_ += n;
          continue;
        }
        if (n > 5) return fail(p_, p_ + n, description);
        out.append(n - 3, quote);
        p_ += n;
        return true;
      }
      // In the literal form a backslash does not enter this branch and is kept as it stands.
      if (c == '\\' && quote == '"') {
        if (!escape(out, true)) return false;
      } else if (c == '\n') {
        out += '\n';
        ++p_;
      } else if (c == '\r') {
        if (peek(1) != '\n') return fail_here("carriage return must be followed by newline");
        // Line breaks are kept as written, so a string from a file with CRLF line ends contains
        // CRLF.
        out += "\r\n";
        p_ += 2;
      } else if (!plain_char(out, description)) {
        return false;
      }
    }
  }

  bool multiline_basic_string(std::string& out) {
    return multiline_string(out, '"', "invalid multi-line basic string");
  }
  bool multiline_literal_string(std::string& out) {
    return multiline_string(out, '\'', "invalid multi-line literal string");
  }

  std::string_view s_;
  std::size_t p_ = 0;
  std::optional<ParseError> error_;
  Node root_;
  // Points at the root or at a node owned by its tree. Because it refers to a member of this same
  // object, a Parser must not be moved once it is built.
  Node* current_ = &root_;
};

}  // namespace

// Each call uses a fresh Parser, so no table, cursor or error carries over from one document to
// the next.
Expected<Value, ParseError> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace tolvex::config::toml
