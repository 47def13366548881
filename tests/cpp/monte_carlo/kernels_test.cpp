#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <type_traits>
#include <limits>
#include <vector>

#include "testing/built.hpp"
#include "calculators/site_energy.hpp"
#include "calculators/total_energy.hpp"
#include "lattice/build_lattice.hpp"
#include "monte_carlo/metropolis_sweep.hpp"
#include "monte_carlo/monte_carlo_step.hpp"
#include "monte_carlo/wolff_update.hpp"
#include "testing/plain_restatement.hpp"
#include "testing/same_bits.hpp"

namespace tolvex::monte_carlo {
namespace {

using lattice::ExchangeBond;
using lattice::HamiltonianTerms;
using lattice::HeisenbergSpin;
using lattice::InitialState;
using lattice::IsingSpin;
using lattice::LatticeGrid;
using lattice::SimulationRng;
using lattice::SublatticeAnisotropy;
using lattice::XYSpin;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

template <class S>
LatticeGrid<S> build(std::array<std::uint64_t, 3> dimensions, std::vector<double> magnitudes,
                     std::vector<ExchangeBond> bonds, std::vector<SublatticeAnisotropy> anisotropy,
                     InitialState state, lattice::uint128 seed = 1) {
  auto grid = lattice::build_lattice<S>(dimensions, magnitudes.size(), magnitudes,
                                        {true, true, true}, state, {}, bonds, anisotropy,
                                        SimulationRng(seed));
  return tolvex::testing::built(std::move(grid));
}

lattice::uint128 advanced_by(lattice::uint128 state, int outputs) {
  SimulationRng rng(state);
  for (int i = 0; i < outputs; ++i) rng.next_u64();
  return rng.state;
}

// A ring of `length` sites along axis 0: site i lists i+1 (coupling j_plus) then i-1 (j_minus).
template <class S>
LatticeGrid<S> ring(std::uint64_t length, double j_plus, double j_minus,
                    InitialState state = InitialState::Z) {
  return build<S>({length, 1, 1}, {1.0},
                  {ExchangeBond{0, 0, {1, 0, 0}, j_plus}, ExchangeBond{0, 0, {-1, 0, 0}, j_minus}},
                  {}, state);
}

// Every dE, bond weight and dE_A of two traces, bit for bit, and every decision.
::testing::AssertionResult same_trace(const KernelTrace& kernel, const KernelTrace& plain) {
  using testing::exact_text;
  using testing::same_bits;
  if (kernel.energy_changes.size() != plain.energy_changes.size() ||
      kernel.bonds.size() != plain.bonds.size() ||
      kernel.cluster_energy_changes.size() != plain.cluster_energy_changes.size())
    return ::testing::AssertionFailure() << "different numbers of decisions";
  for (std::size_t k = 0; k < plain.energy_changes.size(); ++k)
    if (!same_bits(kernel.energy_changes[k], plain.energy_changes[k]) ||
        kernel.accepted[k] != plain.accepted[k])
      return ::testing::AssertionFailure()
             << "site decision " << k << ": dE " << exact_text(kernel.energy_changes[k])
             << " against " << exact_text(plain.energy_changes[k]);
  for (std::size_t k = 0; k < plain.bonds.size(); ++k)
    if (kernel.bonds[k].neighbor != plain.bonds[k].neighbor ||
        !same_bits(kernel.bonds[k].x, plain.bonds[k].x) ||
        kernel.bonds[k].joined != plain.bonds[k].joined)
      return ::testing::AssertionFailure()
             << "candidate " << k << ": X " << exact_text(kernel.bonds[k].x) << " against "
             << exact_text(plain.bonds[k].x);
  for (std::size_t k = 0; k < plain.cluster_energy_changes.size(); ++k)
    if (!same_bits(kernel.cluster_energy_changes[k], plain.cluster_energy_changes[k]))
      return ::testing::AssertionFailure()
             << "cluster test " << k << ": dE_A " << exact_text(kernel.cluster_energy_changes[k])
             << " against " << exact_text(plain.cluster_energy_changes[k]);
  return ::testing::AssertionSuccess();
}

template <class S>
class KernelTypedTest : public ::testing::Test {
 protected:
  // Two sublattices with different magnitudes and anisotropy axes, ferro- and
  // antiferromagnetic bonds, some listed at one site only.
  static LatticeGrid<S> mixed_lattice() {
    const double c = 0.6, d = 0.8;
    return build<S>({3, 3, 2}, {1.0, 1.5},
                    {ExchangeBond{0, 1, {0, 0, 0}, 1.0}, ExchangeBond{1, 0, {0, 0, 0}, 1.0},
                     ExchangeBond{0, 0, {1, 0, 0}, 0.7}, ExchangeBond{0, 0, {-1, 0, 0}, 0.7},
                     ExchangeBond{1, 1, {0, 1, 0}, -0.4}, ExchangeBond{1, 1, {0, -1, 0}, -0.4},
                     ExchangeBond{0, 1, {0, 0, 1}, 0.3}},
                    {{{0.0, 0.0, 1.0}, 0.5}, {{c, 0.0, d}, -0.25}}, InitialState::Random, 77);
  }
};
using SpinTypes = ::testing::Types<IsingSpin, XYSpin, HeisenbergSpin>;
TYPED_TEST_SUITE(KernelTypedTest, SpinTypes);

// Couplings and anisotropy strengths that put signed zeros, infinities and NaN into the sums.
struct SpecialValues {
  const char* name;
  double j_plus, j_minus, k;
};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const SpecialValues kSpecialValues[] = {
    {"ferromagnetic ring with an easy axis", 1.0, 1.0, 0.5},
    {"zero couplings of both signs and K = -0", 0.0, -0.0, -0.0},
    {"couplings that cancel exactly", 0x1p60, -0x1p60, 0.0},
    {"a NaN coupling", 1.0, kNaN, 0.25},
    {"an infinite coupling", kInfinity, 1.0, 0.25},
    {"a NaN anisotropy strength", 1.0, 1.0, kNaN},
    {"an infinite anisotropy strength", -1.0, 1.0, -kInfinity},
};

// Runs `steps` steps of the kernel (through monte_carlo_step and through the traced entry) and
// of the plain restatement from equal lattices and generators, comparing after every step the
// spins, the generator, the total energy and every dE, bond weight and dE_A bit for bit.
template <class S, class MakeLattice>
void expect_same_steps(MakeLattice make_lattice, double beta, bool wolff, int steps,
                       const std::string& what) {
  auto grid = make_lattice();
  auto traced = make_lattice();
  auto expected = make_lattice();
  const HamiltonianTerms terms = grid.terms;
  Replica replica{wolff ? UpdateAlgorithm{Wolff{terms}} : UpdateAlgorithm{Metropolis{}},
                  SimulationRng(0x5eed), beta, {}};
  SimulationRng traced_rng(0x5eed), plain_rng(0x5eed);
  WolffWorkspace workspace;
  for (int step = 0; step < steps; ++step) {
    KernelTrace kernel_trace, plain_trace;
    monte_carlo_step(replica, grid);
    if (wolff) {
      wolff_update(traced_rng, beta, terms, traced, workspace, kernel_trace);
      testing::plain_wolff(plain_rng, beta, terms, expected, plain_trace);
    } else {
      metropolis_sweep(traced_rng, beta, traced, kernel_trace);
      testing::plain_metropolis(plain_rng, beta, expected, plain_trace);
    }
    const std::string where = what + ", step " + std::to_string(step);
    ASSERT_TRUE(same_trace(kernel_trace, plain_trace)) << where;
    ASSERT_TRUE(grid.spins == expected.spins) << where;
    ASSERT_TRUE(traced.spins == expected.spins) << where;
    ASSERT_TRUE(replica.rng.state == plain_rng.state) << where;
    ASSERT_TRUE(traced_rng.state == plain_rng.state) << where;
    const double energy = calculators::total_energy(grid);
    ASSERT_TRUE(testing::same_bits(energy, testing::plain_total_energy(expected)))
        << where << ": total energy " << testing::exact_text(energy);
  }
}

TYPED_TEST(KernelTypedTest, StepsMatchThePlainStatementBitForBit) {
  for (const double beta : {0.8, 3.0, kInfinity})
    for (const bool wolff : {false, true})
      expect_same_steps<TypeParam>([] { return KernelTypedTest<TypeParam>::mixed_lattice(); },
                                   beta, wolff, 60,
                                   "beta " + std::to_string(beta) + (wolff ? " wolff" : " metropolis"));
}

TYPED_TEST(KernelTypedTest, SpecialValuesMatchThePlainStatementBitForBit) {
  const InitialState state = std::is_same_v<TypeParam, XYSpin> ? InitialState::X : InitialState::Z;
  for (const SpecialValues& c : kSpecialValues) {
    auto make = [&c, state] {
      return build<TypeParam>({6, 1, 1}, {1.0},
                              {ExchangeBond{0, 0, {1, 0, 0}, c.j_plus},
                               ExchangeBond{0, 0, {-1, 0, 0}, c.j_minus}},
                              {{{0.6, 0.0, 0.8}, c.k}}, state, 7);
    };
    for (const double beta : {0.8, kInfinity})
      for (const bool wolff : {false, true})
        expect_same_steps<TypeParam>(make, beta, wolff, 20,
                                     std::string(c.name) + (wolff ? ", wolff" : ", metropolis") +
                                         ", beta " + std::to_string(beta));
  }
}

TYPED_TEST(KernelTypedTest, WolffScratchIsReusedAndLeftClear) {
  auto grid = this->mixed_lattice();
  WolffWorkspace workspace;
  SimulationRng rng(3);
  wolff_update(rng, 0.5, grid.terms, grid, workspace);
  const auto* queue = workspace.queue.data();
  const auto* visited = workspace.visited.data();
  for (int step = 0; step < 50; ++step) {
    wolff_update(rng, 0.5, grid.terms, grid, workspace);
    for (const std::uint8_t flag : workspace.visited) ASSERT_EQ(flag, 0);
  }
  EXPECT_EQ(workspace.queue.data(), queue);
  EXPECT_EQ(workspace.visited.data(), visited);
}

TEST(MetropolisTest, InfiniteBetaDrawsNoAcceptanceNumbers) {
  // An aligned Ising ferromagnet: every flip costs energy and nothing is drawn.
  auto ising = ring<IsingSpin>(8, 1.0, 1.0);
  SimulationRng rng(9);
  metropolis_sweep(rng, kInfinity, ising);
  EXPECT_TRUE(rng.state == 9);
  for (const IsingSpin& s : ising.spins) EXPECT_EQ(s.value, 1.0);

  // Free Heisenberg spins: dE = 0 is rejected at T = 0, but every proposal is still drawn.
  auto free = build<HeisenbergSpin>({5, 1, 1}, {1.0}, {}, {}, InitialState::Z);
  SimulationRng sweep_rng(9), replay(9);
  metropolis_sweep(sweep_rng, kInfinity, free);
  for (std::size_t k = 0; k < 5; ++k) HeisenbergSpin::propose(free.spins[k], 1.0, replay);
  EXPECT_TRUE(sweep_rng.state == replay.state);
  for (const HeisenbergSpin& s : free.spins) EXPECT_TRUE(s == (HeisenbergSpin{0.0, 0.0, 1.0}));
}

TEST(MetropolisTest, ZeroEnergyChangeIsAcceptedAfterOneDrawAtFiniteBeta) {
  // Free spins: each site draws its proposal, then one acceptance number, and always accepts.
  auto free = build<XYSpin>({4, 1, 1}, {2.0}, {}, {}, InitialState::X);
  SimulationRng rng(21), replay(21);
  metropolis_sweep(rng, 1.0, free);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_TRUE(free.spins[k] == XYSpin::propose(XYSpin{}, 2.0, replay));
    replay.uniform01();
  }
  EXPECT_TRUE(rng.state == replay.state);
  // Ising with anisotropy only: -s and s have equal energy, so every site flips after a draw.
  auto ising = build<IsingSpin>({3, 1, 1}, {1.0}, {}, {{{0.0, 0.0, 1.0}, 5.0}}, InitialState::Z);
  SimulationRng ising_rng(21);
  metropolis_sweep(ising_rng, 1.0, ising);
  EXPECT_TRUE(ising_rng.state == advanced_by(21, 3));
  for (const IsingSpin& s : ising.spins) EXPECT_EQ(s.value, -1.0);
}

TEST(MetropolisTest, IsingEnergyChangeIsTheDifferenceOfBothSiteEnergies) {
  // Antiparallel spins with J = 1e-20 and K = 1: each site energy rounds to -1 for s and -s, so
  // dE is exactly 0 (one draw, then accepted), where twice the exchange part alone would be
  // -2e-20 at the first site (accepted without a draw).
  auto grid = build<IsingSpin>({2, 1, 1}, {1.0}, {ExchangeBond{0, 0, {1, 0, 0}, 1e-20}},
                               {{{0.0, 0.0, 1.0}, 1.0}}, InitialState::Z);
  grid.spins[1] = IsingSpin{-1.0};
  EXPECT_EQ(calculators::site_energy(grid.spins[0], grid.sites[0], grid.terms), -1.0);
  EXPECT_EQ(calculators::site_energy(IsingSpin{-1.0}, grid.sites[0], grid.terms), -1.0);
  SimulationRng rng(21);
  metropolis_sweep(rng, 1.0, grid);
  EXPECT_TRUE(rng.state == advanced_by(21, 2));
  EXPECT_EQ(grid.spins[0].value, -1.0);
  EXPECT_EQ(grid.spins[1].value, 1.0);
}

TEST(MetropolisTest, ANaNEnergyChangeIsRejected) {
  // A NaN anisotropy strength makes both site energies NaN: rejected, after one acceptance
  // draw at finite beta and without one at T = 0; the proposal is drawn either way.
  const std::vector<SublatticeAnisotropy> nan_strength{
      {{0.0, 0.0, 1.0}, std::numeric_limits<double>::quiet_NaN()}};
  for (const double beta : {1.0, kInfinity}) {
    auto grid = build<HeisenbergSpin>({1, 1, 1}, {1.0}, {}, nan_strength, InitialState::Z);
    SimulationRng rng(41), replay(41);
    metropolis_sweep(rng, beta, grid);
    HeisenbergSpin::propose(grid.spins[0], 1.0, replay);
    if (beta != kInfinity) replay.uniform01();
    EXPECT_TRUE(rng.state == replay.state) << beta;
    EXPECT_TRUE(grid.spins[0] == (HeisenbergSpin{0.0, 0.0, 1.0})) << beta;
  }
}

// The generator after index_below(n) and `draws` uniform01 values.
SimulationRng after_wolff_draws(lattice::uint128 seed, std::uint64_t n, int draws) {
  SimulationRng rng(seed);
  rng.index_below(n);
  for (int i = 0; i < draws; ++i) rng.uniform01();
  return rng;
}

TEST(WolffTest, InfiniteBetaAddsExactlyThePositiveWeights) {
  struct Case {
    double j_plus, j_minus;
    int draws;         // one per candidate reached
    int cluster_size;  // all of them flipped
  };
  const Case cases[] = {
      {1.0, 1.0, 3, 4},   // everything joins
      {0.0, 0.0, 2, 1},   // weight 0 never joins at T = 0
      {-1.0, -1.0, 2, 1},
      {1.0, -1.0, 4, 4},  // the failed neighbour joins later from the other side
      {0.0, 1.0, 4, 4},
  };
  for (const Case& c : cases) {
    auto grid = ring<IsingSpin>(4, c.j_plus, c.j_minus);
    WolffWorkspace workspace;
    SimulationRng rng(17);
    wolff_update(rng, kInfinity, grid.terms, grid, workspace);
    EXPECT_TRUE(rng.state == after_wolff_draws(17, 4, c.draws).state) << c.j_plus << " " << c.j_minus;
    int flipped = 0;
    for (const IsingSpin& s : grid.spins) flipped += s.value == -1.0;
    EXPECT_EQ(flipped, c.cluster_size) << c.j_plus << " " << c.j_minus;
  }
}

TEST(WolffTest, InfiniteBetaVectorSpinsJoinOnPositiveProjectedWeight) {
  struct Case {
    bool alternating;
    double j;
    int draws;
    int cluster_size;
  };
  const Case cases[] = {{false, 1.0, 3, 4}, {true, 1.0, 2, 1}, {true, -1.0, 3, 4}, {false, -1.0, 2, 1}};
  for (const Case& c : cases) {
    auto grid = ring<HeisenbergSpin>(4, c.j, c.j);
    if (c.alternating)
      for (std::size_t k = 1; k < 4; k += 2) grid.spins[k] = HeisenbergSpin{0.0, 0.0, -1.0};
    const auto before = grid.spins;
    WolffWorkspace workspace;
    SimulationRng rng(17);
    wolff_update(rng, kInfinity, grid.terms, grid, workspace);
    SimulationRng replay(17);
    replay.index_below(4);
    const HeisenbergSpin axis = HeisenbergSpin::wolff_axis(replay);
    for (int i = 0; i < c.draws; ++i) replay.uniform01();
    EXPECT_TRUE(rng.state == replay.state) << c.alternating << " " << c.j;
    int reflected = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      if (grid.spins[k] == before[k]) continue;
      EXPECT_TRUE(grid.spins[k] == HeisenbergSpin::reflect(before[k], axis));
      ++reflected;
    }
    EXPECT_EQ(reflected, c.cluster_size) << c.alternating << " " << c.j;
  }
}

// The XY and Heisenberg Wolff update skips the exp of a bond weight X <= 0, taking p = 0 for
// 1 - exp(X*(-2*beta)): that holds when exp never falls below 1 for an argument >= 0 (then p <= 0,
// and no draw u >= 0 is below it). Checked for both zeros, the subnormals and the smallest
// normals (where exp rounds next to 1), the first and last 2^12 values of every binade up to
// 2^10, and a million values of random bits in [0, 710).
TEST(WolffTest, ExpOfAnArgumentOfAtLeastZeroIsAtLeastOne) {
  auto check = [](std::uint64_t bits) {
    const double y = std::bit_cast<double>(bits);
    if (!(std::exp(y) >= 1.0)) {
      ADD_FAILURE() << "exp(" << testing::exact_text(y) << ") < 1";
      return false;
    }
    return true;
  };
  ASSERT_TRUE(check(std::bit_cast<std::uint64_t>(-0.0)));
  for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 20); ++bits) ASSERT_TRUE(check(bits));
  for (std::uint64_t exponent = 1; exponent <= 1023 + 10; ++exponent)
    for (std::uint64_t m = 0; m < 4096; ++m) {
      ASSERT_TRUE(check((exponent << 52) | m));
      ASSERT_TRUE(check((exponent << 52) | ((std::uint64_t{1} << 52) - 1 - m)));
    }
  SimulationRng rng(0x3779);
  for (int k = 0; k < 1000000; ++k) ASSERT_TRUE(check(std::bit_cast<std::uint64_t>(rng.uniform01() * 710.0)));
}

TEST(WolffTest, NegativeIsingCouplingsFlipOneSpinPerStep) {
  auto grid = ring<IsingSpin>(6, -1.0, -1.0, InitialState::Random);
  WolffWorkspace workspace;
  SimulationRng rng(5);
  for (int step = 0; step < 20; ++step) {
    const auto before = grid.spins;
    wolff_update(rng, 0.7, grid.terms, grid, workspace);
    int changed = 0;
    for (std::size_t k = 0; k < 6; ++k) changed += !(grid.spins[k] == before[k]);
    EXPECT_EQ(changed, 1);
  }
}

TEST(WolffTest, AnisotropyTestOfASingleSite) {
  const std::vector<SublatticeAnisotropy> easy_axis{{{0.0, 0.0, 1.0}, 1.0}};
  const std::vector<SublatticeAnisotropy> easy_plane{{{0.0, 0.0, 1.0}, -1.0}};
  const std::vector<SublatticeAnisotropy> nan_strength{
      {{0.0, 0.0, 1.0}, std::numeric_limits<double>::quiet_NaN()}};
  struct Case {
    const char* name;
    std::vector<SublatticeAnisotropy> anisotropy;
    bool test_on;  // the anisotropy switch of the replica's copy of the terms
    double beta;
    int draws;     // after the seed and the axis
    bool reflected;
  };
  const Case cases[] = {
      {"easy axis, T = 0: costs energy, rejected without a draw", easy_axis, true, kInfinity, 0, false},
      {"easy plane: gains energy, accepted without a draw", easy_plane, true, 1.0, 0, true},
      {"easy plane, T = 0", easy_plane, true, kInfinity, 0, true},
      {"switch off in the replica's copy: no test", easy_axis, false, 1.0, 0, true},
      {"NaN energy change, T = 0: accepted without a draw", nan_strength, true, kInfinity, 0, true},
      {"NaN energy change: accepted after a draw", nan_strength, true, 1.0, 1, true},
  };
  for (const Case& c : cases) {
    auto grid = build<HeisenbergSpin>({1, 1, 1}, {1.0}, {}, c.anisotropy, InitialState::Z);
    const HamiltonianTerms terms{false, c.test_on};
    WolffWorkspace workspace;
    SimulationRng rng(33);
    wolff_update(rng, c.beta, terms, grid, workspace);
    SimulationRng replay(33);
    replay.index_below(1);
    const HeisenbergSpin axis = HeisenbergSpin::wolff_axis(replay);
    for (int i = 0; i < c.draws; ++i) replay.uniform01();
    EXPECT_TRUE(rng.state == replay.state) << c.name;
    const HeisenbergSpin expected =
        c.reflected ? HeisenbergSpin::reflect(HeisenbergSpin{0.0, 0.0, 1.0}, axis)
                    : HeisenbergSpin{0.0, 0.0, 1.0};
    EXPECT_TRUE(grid.spins[0] == expected) << c.name;
  }

  // Easy axis at finite beta: one draw decides, accepting unless u > exp(-beta*dE).
  int accepted = 0;
  for (lattice::uint128 seed = 1; seed < 200; seed += 2) {
    auto grid = build<HeisenbergSpin>({1, 1, 1}, {1.0}, {}, easy_axis, InitialState::Z);
    WolffWorkspace workspace;
    SimulationRng rng(seed);
    wolff_update(rng, 2.0, grid.terms, grid, workspace);
    SimulationRng replay(seed);
    replay.index_below(1);
    const HeisenbergSpin axis = HeisenbergSpin::wolff_axis(replay);
    const double d = 1.0, dr = 1.0 - (1.0 * axis.z) * (2.0 * axis.z);
    const double delta = ((-1.0 * dr * dr) - (-1.0 * d * d));
    const bool accept = !(replay.uniform01() > std::exp(-2.0 * delta));
    EXPECT_TRUE(rng.state == replay.state);
    EXPECT_EQ(!(grid.spins[0] == HeisenbergSpin{0.0, 0.0, 1.0}), accept);
    accepted += accept;
  }
  EXPECT_GT(accepted, 0);
  EXPECT_LT(accepted, 100);

  // Ising: the anisotropy energy never changes; one draw at finite beta, none at T = 0.
  for (const double beta : {1.0, kInfinity}) {
    auto ising = build<IsingSpin>({1, 1, 1}, {1.0}, {}, easy_axis, InitialState::Z);
    WolffWorkspace workspace;
    SimulationRng rng(33);
    wolff_update(rng, beta, ising.terms, ising, workspace);
    EXPECT_TRUE(rng.state == after_wolff_draws(33, 1, beta == kInfinity ? 0 : 1).state);
    EXPECT_EQ(ising.spins[0].value, -1.0);
  }
}

// Generator states whose given draw is exactly 0.0 (found by stepping the generator back from a
// state whose next output is 0).
constexpr lattice::uint128 make128(std::uint64_t hi, std::uint64_t lo) {
  return (static_cast<lattice::uint128>(hi) << 64) | lo;
}
constexpr lattice::uint128 kFirstDrawZero = make128(0x1ab2fa85c23bc497ULL, 0x2ef6148f3daf00a3ULL);
// index_below(4) takes one output (site 0), then the first uniform01 is 0.0.
constexpr lattice::uint128 kSecondDrawZero = make128(0x2a905425ac63d3b3ULL, 0x98d118e0c6daddc7ULL);
// index_below(1), a Heisenberg axis from its first pair, then the uniform01 is 0.0.
constexpr lattice::uint128 kFourthDrawZero = make128(0x51480e0a91ec882aULL, 0xfae2659d47358b5fULL);

TEST(StrictComparisonTest, ADrawOfExactlyZero) {
  // Metropolis accepts only when exp(dE*(-beta)) > u: with exp(-4000) = 0 and u = 0 the first
  // site keeps its spin.
  auto ising = ring<IsingSpin>(4, 1.0, 1.0);
  SimulationRng rng(kFirstDrawZero);
  metropolis_sweep(rng, 1000.0, ising);
  EXPECT_TRUE(rng.state == advanced_by(kFirstDrawZero, 4));
  for (const IsingSpin& s : ising.spins) EXPECT_EQ(s.value, 1.0);

  // A Wolff neighbour joins only when p > u: p = 1 - exp(0) = 0 with u = 0 does not.
  auto uncoupled = ring<IsingSpin>(4, 0.0, 0.0);
  WolffWorkspace workspace;
  SimulationRng wolff_rng(kSecondDrawZero);
  wolff_update(wolff_rng, 1.0, uncoupled.terms, uncoupled, workspace);
  EXPECT_TRUE(wolff_rng.state == after_wolff_draws(kSecondDrawZero, 4, 2).state);
  EXPECT_EQ(workspace.cluster_size, 1U);
  EXPECT_EQ(uncoupled.spins[0].value, -1.0);
  EXPECT_EQ(uncoupled.spins[1].value, 1.0);

  // The anisotropy test rejects only when u > exp(-beta*dE_A): with exp = 0 (dE_A about 4e4)
  // and u = 0 the cluster is accepted.
  auto stiff =
      build<HeisenbergSpin>({1, 1, 1}, {1.0}, {}, {{{0.0, 0.0, 1.0}, 1e6}}, InitialState::Z);
  SimulationRng stiff_rng(kFourthDrawZero), replay(kFourthDrawZero);
  wolff_update(stiff_rng, 1.0, stiff.terms, stiff, workspace);
  replay.index_below(1);
  const HeisenbergSpin axis = HeisenbergSpin::wolff_axis(replay);
  EXPECT_EQ(replay.uniform01(), 0.0);
  EXPECT_TRUE(stiff_rng.state == replay.state);
  EXPECT_TRUE(stiff.spins[0] == HeisenbergSpin::reflect(HeisenbergSpin{0.0, 0.0, 1.0}, axis));
}

TEST(WolffTest, AnisotropyDifferenceKeepsItsGrouping) {
  // At T = 0 a cluster is rejected only when dE_A > 0. In both cases dE_A is exactly 0 when
  // summed as dE_A + ((-K*d'*d') - (-K*d*d)) (computed independently in Python), so the
  // cluster is reflected; -K*(d'*d') or (dE_A + (-K*d'*d')) - (-K*d*d) leaves a positive
  // remainder and would reject it. Generator 0x5eed1: seed site 0 and the same axis for
  // index_below(1) and index_below(2).
  const HeisenbergSpin s9{0x1.ff2799560bd59p-1, -0x1.0e59d8741a983p-7, -0x1.d1aa2aad770b8p-5};
  const HeisenbergSpin s10{0x1.1aa29c191e7c2p-2, 0x1.16696de3e7794p-2, -0x1.d802ff1715c05p-1};
  const std::array<double, 3> e9{0x1.ff2707882c7d1p-1, -0x1.0e597b6643638p-7,
                                 -0x1.d24a1eaa3c900p-5};
  const std::array<double, 3> e10{-0x1.bb9313ddc2211p-1, -0x1.c490721bdec60p-2,
                                  -0x1.dc5a83cbdc78dp-3};
  const double k9 = 0x1.34a202266d2fbp+2, k10 = 0x1.f47352e0a44b6p+0;
  struct Case {
    const char* name;
    std::vector<double> magnitudes;  // one per sublattice, one cell
    std::vector<ExchangeBond> bonds;
    std::vector<SublatticeAnisotropy> anisotropy;
    HeisenbergSpin spin;       // of every site
    HeisenbergSpin reflected;  // of every site afterwards
  };
  const Case cases[] = {
      {"one site: the grouping of each product", {1.0}, {}, {{e9, k9}}, s9,
       {-0x1.ff267588405e7p-1, 0x1.0e591e3df37b5p-7, 0x1.d2ea127959dc4p-5}},
      {"two sites with opposite K: the grouping of the running sum",
       {1.0, 1.0},
       {ExchangeBond{0, 1, {0, 0, 0}, 1.0}, ExchangeBond{1, 0, {0, 0, 0}, 1.0}},
       {{e10, k10}, {e10, -k10}},
       s10,
       {-0x1.7f7803f2c2d92p-2, 0x1.1beaa4e542981p-2, -0x1.c505ddcab3e22p-1}},
  };
  for (const Case& c : cases) {
    auto grid =
        build<HeisenbergSpin>({1, 1, 1}, c.magnitudes, c.bonds, c.anisotropy, InitialState::Z);
    for (HeisenbergSpin& s : grid.spins) s = c.spin;
    WolffWorkspace workspace;
    SimulationRng rng(0x5eed1);
    wolff_update(rng, kInfinity, grid.terms, grid, workspace);
    EXPECT_EQ(workspace.cluster_size, c.magnitudes.size()) << c.name;
    for (const HeisenbergSpin& s : grid.spins) EXPECT_TRUE(s == c.reflected) << c.name;
  }
}

}  // namespace
}  // namespace tolvex::monte_carlo
