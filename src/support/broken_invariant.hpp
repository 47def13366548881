#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tolvex::lattice {

// Stops the process after a diagnostic on standard error: a broken internal invariant of the
// core, never a run error.
[[noreturn, gnu::cold]] inline void broken_invariant(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tolvex::lattice
