#pragma once
// The error of parsing and reading a configuration text, and its rendering into the block
// the user sees: the line and column, the source line and carets under the offending text.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/toml_document.hpp"

namespace tolvex::config {

// A syntax error of the TOML text or a reading error of its tree. Readers raise it with the
// span of the value (or key) at fault; `deserialize_config` and `read_config` attach the
// source, so every error they return has both.
struct ConfigReadError {
  std::string message;
  std::optional<toml::Span> span;             // the root's 0..0 when absent
  std::shared_ptr<const std::string> source;  // the whole text; an empty text when absent

  // The rendered block, every line ending with a line feed. For `num_threads = -4` on line 5:
  //   TOML parse error at line 5, column 15
  //     |
  //   5 | num_threads = -4
  //     |               ^^
  //   invalid value: integer `-4`, expected usize
  std::string text() const;
};

// The rendering of `text()` for a message at `span` of `source`.
std::string render_config_error(std::string_view source, toml::Span span, std::string_view message);

}  // namespace tolvex::config
