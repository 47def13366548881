#pragma once
// The one way the system stops on a broken internal invariant: a fault of the program, never
// an error of a run, which is a `RunError` value.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "support/posix_file.hpp"

namespace tolvex {

// Writes "tolvex: internal error: {message}" and a newline to standard error as one piece
// (a message beyond 1000 bytes is cut), then aborts the process. Allocates nothing.
[[noreturn, gnu::cold]] inline void broken_invariant(std::string_view message) noexcept {
  constexpr std::string_view prefix = "tolvex: internal error: ";
  char line[prefix.size() + 1000 + 1];
  const std::size_t length = std::min<std::size_t>(message.size(), 1000);
  std::memcpy(line, prefix.data(), prefix.size());
  std::memcpy(line + prefix.size(), message.data(), length);
  line[prefix.size() + length] = '\n';
  (void)posix_file::write_all(STDERR_FILENO, line, prefix.size() + length + 1);
  std::abort();
}

}  // namespace tolvex
