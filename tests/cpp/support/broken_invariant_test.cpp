/*
 * Death tests match the dying process's complete error text, anchored at both ends.
 */
#include "support/broken_invariant.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvex {
namespace {

TEST(BrokenInvariantDeathTest, WritesOneLineInTheOneFormThenAborts) {
  EXPECT_DEATH(broken_invariant("the lattice lost a site"),
               "^tolvex: internal error: the lattice lost a site\n$");
}

TEST(BrokenInvariantDeathTest, CutsAMessageBeyondOneThousandBytes) {
  // The suffix starts at byte 1001, so printing any of it breaks the match.
  const std::string message = std::string(1000, 'a') + "never shown";
  EXPECT_DEATH(broken_invariant(message), "^tolvex: internal error: a{1000}\n$");
}

}  // namespace
}  // namespace tolvex
