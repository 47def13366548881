#include "support/run_error.hpp"

#include <cstring>
#include <string>

namespace tolvex {

RunError os_error(int errnum) {
  char buffer[256];
  buffer[0] = '\0';
  // The GNU and the POSIX variants differ in their return type; handle both.
  auto result = strerror_r(errnum, buffer, sizeof buffer);
  const char* description = buffer;
  if constexpr (std::is_same_v<decltype(result), char*>) {
    description = result;
  }
  return RunError(std::string(description) + " (os error " + std::to_string(errnum) + ")");
}

}  // namespace tolvex
