/*
 * Checks how energy and magnetisation samples are summed and turned into the mean values and
 * fluctuations of one temperature. A test builds an accumulator from switches, groups, site
 * counts, a Boltzmann constant and a temperature, then either records samples of a small lattice
 * or writes the sums by hand, and finalises. Hand-written sums isolate the closing arithmetic, so
 * those tests compare to the last bit. The recorded ones use lattices small enough to work out on
 * paper. Results are optionals, filled according to the switches.
 */
#include "testing/built.hpp"
#include "monte_carlo/stats_accumulator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lattice/build_lattice.hpp"

namespace tolvex::monte_carlo {
namespace {

using lattice::HeisenbergSpin;
using lattice::InitialState;
using lattice::IsingSpin;
using lattice::LatticeGrid;
using lattice::XYSpin;

// The ten flags are filled by position and the group count comes last. The count has to agree with
// the group list handed to the accumulator, as it does in each call here.
ObservableSelection all_switches(std::uint64_t groups) {
  return ObservableSelection{{true, true, true, true, true, true, true, true, true, true}, groups};
}

// Two sublattices of two cells each, coupled within the cell; `groups` as configured.
template <class S>
LatticeGrid<S> small_lattice(const std::vector<std::vector<std::uint64_t>>& groups,
                             InitialState state = InitialState::X, double m = 1.0) {
  const std::vector<double> magnitudes{m, m};
  // The bond is listed from both ends, so each of the four sites sees exactly one neighbour.
  // Aligned spins of magnitude m therefore have an energy of -m^2 / 2 per site once the double
  // counting is halved.
  const std::vector<lattice::ExchangeBond> bonds{{0, 1, {0, 0, 0}, 1.0}, {1, 0, {0, 0, 0}, 1.0}};
  auto grid = lattice::build_lattice<S>({1, 1, 2}, 2, magnitudes, {true, true, true}, state,
                                        groups, bonds, {}, lattice::SimulationRng(1));
  return tolvex::testing::built(std::move(grid));
}

TEST(StatsAccumulatorTest, EachSwitchGathersOnlyTheSumsItNeeds) {
  struct Case {
    const char* name;
    ObservableSelection on;
    bool energy, energy_sq, magnetization, magnetization_sq, abs_magnetization;
  };
  // Value-initialised, so the switches not set below are off and the group count is 0.
  ObservableSelection heat{}, sus{}, mag_abs{}, sus_abs{}, mag{};
  heat.heat_capacity = true;
  sus.susceptibility = true;
  mag_abs.magnetization_abs = true;
  sus_abs.susceptibility_abs = true;
  mag.magnetization = true;
  // A fluctuation needs the mean and the mean square of its quantity, so heat_capacity gathers
  // both energy sums. The two susceptibilities share the squared magnetisation and differ in the
  // mean they subtract.
  const Case cases[] = {
      {"heat_capacity", heat, true, true, false, false, false},
      {"susceptibility", sus, false, false, true, true, false},
      {"magnetization_abs", mag_abs, false, false, false, false, true},
      {"susceptibility_abs", sus_abs, false, false, false, true, true},
      {"magnetization", mag, false, false, true, false, false},
  };
  // Coupled spins all along +z make the energy and the magnetisation nonzero. A sum is then zero
  // exactly when it was not gathered, which the comparisons with 0.0 below depend on.
  auto grid = small_lattice<IsingSpin>({}, InitialState::Z);
  for (const Case& c : cases) {
    StatsAccumulator<IsingSpin> stats(c.on, {}, grid.num_sites, grid.sublattices, 1.0, 2.0);
    record_sample(stats, grid);
    record_sample(stats, grid);
    EXPECT_EQ(stats.samples, 2U);
    EXPECT_EQ(stats.sum_energy != 0.0, c.energy) << c.name;
    EXPECT_EQ(stats.sum_energy_sq != 0.0, c.energy_sq) << c.name;
    EXPECT_EQ(stats.sum_magnetization.value != 0.0, c.magnetization) << c.name;
    EXPECT_EQ(stats.sum_magnetization_sq != 0.0, c.magnetization_sq) << c.name;
    EXPECT_EQ(stats.sum_abs_magnetization != 0.0, c.abs_magnetization) << c.name;
    const TemperatureResult r = finalize_temperature(stats);
    // Gathering a sum does not publish it: with heat_capacity alone the energy is summed, yet its
    // result stays empty.
    EXPECT_EQ(r.energy.has_value(), c.on.energy) << c.name;
    EXPECT_EQ(r.heat_capacity.has_value(), c.on.heat_capacity) << c.name;
    EXPECT_EQ(r.magnetization.has_value(), c.on.magnetization) << c.name;
    EXPECT_EQ(r.susceptibility.has_value(), c.on.susceptibility) << c.name;
    EXPECT_EQ(r.magnetization_abs.has_value(), c.on.magnetization_abs) << c.name;
    EXPECT_EQ(r.susceptibility_abs.has_value(), c.on.susceptibility_abs) << c.name;
    EXPECT_FALSE(r.group_magnetization || r.group_susceptibility || r.group_magnetization_abs ||
                 r.group_susceptibility_abs);
    EXPECT_EQ(r.temperature, 2.0);
  }
}

TEST(StatsAccumulatorTest, FinalValuesUseTheFixedGroupings) {
  // Expected values computed independently in Python from the same sums.
  StatsAccumulator<HeisenbergSpin> stats(all_switches(1), std::vector<std::vector<std::uint64_t>>{{0}},
                                         10, 2, 8.617333262145e-05, 300.0);
  // Ten sites on two sublattices are five per sublattice, and the group names one of them.
  EXPECT_EQ(stats.group_sizes, std::vector<double>{5.0});
  EXPECT_EQ(stats.num_spins, 10.0);
  // The sums are set directly, which bypasses recording, so samples must be set with them: it is
  // the divisor of each mean.
  stats.samples = 3;
  stats.sum_energy = -12.3;
  stats.sum_energy_sq = 50.7;
  stats.sum_magnetization = {1.1, -2.2, 3.3};
  stats.sum_magnetization_sq = 20.9;
  stats.sum_abs_magnetization = 7.1;
  stats.group_sum = {{0.3, 0.4, -0.5}};
  stats.group_sum_sq = {0.9};
  stats.group_abs_sum = {1.3};
  const TemperatureResult r = finalize_temperature(stats);
  // -12.3 / 3 samples / 10 spins is about -0.41. Hexadecimal literals and EXPECT_EQ pin the exact
  // double, so regrouping the divisions can fail the test although the result is mathematically
  // the same.
  EXPECT_EQ(*r.energy, -0x1.a3d70a3d70a3ep-2);
  // The variance is 50.7 / 3 - 4.1^2 = 0.09. Divided by T * kT, about 7.756, and by 10 spins it
  // gives about 0.00116.
  EXPECT_EQ(*r.heat_capacity, 0x1.30349a53c0a6bp-10);
  EXPECT_EQ(*r.magnetization, 0x1.18f938f550d3cp-3);
  // This subtracts the squared length of the mean vector, 20.9 / 3 - 16.94 / 9, while
  // susceptibility_abs subtracts the squared mean length, (7.1 / 3)^2. Both then divide by kT and
  // by the number of spins.
  EXPECT_EQ(*r.susceptibility, 0x1.3aae1e28dbdbcp+4);
  EXPECT_EQ(*r.magnetization_abs, 0x1.e4b17e4b17e4bp-3);
  EXPECT_EQ(*r.susceptibility_abs, 0x1.520fa46daf53ap+2);
  // Group values divide by the group's own size: sqrt(0.5) / 3 / 5 is about 0.047.
  EXPECT_EQ(*r.group_magnetization, std::vector<double>{0x1.822cb17ff2eb8p-5});
  EXPECT_EQ(*r.group_susceptibility, std::vector<double>{0x1.e41f90dc65efbp+0});
  EXPECT_EQ(*r.group_magnetization_abs, std::vector<double>{0x1.62fc962fc9630p-4});
  EXPECT_EQ(*r.group_susceptibility_abs, std::vector<double>{0x1.bc8362197e2d8p-1});
}

TEST(StatsAccumulatorTest, HeatCapacityDividesByTTimesKTThenByN) {
  // Computed independently in Python; dividing by T and then by kT, or by (T*kT*N), would
  // change the last bit, and sum/(n*N) the energy.
  ObservableSelection on{};
  on.energy = true;
  on.heat_capacity = true;
  StatsAccumulator<IsingSpin> stats(on, {}, 40, 1, 0x1.1cfda1dad3b5ep+0, 0x1.9874eb019e3abp+4);
  stats.samples = 9;
  stats.sum_energy = -0x1.674319df1e7d4p+5;
  stats.sum_energy_sq = 0x1.c207f893965e3p+7;
  const TemperatureResult r = finalize_temperature(stats);
  EXPECT_EQ(*r.energy, -0x1.fef357febf460p-4);
  EXPECT_EQ(*r.heat_capacity, 0x1.e17fbb8b71b0dp-19);
}

TEST(StatsAccumulatorTest, MagnetisationSumsRunInSiteAndGroupListOrder) {
  // Spins 1, 1e16 and -1e16 on three sublattices: (1 + 1e16) - 1e16 is 0, the same values
  // summed from the other end give 1.
  const std::vector<std::vector<std::uint64_t>> groups{{0, 1, 2}, {2, 1, 0}};
  const std::vector<double> magnitudes{1.0, 1e16, 1e16};
  auto grid = lattice::build_lattice<IsingSpin>({1, 1, 1}, 3, magnitudes, {true, true, true},
                                                InitialState::Z, groups, {}, {},
                                                lattice::SimulationRng(1));
  ASSERT_TRUE(grid.has_value());
  // The large terms must cancel, so the third spin is turned against the second by hand. At 1e16
  // neighbouring doubles are 2 apart, hence adding 1 to it is lost.
  grid->spins[2] = IsingSpin{-1e16};
  ObservableSelection on{};
  on.num_groups = 2;
  on.magnetization = true;
  on.group_magnetization = true;
  StatsAccumulator<IsingSpin> stats(on, groups, grid->num_sites, 3, 1.0, 1.0);
  record_sample(stats, *grid);
  const TemperatureResult r = finalize_temperature(stats);
  EXPECT_EQ(*r.magnetization, 0.0);
  // The second group starts with -1e16 + 1e16 and keeps the 1, which is then divided by its three
  // spins.
  EXPECT_EQ(*r.group_magnetization, (std::vector<double>{0.0, 1.0 / 3.0}));
}

TEST(StatsAccumulatorTest, AlignedIsingSpinsOfEitherSign) {
  // Reversing all spins changes neither the energy nor the length of M, so one set of expectations
  // serves both signs.
  for (const double m : {1.5, -1.5}) {
    auto grid = small_lattice<IsingSpin>({}, InitialState::Z, 1.5);
    for (IsingSpin& s : grid.spins) s.value = m;
    StatsAccumulator<IsingSpin> stats(all_switches(0), {}, grid.num_sites, 2, 1.0, 1.0);
    for (int i = 0; i < 3; ++i) record_sample(stats, grid);
    const TemperatureResult r = finalize_temperature(stats);
    EXPECT_EQ(*r.magnetization, 1.5);
    EXPECT_EQ(*r.magnetization_abs, 1.5);
    // Three equal samples have no spread, but the difference of two rounded means may leave a tiny
    // remainder, hence the tolerance.
    EXPECT_NEAR(*r.susceptibility, 0.0, 1e-12);
    EXPECT_NEAR(*r.susceptibility_abs, 0.0, 1e-12);
    EXPECT_EQ(*r.energy, -2.25 * 0.5);  // each site has one bond of -m^2, halved per site
    EXPECT_NEAR(*r.heat_capacity, 0.0, 1e-12);
  }
}

TEST(StatsAccumulatorTest, VectorMagnetisationIsTheLengthOfTheMeanVector) {
  auto grid = small_lattice<XYSpin>({});
  StatsAccumulator<XYSpin> stats(all_switches(0), {}, grid.num_sites, 2, 1.0, 1.0);
  record_sample(stats, grid);  // all along +x: M = (4, 0)
  // The second sample is the exact opposite of the first. The mean vector vanishes while |M| is 4
  // both times, which separates the plain values from the abs ones.
  for (XYSpin& s : grid.spins) s = XYSpin{-1.0, 0.0};
  record_sample(stats, grid);
  const TemperatureResult r = finalize_temperature(stats);
  EXPECT_EQ(*r.magnetization, 0.0);
  EXPECT_EQ(*r.magnetization_abs, 1.0);  // |M| / N = 4 / 4
  EXPECT_EQ(*r.susceptibility, 4.0);     // (16 - 0) / kT / N
  EXPECT_EQ(*r.susceptibility_abs, 0.0);
}

TEST(StatsAccumulatorTest, ASublatticeNamedTwiceCountsTwice) {
  const std::vector<std::vector<std::uint64_t>> groups{{0}, {0, 0}, {0, 1}};
  auto grid = small_lattice<HeisenbergSpin>(groups);
  StatsAccumulator<HeisenbergSpin> stats(all_switches(3), groups, grid.num_sites, 2, 1.0, 1.0);
  // A sublattice has two sites here, and a repeated name adds its sites again, giving 2, 4 and 2 +
  // 2.
  EXPECT_EQ(stats.group_sizes, (std::vector<double>{2.0, 4.0, 4.0}));
  grid.spins[0] = HeisenbergSpin{0.0, 1.0, 0.0};
  record_sample(stats, grid);
  grid.spins[0] = HeisenbergSpin{0.0, 0.0, -1.0};
  grid.spins[3] = HeisenbergSpin{0.0, 0.0, 1.0};
  record_sample(stats, grid);
  const TemperatureResult r = finalize_temperature(stats);
  ASSERT_EQ(r.group_magnetization->size(), 3U);
  EXPECT_DOUBLE_EQ((*r.group_magnetization)[1], (*r.group_magnetization)[0]);
  EXPECT_DOUBLE_EQ((*r.group_magnetization_abs)[1], (*r.group_magnetization_abs)[0]);
  EXPECT_GT((*r.group_susceptibility)[0], 0.0);
  // Naming a sublattice twice doubles M and the group size, so the mean per spin is unchanged. The
  // variance grows fourfold and is divided by twice the size, which leaves a factor of 2.
  EXPECT_DOUBLE_EQ((*r.group_susceptibility)[1], 2.0 * (*r.group_susceptibility)[0]);
  EXPECT_DOUBLE_EQ((*r.group_susceptibility_abs)[1], 2.0 * (*r.group_susceptibility_abs)[0]);
  EXPECT_NE((*r.group_magnetization)[2], (*r.group_magnetization)[0]);
}

TEST(StatsAccumulatorTest, GroupSumsExistWithoutGroupSwitches) {
  const std::vector<std::vector<std::uint64_t>> groups{{0}, {1}};
  auto grid = small_lattice<IsingSpin>(groups, InitialState::Z);
  ObservableSelection on{};
  on.num_groups = 2;
  on.energy = true;
  StatsAccumulator<IsingSpin> stats(on, groups, grid.num_sites, 2, 1.0, 1.0);
  record_sample(stats, grid);
  // The group vectors have a slot per group even when no group value is wanted; the slots just
  // stay at zero.
  EXPECT_EQ(stats.group_sum.size(), 2U);
  EXPECT_EQ(stats.group_sum[0].value, 0.0);
  const TemperatureResult r = finalize_temperature(stats);
  EXPECT_FALSE(r.group_magnetization.has_value());
  EXPECT_FALSE(r.group_susceptibility_abs.has_value());
}

TEST(StatsAccumulatorTest, WithoutSamplesEveryValueIsNaN) {
  const std::vector<std::vector<std::uint64_t>> groups{{0}, {1}};
  // The temperature is 1, so a NaN can only come from 0 / 0 in the means. The switched-on results
  // are still present, and the lists keep one entry per group.
  StatsAccumulator<XYSpin> stats(all_switches(2), groups, 4, 2, 1.0, 1.0);
  const TemperatureResult r = finalize_temperature(stats);
  for (const auto& value : {r.energy, r.heat_capacity, r.magnetization, r.susceptibility,
                            r.magnetization_abs, r.susceptibility_abs})
    EXPECT_TRUE(std::isnan(*value));
  for (const auto& list : {r.group_magnetization, r.group_susceptibility, r.group_magnetization_abs,
                           r.group_susceptibility_abs}) {
    ASSERT_EQ(list->size(), 2U);
    for (const double v : *list) EXPECT_TRUE(std::isnan(v));
  }
}

TEST(StatsAccumulatorTest, ZeroTemperatureDividesFluctuationsByZero) {
  auto grid = small_lattice<HeisenbergSpin>({{0}});
  StatsAccumulator<HeisenbergSpin> stats(all_switches(1), std::vector<std::vector<std::uint64_t>>{{0}},
                                         grid.num_sites, 2, 1.0, 0.0);
  record_sample(stats, grid);
  // Turning one spin between the samples changes both energy and magnetisation. Without that
  // spread the fluctuations would be 0 / 0, a NaN instead of an infinity. The spin must also
  // belong to sublattice 0 for the group's value to be infinite.
  grid.spins[1] = HeisenbergSpin{0.0, 1.0, 0.0};
  record_sample(stats, grid);
  const TemperatureResult r = finalize_temperature(stats);
  EXPECT_TRUE(std::isfinite(*r.energy));
  EXPECT_TRUE(std::isfinite(*r.magnetization));
  EXPECT_TRUE(std::isinf(*r.heat_capacity));
  EXPECT_TRUE(std::isinf(*r.susceptibility));
  EXPECT_TRUE(std::isinf((*r.group_susceptibility)[0]));
}

}  // namespace
}  // namespace tolvex::monte_carlo
