/*
 * Checks how a lattice's spin list is flattened into one array of doubles with shape (sublattices,
 * three dimensions, 3). The last index runs over x, y and z and varies fastest, so site k occupies
 * elements 3k to 3k + 2. Most grids come from the real builder and then have spins overwritten
 * with recognisable values, while the empty one is filled in by hand.
 */
#include "testing/built.hpp"
#include "lattice/spins_to_array.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "lattice/build_lattice.hpp"

namespace tolvex::lattice {
namespace {

template <class S>
LatticeGrid<S> make_grid(std::array<std::uint64_t, 3> dimensions, std::uint64_t sublattices,
                         InitialState state) {
  const std::vector<double> magnitudes(sublattices, 1.0);
  auto grid = build_lattice<S>(dimensions, sublattices, magnitudes, {true, true, true}, state, {},
                               {}, {}, SimulationRng(1));
  return tolvex::testing::built(std::move(grid));
}

TEST(SpinsToArrayTest, IsingFillsOnlyTheZComponent) {
  auto grid = make_grid<IsingSpin>({1, 1, 2}, 2, InitialState::Z);
  // Gives 1, -2, 3, -4, so a swapped site or a lost sign shows up. k is converted to double before
  // the subtraction, so nothing wraps around.
  for (std::size_t k = 0; k < 4; ++k) grid.spins[k] = IsingSpin{k % 2 ? -1.0 - k : 1.0 + k};
  const SnapshotArray array = spins_to_array(grid);
  EXPECT_EQ(array.shape, (std::array<std::size_t, 5>{2, 1, 1, 2, 3}));
  const std::vector<double> expected{0, 0, 1, 0, 0, -2, 0, 0, 3, 0, 0, -4};
  EXPECT_EQ(array.data, expected);
  // Element [1, 0, 0, 1, 2] is the spin of site 3.
  EXPECT_EQ(array.data[(((1 * 1 + 0) * 1 + 0) * 2 + 1) * 3 + 2], -4.0);
}

TEST(SpinsToArrayTest, VectorSpinsInSiteOrder) {
  auto xy = make_grid<XYSpin>({2, 1, 1}, 1, InitialState::X);
  xy.spins[1] = XYSpin{0.25, -0.5};
  EXPECT_EQ(spins_to_array(xy).data, (std::vector<double>{1, 0, 0, 0.25, -0.5, 0}));

  auto heisenberg = make_grid<HeisenbergSpin>({2, 2, 1}, 2, InitialState::Random);
  const SnapshotArray array = spins_to_array(heisenberg);
  EXPECT_EQ(array.shape, (std::array<std::size_t, 5>{2, 2, 2, 1, 3}));
  // Two sublattices of 2x2x1 cells make 8 sites with 3 components each. A wrong size has to stop
  // the test here, before the loop indexes the data.
  ASSERT_EQ(array.data.size(), 24U);
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(array.data[3 * k], heisenberg.spins[k].x);
    EXPECT_EQ(array.data[3 * k + 1], heisenberg.spins[k].y);
    EXPECT_EQ(array.data[3 * k + 2], heisenberg.spins[k].z);
  }
  EXPECT_EQ(spins_to_array(heisenberg).data, array.data);
}

TEST(SpinsToArrayTest, AZeroLengthDimensionGivesAnEmptyArrayOfThatShape) {
  // One zero dimension makes the site count 2 * 0 * 3 = 0, yet the shape must keep the other
  // lengths.
  LatticeGrid<IsingSpin> grid;
  grid.dimensions = {2, 0, 3};
  grid.sublattices = 1;
  const SnapshotArray array = spins_to_array(grid);
  EXPECT_EQ(array.shape, (std::array<std::size_t, 5>{1, 2, 0, 3, 3}));
  EXPECT_TRUE(array.data.empty());
}

}  // namespace
}  // namespace tolvex::lattice
