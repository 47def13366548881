#pragma once
// The value of a fixture step that must succeed, such as building a test lattice. A failed
// step throws, which GoogleTest reports as a failure of the test with the run error's message,
// instead of the test going on with an empty result.

#include <stdexcept>
#include <string>
#include <utility>

#include "support/expected.hpp"
#include "support/run_error.hpp"

namespace tolvex::testing {

template <class T>
T built(Expected<T>&& result) {
  if (!result) throw std::runtime_error("a test fixture failed: " + result.error().message());
  return std::move(*result);
}

}  // namespace tolvex::testing
