#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "testing/built.hpp"
#include "calculators/site_energy.hpp"
#include "calculators/total_energy.hpp"
#include "lattice/build_lattice.hpp"

namespace tolvex::calculators {
namespace {

using lattice::ExchangeBond;
using lattice::HeisenbergSpin;
using lattice::InitialState;
using lattice::IsingSpin;
using lattice::LatticeGrid;
using lattice::SublatticeAnisotropy;
using lattice::XYSpin;

// A chain of `length` cells along axis 0 with one sublattice of magnitude m, spins along z.
template <class S>
LatticeGrid<S> chain(std::uint64_t length, bool periodic, const std::vector<ExchangeBond>& bonds,
                     const std::vector<SublatticeAnisotropy>& anisotropy = {}, double m = 1.0,
                     InitialState state = InitialState::Z) {
  const std::vector<double> magnitudes{m};
  auto grid = lattice::build_lattice<S>({length, 1, 1}, 1, magnitudes, {periodic, false, false},
                                        state, {}, bonds, anisotropy, lattice::SimulationRng(1));
  return tolvex::testing::built(std::move(grid));
}

ExchangeBond along(std::int64_t offset, double j) { return ExchangeBond{0, 0, {offset, 0, 0}, j}; }

const std::vector<SublatticeAnisotropy> kAxisZ{{{0.0, 0.0, 1.0}, 1.0}};

TEST(TotalEnergyTest, SignOfZeroForEmptyAndTermlessLattices) {
  const LatticeGrid<IsingSpin> empty;
  EXPECT_EQ(total_energy(empty), 0.0);
  EXPECT_TRUE(std::signbit(total_energy(empty)));
  const auto termless = chain<IsingSpin>(3, true, {});
  EXPECT_FALSE(std::signbit(total_energy(termless)));
  EXPECT_FALSE(std::signbit(site_energy(termless.spins[0], termless.sites[0], termless.terms)));
  // A zero coupling: the exchange sum is -0.0, and the final + 0.0 makes it +0.0.
  const auto zero_j = chain<IsingSpin>(2, true, {along(1, 0.0)});
  EXPECT_FALSE(std::signbit(site_energy(zero_j.spins[0], zero_j.sites[0], zero_j.terms)));
  EXPECT_FALSE(std::signbit(total_energy(zero_j)));
}

TEST(SiteEnergyTest, IsingAnisotropyIsTheSameForBothSigns) {
  const auto grid = chain<IsingSpin>(1, false, {}, kAxisZ, 1.5);
  EXPECT_EQ(site_energy(IsingSpin{1.5}, grid.sites[0], grid.terms), -2.25);
  EXPECT_EQ(site_energy(IsingSpin{-1.5}, grid.sites[0], grid.terms), -2.25);
  EXPECT_EQ(total_energy(grid), -2.25);
  // With the exchange switch on but no bond at this site, only the anisotropy counts.
  const auto open = chain<IsingSpin>(1, false, {along(1, 5.0)}, kAxisZ, 1.5);
  EXPECT_TRUE(open.terms.exchange);
  EXPECT_EQ(site_energy(IsingSpin{1.5}, open.sites[0], open.terms), -2.25);
}

TEST(SiteEnergyTest, XYSpinsHaveNoEnergyAlongZ) {
  const auto grid = chain<XYSpin>(1, false, {}, {{{0.0, 0.0, 1.0}, 7.0}}, 1.0, InitialState::X);
  EXPECT_EQ(site_energy(XYSpin{0.6, 0.8}, grid.sites[0], grid.terms), 0.0);
}

TEST(TotalEnergyTest, EachBondListedAtBothSitesCountsOnce) {
  // Two cells on a periodic axis of length 2: +1 from either site reaches the other.
  const auto both = chain<IsingSpin>(2, true, {along(1, 0.75)});
  EXPECT_EQ(site_energy(both.spins[0], both.sites[0], both.terms), -0.75);
  EXPECT_EQ(site_energy(both.spins[1], both.sites[1], both.terms), -0.75);
  EXPECT_EQ(total_energy(both), -0.75);
  // An open chain of two: only site 0 lists the bond, which then counts half.
  const auto one_sided = chain<IsingSpin>(2, false, {along(1, 0.75)});
  EXPECT_EQ(total_energy(one_sided), -0.375);
}

TEST(TotalEnergyTest, HalvesTheExchangeButNotTheAnisotropy) {
  const auto grid = chain<IsingSpin>(2, true, {along(1, 1.0)}, kAxisZ);
  EXPECT_EQ(site_energy(grid.spins[0], grid.sites[0], grid.terms), -2.0);
  EXPECT_EQ(total_energy(grid), -3.0);
}

TEST(SiteEnergyTest, BondsAreSummedInListOrder) {
  // -0 - 2^53 - 1 - (-2^53) is +0 in this order (2^53 + 1 rounds to 2^53), -1 in reverse.
  const double big = 9007199254740992.0;
  const auto grid =
      chain<HeisenbergSpin>(4, true, {along(1, big), along(2, 1.0), along(3, -big)});
  const double e = site_energy(grid.spins[0], grid.sites[0], grid.terms);
  EXPECT_EQ(e, 0.0);
  EXPECT_FALSE(std::signbit(e));
  EXPECT_EQ(total_energy(grid), 0.0);
}

TEST(SiteEnergyTest, ExchangeAndAnisotropyKeepTheirGroupings) {
  // Expected values computed independently in Python: dot products (x + y) + z, the projection
  // (x*e.x + y*e.y) + z*e.z and the anisotropy (K*d)*d. Regrouping any of them changes at
  // least one of these values in the last bits.
  const lattice::SublatticeAnisotropy tilted{
      {-0x1.fdd27d00f157ap-1, 0x1.737da7d004512p-4, -0x1.09c093a9a9addp-6}, -0x1.370513b006ce8p-1};
  auto grid = chain<HeisenbergSpin>(
      3, true, {along(1, -0x1.7b0ba3e6e9780p-3), along(-1, 0x1.f7aae789a3d5cp-1)}, {tilted});
  const HeisenbergSpin spins[] = {
      {0x1.2d81454c2f1efp-1, -0x1.fe2468847eeefp-7, 0x1.9dbbb7b98a813p-1},
      {0x1.3e240831d01dap-1, 0x1.19195f19cc434p-1, 0x1.1e34aebdd3069p-1},
      {-0x1.0bd171e919071p-1, -0x1.f8a1fea737d0ap-2, 0x1.64066d823012ap-1}};
  for (std::size_t k = 0; k < 3; ++k) grid.spins[k] = spins[k];
  const double expected[] = {0x1.c9e6962ce50a0p-4, -0x1.433390a0c1eb4p-1, 0x1.8867117a4aaccp-2};
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_EQ(site_energy(grid.spins[k], grid.sites[k], grid.terms), expected[k]) << k;
  const HeisenbergSpin trial{0x1.a815e958af360p-2, -0x1.9c5b13f56f12dp-1, -0x1.b24189616c37ap-2};
  EXPECT_EQ(site_energy(trial, grid.sites[1], grid.terms), 0x1.9f4245aa9ad62p-3);
  EXPECT_EQ(total_energy(grid), 0x1.ab5200b05e519p-3);
}

TEST(SiteEnergyTest, ReadsNeighboursThroughTheLatticeAsTheyAreNow) {
  // A periodic axis of length 1 makes the site its own neighbour: a trial value meets the
  // stored value, not itself.
  auto self = chain<HeisenbergSpin>(1, true, {along(1, 2.0)});
  EXPECT_EQ(site_energy(HeisenbergSpin{0.0, 0.0, -1.0}, self.sites[0], self.terms), 2.0);
  auto grid = chain<HeisenbergSpin>(3, true, {along(1, 1.0), along(-1, 1.0)});
  EXPECT_EQ(site_energy(grid.spins[1], grid.sites[1], grid.terms), -2.0);
  grid.spins[0] = HeisenbergSpin{1.0, 0.0, 0.0};
  EXPECT_EQ(site_energy(grid.spins[1], grid.sites[1], grid.terms), -1.0);
  EXPECT_EQ(total_energy(grid), -1.0);
}

}  // namespace
}  // namespace tolvex::calculators
