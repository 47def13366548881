/*
 * Checks the two rules of replica exchange: when a proposed swap is accepted, and which positions
 * pair up at a given step. Both tests are tables of cases that call free functions and share no
 * state, so a new case is one new row. The name in a row goes into the failure output, because the
 * loop runs on after a mismatch.
 */
#include "monte_carlo/replica_exchange.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace tolvex::monte_carlo {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SwapAcceptance, RuleTable) {
  const double ln_half = std::log(0.5);
  struct Case {
    const char* name;
    double energy_a, energy_b, beta_a, beta_b, u;
    bool accepted;
  };
  // With finite values a swap is accepted when (E_a - E_b) * (beta_a - beta_b) >= ln(u). For
  // ln(0.5) * (2 - 1) and u = 0.5 both sides are the same double, so equality accepts. One
  // infinite beta means T = 0 on that side: the swap passes only if that side receives the
  // strictly lower energy, whatever u is. The sign of the infinity must not matter, though -inf
  // would turn the product negative.
  const Case cases[] = {
      {"equal energies, finite betas", 1.5, 1.5, 2.0, 1.0, 0.999999, true},
      {"equal energies, beta_a infinite", 1.5, 1.5, kInf, 1.0, 0.0, false},
      {"equal energies, beta_b infinite", 1.5, 1.5, 1.0, kInf, 0.0, false},
      {"T=0 first, E_a > E_b", 2.0, 1.0, kInf, 1.0, 0.999999, true},
      {"T=0 first, E_a < E_b", 1.0, 2.0, kInf, 1.0, 0.0, false},
      {"T=0 second, E_a < E_b", 1.0, 2.0, 1.0, kInf, 0.999999, true},
      {"T=0 second, E_a > E_b", 2.0, 1.0, 1.0, kInf, 0.0, false},
      {"both T=0, E_a > E_b", 2.0, 1.0, kInf, kInf, 0.0, false},
      {"both T=0, E_a < E_b", 1.0, 2.0, kInf, kInf, 0.0, false},
      {"beta_a minus infinity counts as infinite", 2.0, 1.0, -kInf, 1.0, 0.5, true},
      {"product equal to ln(u)", ln_half, 0.0, 2.0, 1.0, 0.5, true},
      {"product just below ln(u)", ln_half, 0.0, 2.0, 1.0, 0.5000001, false},
      {"downhill for the colder replica", -3.0, 0.0, 1.0, 2.0, 0.999999, true},
      {"u = 0 accepts a huge uphill product", 0.0, 1e300, 1e10, 0.0, 0.0, true},
      {"u = 0 accepts an infinite uphill product", 0.0, kInf, 1.0, 0.0, 0.0, true},
      {"NaN energy, u = 0", kNaN, 1.0, 2.0, 1.0, 0.0, false},
      {"NaN difference of infinite energies", kInf, kInf, 2.0, 1.0, 0.0, false},
      {"NaN energy, beta_a infinite", kNaN, 1.0, kInf, 1.0, 0.0, false},
      {"NaN energy, beta_b infinite", kNaN, 1.0, 1.0, kInf, 0.0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(swap_accepted(c.energy_a, c.energy_b, c.beta_a, c.beta_b, c.u), c.accepted)
        << c.name;
  }
}

// The positions of the pairs of each step, listed: a position takes part exactly when it is one
// of them.
TEST(SwapPairs, PositionsOfTheStepsPairs) {
  struct Case {
    const char* name;
    std::uint64_t step;
    std::size_t count;
    std::vector<std::size_t> paired;
  };
  const Case cases[] = {
      {"odd step, two positions: none", 1, 2, {}},
      {"even step, two positions", 2, 2, {0, 1}},
      {"odd step, three positions", 3, 3, {1, 2}},
      {"even step, three positions: the last waits", 2, 3, {0, 1}},
      {"odd step, four positions: both ends wait", 1, 4, {1, 2}},
      {"even step, four positions", 4, 4, {0, 1, 2, 3}},
      {"odd step, five positions", 5, 5, {1, 2, 3, 4}},
      {"one position never pairs", 2, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> paired;
    // An even step pairs (0,1), (2,3) and so on, an odd step (1,2), (3,4). At step 1 with four
    // positions, 0 has no lower partner and 3 no upper one, which leaves {1, 2}.
    for (std::size_t k = 0; k < c.count; ++k) {
      if (in_swap_pair(c.step, k, c.count)) paired.push_back(k);
    }
    EXPECT_EQ(paired, c.paired);
  }
}

}  // namespace
}  // namespace tolvex::monte_carlo
