#include "testing/built.hpp"
#include "calculators/site_energy_change.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "calculators/site_energy.hpp"
#include "lattice/build_lattice.hpp"
#include "testing/same_bits.hpp"

namespace tolvex::calculators {
namespace {

using lattice::ExchangeBond;
using lattice::HeisenbergSpin;
using lattice::InitialState;
using lattice::IsingSpin;
using lattice::LatticeGrid;
using lattice::SimulationRng;
using lattice::SublatticeAnisotropy;
using lattice::XYSpin;
using testing::exact_text;
using testing::same_bits;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Couplings of the three bonds of site 0 of a periodic chain of four cells (to cells 1, 2, 3),
// and the anisotropy strength: values that put signed zeros, exact cancellations, rounding,
// infinities and NaN into the chains.
struct Couplings {
  const char* name;
  double j1, j2, j3, k;
};
const Couplings kCouplings[] = {
    {"plain", 1.0, 0.5, -0.25, 0.3},
    {"all zero, both signs", 0.0, -0.0, 0.0, -0.0},
    {"exact cancellation to zero, then more", 0x1p60, -0x1p60, -0.0, 0.0},
    {"exact cancellation at the last bond", 1.0, 2.0, -3.0, 0.0},
    {"rounding: 2^53 + 1 - 2^53", 0x1p53, 1.0, -0x1p53, 1.0},
    {"tiny against the anisotropy", 1e-20, 0.0, 0.0, 1.0},
    {"an infinite coupling", kInf, 1.0, 1.0, 0.5},
    {"opposite infinities", kInf, -kInf, 1.0, 0.0},
    {"a NaN coupling", 1.0, kNaN, 1.0, 0.5},
    {"an infinite anisotropy strength", 1.0, 1.0, 1.0, kInf},
    {"a NaN anisotropy strength", 1.0, 1.0, 1.0, kNaN},
};

template <class S>
LatticeGrid<S> chain_of_four(const Couplings& c, bool anisotropy) {
  const std::vector<double> magnitudes{1.5};
  const std::vector<ExchangeBond> bonds{{0, 0, {1, 0, 0}, c.j1}, {0, 0, {2, 0, 0}, c.j2},
                                        {0, 0, {3, 0, 0}, c.j3}};
  std::vector<SublatticeAnisotropy> axis;
  if (anisotropy) axis.push_back({{0.6, 0.0, 0.8}, c.k});
  auto grid = lattice::build_lattice<S>({4, 1, 1}, 1, magnitudes, {true, true, true},
                                        InitialState::Random, {}, bonds, axis, SimulationRng(11));
  return tolvex::testing::built(std::move(grid));
}

template <class S>
class SiteEnergyChangeTest : public ::testing::Test {};
using SpinTypes = ::testing::Types<IsingSpin, XYSpin, HeisenbergSpin>;
TYPED_TEST_SUITE(SiteEnergyChangeTest, SpinTypes);

// The one-pass energy change is the difference of the two site energies, bit for bit, for
// many neighbour configurations and trial values.
TYPED_TEST(SiteEnergyChangeTest, IsTheDifferenceOfBothSiteEnergiesBitForBit) {
  using S = TypeParam;
  for (const Couplings& c : kCouplings)
    for (const bool anisotropy : {false, true}) {
      auto grid = chain_of_four<S>(c, anisotropy);
      SimulationRng rng(c.j1 == 0.0 ? 5 : 7);
      for (int round = 0; round < 200; ++round) {
        for (S& s : grid.spins) s = S::propose(s, 1.5, rng);
        if (round % 3 == 0) grid.spins[2] = grid.spins[1];  // equal neighbours cancel
        const S s = grid.spins[0];
        const S trial = S::propose(s, 1.5, rng);
        const auto& site = grid.sites[0];
        const auto bonds = site.exchange_ptr;
        const double change = site_energy_change(trial, s, bonds.data(),
                                                 bonds.data() + bonds.size(), site, grid.terms);
        const double difference =
            site_energy(trial, site, grid.terms) - site_energy(s, site, grid.terms);
        ASSERT_TRUE(same_bits(change, difference))
            << c.name << (anisotropy ? ", anisotropy" : "") << ", round " << round << ": "
            << exact_text(change) << " against " << exact_text(difference);
      }
    }
}

// For Ising spins one chain gives both energies: the chain of -s is the chain of s negated as
// a number (a zero may keep its sign), so adding +0.0 to the negation gives the exchange
// energy of s bit for bit.
TEST(IsingSiteEnergyTest, TheChainOfMinusSIsTheNegatedChainOfS) {
  for (const Couplings& c : kCouplings) {
    auto grid = chain_of_four<IsingSpin>(c, false);
    for (int pattern = 0; pattern < 16; ++pattern) {
      for (std::size_t k = 0; k < 4; ++k) grid.spins[k] = IsingSpin{(pattern >> k) & 1 ? -1.5 : 1.5};
      const IsingSpin s = grid.spins[0];
      const auto& site = grid.sites[0];
      const double chain = exchange_sum(s, site);
      const double minus_chain = exchange_sum(IsingSpin{-s.value}, site);
      ASSERT_TRUE((std::isnan(chain) && std::isnan(minus_chain)) || chain == -minus_chain)
          << c.name << ", pattern " << pattern;
      if (chain != 0.0 && !std::isnan(chain)) {
        ASSERT_TRUE(same_bits(chain, -minus_chain)) << c.name << ", pattern " << pattern;
      }
      ASSERT_TRUE(same_bits(site_energy(s, site, grid.terms), -minus_chain + 0.0))
          << c.name << ", pattern " << pattern << ": " << exact_text(site_energy(s, site, grid.terms));
    }
  }
}

}  // namespace
}  // namespace tolvex::calculators
