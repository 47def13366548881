#pragma once
// Reading a configuration text into `Config`: the TOML parser builds the document tree, then
// `deserialize_config` reads it. Both stop at their first error, which comes back as a
// `ConfigReadError` carrying the whole text for its rendering.

#include <memory>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "config/config_read_error.hpp"
#include "config/toml_document.hpp"
#include "support/expected.hpp"

namespace tolvex::config {

// Reads the root table of a parsed text. The root's keys are read in the table's ascending
// order and each section's keys likewise, so of two faults the one whose key sorts first is
// reported; `grid`, `simulation`, `output` and `exchange` are required. An error carries
// `source`.
Expected<Config, ConfigReadError> deserialize_config(const toml::Value& root,
                                                     std::shared_ptr<const std::string> source);

// Parses `text` and reads it. A syntax error becomes a `ConfigReadError` at its span with
// the parser's message.
Expected<Config, ConfigReadError> read_config(std::string_view text);

}  // namespace tolvex::config
