// libFuzzer target of the configuration reading: arbitrary bytes are parsed as TOML, the
// tree's invariants are checked and every number literal in it converted, and the same
// text is read as a whole configuration. Built and run by scripts/fuzz.sh.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "config/config_reader.hpp"
#include "config/toml_document.hpp"

namespace {

using tolvex::config::toml::Value;
using tolvex::config::toml::ValueKind;

void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
  }
}

void walk(const Value& value, std::size_t size, std::size_t depth) {
  require(value.span.start <= value.span.end && value.span.end <= size, "value span inside the text");
  require(depth <= tolvex::config::toml::kMaxNestingDepth + 1, "nesting within the limit");
  switch (value.kind) {
    case ValueKind::Integer:
      (void)tolvex::config::toml::convert_integer(value.text);
      break;
    case ValueKind::Float:
      (void)tolvex::config::toml::convert_float(value.text);
      break;
    case ValueKind::Array:
      for (const Value& item : value.items) walk(item, size, depth + 1);
      break;
    case ValueKind::Table:
      for (std::size_t i = 0; i < value.entries.size(); ++i) {
        const auto& entry = value.entries[i];
        require(i == 0 || value.entries[i - 1].key < entry.key, "keys unique and ascending");
        require(entry.key_span.start <= entry.key_span.end && entry.key_span.end <= size,
                "key span inside the text");
        walk(entry.value, size, depth + 1);
      }
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto root = tolvex::config::toml::parse(text);
  if (root) {
    require(root->span.start == 0 && root->span.end == 0, "root span 0..0");
    walk(*root, size, 0);
  } else {
    const auto& error = root.error();
    require(error.span.start <= error.span.end && error.span.end <= size, "error span inside the text");
    require(!error.message.empty(), "error has a description");
  }
  // The configuration reader on the same text, its error rendering included.
  const auto config = tolvex::config::read_config(text);
  if (!config) require(!config.error().text().empty(), "a reading error renders to a text");
  return 0;
}
