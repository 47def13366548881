/*
 * Holds the optimised energy passes to the bits of plain reference loops, for Ising, XY and
 * Heisenberg spins. Each table entry is built into a lattice, whose spins are then redrawn round
 * after round. In each round the reference energy and spin sum are taken first, and total_energy,
 * total_energy_and_spin_sum and total_energy_baseline then run on the same unchanged spins. Exact
 * bits are compared because a regrouped floating-point sum can differ in its last digits, which a
 * tolerance would hide.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "calculators/total_energy.hpp"
#include "lattice/build_lattice.hpp"
#include "testing/nearest_neighbour_bonds.hpp"
#include "testing/plain_energies.hpp"
#include "testing/same_bits.hpp"

namespace tolvex::calculators {
namespace {

using lattice::ExchangeBond;
using lattice::HeisenbergSpin;
using lattice::InitialState;
using lattice::IsingSpin;
using lattice::LatticeGrid;
using lattice::SimulationRng;
using lattice::XYSpin;

// As a coupling this makes the energy NaN, which compares unequal even to itself, so such a case
// cannot be checked with ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Lattices whose passes take every path of the energy pass: sites paired (or grouped by four,
// and two such groups in a row) with neighbours next to each other over every bond, over some
// or none, with one coupling or several, pairs of unequal bond counts (open axes), an odd site
// count, sites without bonds, special couplings.
struct PassCase {
  const char* name;
  std::array<std::uint64_t, 3> dimensions;
  std::array<bool, 3> periodic;
  // One magnitude per sublattice: the length of this list is also passed to build_lattice as the
  // sublattice count, so {1.0, 1.5} on 3x3x4 cells gives 72 sites.
  std::vector<double> magnitudes;
  // Each entry reads: sublattice that lists the bond, sublattice it reaches, cell offset,
  // coupling. A bond is listed in one direction only unless its reverse is given too.
  std::vector<ExchangeBond> bonds;
  // Axis and strength, one entry per sublattice in the cases below, or empty for no anisotropy.
  std::vector<lattice::SublatticeAnisotropy> anisotropy;
};

// The six nearest-neighbour bonds of a simple cubic lattice, coupling j.
std::vector<ExchangeBond> cubic(double j) { return testing::nearest_neighbour_bonds(3, j); }

// The sizes matter as much as the couplings. 5x5x5 gives 125 sites, so one is left over after
// pairing; in the open 3x4x5 a corner site has 3 bonds and an inner one 6.
const PassCase kCases[] = {
    {"periodic 5^3, odd site count", {5, 5, 5}, {true, true, true}, {1.0}, cubic(1.0), {}},
    {"periodic 4x4x6 with an easy axis", {4, 4, 6}, {true, true, true}, {1.0}, cubic(-0.5),
     {{{0.0, 0.6, 0.8}, 0.3}}},
    {"periodic 3x3x12, groups of four inside the rows", {3, 3, 12}, {true, true, true}, {1.0},
     cubic(0.75), {}},
    {"periodic 3x3x16, runs of groups of four inside the rows", {3, 3, 16}, {true, true, true},
     {1.0}, cubic(0.75), {}},
    {"periodic 2x2x16, two couplings and an easy axis",
     {2, 2, 16},
     {true, true, true},
     {1.0},
     {{0, 0, {0, 0, 1}, 0.7}, {0, 0, {0, 0, -1}, -0.3}, {0, 0, {0, 1, 0}, 1.0},
      {0, 0, {1, 0, 0}, 1.0}},
     {{{0.0, 0.6, 0.8}, 0.3}}},
    {"two sublattices whose groups of four meet with other couplings",
     {1, 5, 4},
     {true, true, true},
     {1.0, 1.5},
     {{0, 0, {0, 1, 0}, 1.0}, {0, 0, {0, -1, 0}, 0.5}, {1, 1, {0, 1, 0}, 0.4},
      {1, 1, {0, -1, 0}, -0.9}},
     {}},
    {"open 3x4x5", {3, 4, 5}, {false, false, false}, {1.0}, cubic(0.25), {}},
    {"two sublattices, mixed couplings, open along z",
     {3, 3, 4},
     {true, true, false},
     {1.0, 1.5},
     {{0, 1, {0, 0, 0}, 1.0}, {1, 0, {0, 0, 0}, 1.0}, {0, 0, {0, 0, 1}, 0.7},
      {0, 0, {0, 0, -1}, -0.7}, {1, 1, {0, 1, 0}, 0.4}, {0, 1, {0, 0, 1}, -0.0}},
     {{{0.0, 0.0, 1.0}, 0.5}, {{0.6, 0.0, 0.8}, -0.25}}},
    {"bonds only from sublattice 1", {2, 2, 3}, {true, true, true}, {1.0, 2.0},
     {{1, 0, {0, 0, 1}, 1.0}, {1, 1, {0, 0, -1}, 0.5}}, {}},
    {"NaN and infinite couplings", {2, 2, 4}, {true, true, true}, {1.0},
     {{0, 0, {0, 0, 1}, kNaN}, {0, 0, {0, 1, 0}, kInf}, {0, 0, {1, 0, 0}, 1.0}}, {}},
    {"cancelling couplings", {2, 2, 4}, {true, true, true}, {1.0},
     {{0, 0, {0, 0, 1}, 0x1p60}, {0, 0, {0, 0, -1}, -0x1p60}, {0, 0, {1, 0, 0}, 0.0}}, {}},
};

// Carries no state; it only lets the one test body be instantiated for each type in SpinTypes.
template <class S>
class TotalEnergyPassTest : public ::testing::Test {};
using SpinTypes = ::testing::Types<IsingSpin, XYSpin, HeisenbergSpin>;
TYPED_TEST_SUITE(TotalEnergyPassTest, SpinTypes);

// Also the baseline path, where the processor would take the wider one.
TYPED_TEST(TotalEnergyPassTest, EnergyAndSpinSumAreThoseOfThePlainLoopsBitForBit) {
  using S = TypeParam;
  for (const PassCase& c : kCases) {
    auto grid = lattice::build_lattice<S>(c.dimensions, c.magnitudes.size(), c.magnitudes,
                                          c.periodic, InitialState::Random, {}, c.bonds,
                                          c.anisotropy, SimulationRng(3));
    ASSERT_TRUE(grid.has_value()) << c.name;
    // Created per case, so a case draws the same spins wherever it stands in the table, and
    // outside the round loop, so that every round continues the stream instead of repeating the
    // first.
    SimulationRng rng(99);
    for (int round = 0; round < 20; ++round) {
      // The magnitude is read per site because sublattices can differ in it.
      for (std::size_t i = 0; i < grid->spins.size(); ++i)
        grid->spins[i] = S::propose(grid->spins[i], grid->sites[i].magnitude, rng);
      const double plain = testing::plain_total_energy(*grid);
      const S plain_sum = S::spin_sum(grid->spins);
      const double energy = total_energy(*grid);
      const EnergyAndSpinSum<S> pass = total_energy_and_spin_sum(*grid);
      const std::string where = std::string(c.name) + ", round " + std::to_string(round);
      ASSERT_TRUE(testing::same_bits(energy, plain))
          << where << ": " << testing::exact_text(energy) << " against " << testing::exact_text(plain);
      ASSERT_TRUE(testing::same_bits(pass.energy, plain)) << where;
      ASSERT_TRUE(testing::same_bits(total_energy_baseline(*grid), plain)) << where;
      // Comparing bytes tells -0.0 from +0.0 in a component, which == would not.
      ASSERT_EQ(std::memcmp(&pass.sum, &plain_sum, sizeof(S)), 0) << where;
    }
  }
}

}  // namespace
}  // namespace tolvex::calculators
