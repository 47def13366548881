#include "config/toml_document.hpp"

#include <algorithm>

namespace tolvex::config::toml {

const Entry* Value::find(std::string_view key) const {
  // Entries are sorted by the bytes of their keys, which is std::string's order.
  const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                   [](const Entry& entry, std::string_view k) { return entry.key < k; });
  if (it == entries.end() || it->key != key) return nullptr;
  return &*it;
}

}  // namespace tolvex::config::toml
