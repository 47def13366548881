#pragma once
// Reading back the members of a snapshot archive the runner stored (uncompressed `.npz`).

#include <cstddef>
#include <string>

namespace tolvex::testing {

// The shape tuple of the n-th `.npy` member of a stored archive, e.g. "(4, 1, 2, 2, 2, 3)";
// "<no member>" when the archive has fewer members.
inline std::string member_shape(const std::string& archive, int member) {
  std::size_t at = 0;
  for (int i = 0; i <= member; ++i) {
    at = archive.find("\x93NUMPY", i == 0 ? 0 : at + 1);
    if (at == std::string::npos) return "<no member>";
  }
  const std::size_t open = archive.find("'shape': ", at) + 9;
  return archive.substr(open, archive.find(')', open) + 1 - open);
}

}  // namespace tolvex::testing
