// Equilibrium energies against exact results. The Hamiltonian is -J * sum over bonds of
// s_i.s_j, each bond listed at both its sites; kB = 1 and J = 1, so T is in units of J.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "test_lattices.hpp"
#include "testing/case_name.hpp"

namespace tolvex::monte_carlo {
namespace {

using lattice::HeisenbergSpin;
using lattice::IsingSpin;
using testing::energy_per_site;
using testing::Estimate;
using testing::hypercubic;

Replica make_replica(bool wolff, const lattice::HamiltonianTerms& terms, lattice::uint128 seed,
                     double temperature) {
  UpdateAlgorithm algorithm = Metropolis{};
  if (wolff) algorithm = Wolff{terms};
  return Replica{algorithm, lattice::SimulationRng(seed), inverse_temperature(1.0, temperature), {}};
}

void expect_within(const Estimate& estimate, double exact, double sigmas = 4.0) {
  EXPECT_LT(std::fabs(estimate.mean - exact), sigmas * estimate.error)
      << "measured " << estimate.mean << " +- " << estimate.error << ", exact " << exact;
  EXPECT_GT(estimate.error, 0.0);
}

struct IsingCase {
  const char* name;
  std::size_t axes;
  std::uint64_t length;
  bool periodic;
  double temperature;
  double exact;  // energy per site
  bool wolff;
  int steps_per_sample;
};

void PrintTo(const IsingCase& c, std::ostream* os) { *os << c.name; }

// Periodic chain: -tanh(1/T) (finite-size terms of order tanh^N vanish). Open chain of N sites:
// N - 1 bonds, -(N - 1)/N * tanh(1/T). The periodic chain is not run with Metropolis: a sweep in
// site order that always accepts dE = 0 carries every domain wall along with it until it meets
// another, so on a ring the sweep is not ergodic (several invariant distributions; an exact
// transition-matrix check for 5 to 8 sites shows it) and never reaches -tanh(1/T). Square lattice: Onsager's energy per site,
// -coth(2/T) * (1 + (2/pi) * (2 tanh^2(2/T) - 1) * K(k)), k = 2 sinh(2/T) / cosh^2(2/T),
// away from T_c = 2.269; at L = 32 the finite-size corrections are far below the errors.
class IsingEnergyTest : public ::testing::TestWithParam<IsingCase> {};

TEST_P(IsingEnergyTest, MatchesTheExactEnergy) {
  const IsingCase& c = GetParam();
  auto grid = hypercubic<IsingSpin>(c.axes, c.length, c.periodic, 1.0, 0x9e3779b97f4a7c15ULL);
  Replica replica = make_replica(c.wolff, grid.terms, 0xdeadbeefcafef00dULL, c.temperature);
  const Estimate e = energy_per_site(grid, replica, 500, 10000, c.steps_per_sample);
  expect_within(e, c.exact);
}

const double kChainT1 = -0.7615941559557649;    // -tanh(1)
const double kChainT25 = -0.3799489622552249;   // -tanh(0.4)

INSTANTIATE_TEST_SUITE_P(
    Chains, IsingEnergyTest,
    ::testing::Values(
        IsingCase{"PeriodicChainWolffT1", 1, 256, true, 1.0, kChainT1, true, 40},
        IsingCase{"PeriodicChainWolffT25", 1, 256, true, 2.5, kChainT25, true, 100},
        IsingCase{"OpenChainMetropolis", 1, 16, false, 1.0, kChainT1 * 15.0 / 16.0, false, 4},
        IsingCase{"OpenChainWolff", 1, 16, false, 2.5, kChainT25 * 15.0 / 16.0, true, 8}),
    tolvex::testing::CaseName{});

INSTANTIATE_TEST_SUITE_P(
    SquareLattice, IsingEnergyTest,
    ::testing::Values(
        IsingCase{"OnsagerT15Metropolis", 2, 32, true, 1.5, -1.9511165730783768, false, 1},
        IsingCase{"OnsagerT15Wolff", 2, 32, true, 1.5, -1.9511165730783768, true, 1},
        IsingCase{"OnsagerT35Metropolis", 2, 32, true, 3.5, -0.6601217309632854, false, 1},
        IsingCase{"OnsagerT35Wolff", 2, 32, true, 3.5, -0.6601217309632854, true, 150}),
    tolvex::testing::CaseName{});

TEST(HeisenbergEnergyTest, MetropolisAndWolffAgreeOnASimpleCubicLattice) {
  // T = 1 J, below the ordering temperature (about 1.44 J) of the classical model.
  auto metropolis_grid = hypercubic<HeisenbergSpin>(3, 6, true, 1.0, 11);
  Replica metropolis = make_replica(false, metropolis_grid.terms, 12, 1.0);
  const Estimate a = energy_per_site(metropolis_grid, metropolis, 500, 10000, 1);

  auto wolff_grid = hypercubic<HeisenbergSpin>(3, 6, true, 1.0, 13);
  Replica wolff = make_replica(true, wolff_grid.terms, 14, 1.0);
  const Estimate b = energy_per_site(wolff_grid, wolff, 500, 10000, 1);

  const double combined = std::sqrt(a.error * a.error + b.error * b.error);
  EXPECT_LT(std::fabs(a.mean - b.mean), 4.0 * combined)
      << "Metropolis " << a.mean << " +- " << a.error << ", Wolff " << b.mean << " +- " << b.error;
  // Ordered, but well above the ground state -3 per site.
  EXPECT_LT(a.mean, -1.5);
  EXPECT_GT(a.mean, -2.5);
}

}  // namespace
}  // namespace tolvex::monte_carlo
