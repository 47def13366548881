#pragma once
// Document trees built by hand for the reader tests, so each reader is checked on exactly
// the value kinds it meets, independently of the parser.

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "config/toml_document.hpp"

namespace tolvex::config::tree {

inline toml::Value scalar(toml::ValueKind kind, std::string text, toml::Span span = {}) {
  toml::Value value;
  value.kind = kind;
  value.text = std::move(text);
  value.span = span;
  return value;
}
inline toml::Value integer(std::string literal, toml::Span span = {}) {
  return scalar(toml::ValueKind::Integer, std::move(literal), span);
}
inline toml::Value floating(std::string literal, toml::Span span = {}) {
  return scalar(toml::ValueKind::Float, std::move(literal), span);
}
inline toml::Value string(std::string text, toml::Span span = {}) {
  return scalar(toml::ValueKind::String, std::move(text), span);
}
inline toml::Value datetime(std::string literal, toml::Span span = {}) {
  return scalar(toml::ValueKind::Datetime, std::move(literal), span);
}
inline toml::Value boolean(bool flag, toml::Span span = {}) {
  toml::Value value = scalar(toml::ValueKind::Boolean, "", span);
  value.boolean = flag;
  return value;
}
inline toml::Value array(std::vector<toml::Value> items, toml::Span span = {}) {
  toml::Value value = scalar(toml::ValueKind::Array, "", span);
  value.items = std::move(items);
  return value;
}
// A table; its entries sorted by key bytes as the parser keeps them.
inline toml::Value table(std::vector<std::pair<std::string, toml::Value>> entries, toml::Span span = {}) {
  toml::Value value = scalar(toml::ValueKind::Table, "", span);
  for (auto& [key, item] : entries) value.entries.push_back(toml::Entry{key, {}, std::move(item)});
  std::sort(value.entries.begin(), value.entries.end(),
            [](const toml::Entry& a, const toml::Entry& b) { return a.key < b.key; });
  return value;
}

}  // namespace tolvex::config::tree
