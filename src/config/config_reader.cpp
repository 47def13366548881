/*
 * Parses a text into a TOML tree and reads the tree into a Config, turning a failure of either
 * step into a ConfigReadError that shares ownership of the whole text.
 */
#include "config/config_reader.hpp"

#include <utility>

#include "config/config_sections.hpp"

namespace tolvex::config {

Expected<Config, ConfigReadError> deserialize_config(const toml::Value& root,
                                                     std::shared_ptr<const std::string> source) {
  auto config = read_config_root(root);
  if (!config) {
    ConfigReadError error = std::move(config).error();
    // A span set by a reader is more precise than the root's, so it is kept.
    if (!error.span) error.span = root.span;
    error.source = std::move(source);
    return unexpected(std::move(error));
  }
  return std::move(*config);
}

Expected<Config, ConfigReadError> read_config(std::string_view text) {
  // The copy lets an error outlive the caller's view.
  auto source = std::make_shared<const std::string>(text);
  auto root = toml::parse(*source);
  if (!root) {
    toml::ParseError parse_error = std::move(root).error();
    return unexpected(ConfigReadError{std::move(parse_error.message), parse_error.span, std::move(source)});
  }
  return deserialize_config(*root, std::move(source));
}

}  // namespace tolvex::config
