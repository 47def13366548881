/*
 * Checks the neighbour search in its two stages. The pair searches list periodic images whose
 * distance lies in a window, and select_shell sorts such a list by distance and returns the shell
 * of a given order. An image is the neighbour's cell offset, so its position relative to the home
 * site is pos_j + m - pos_i. Search order survives among equal distances, which is why many tests
 * compare ordered lists. The crystal tests at the end run both stages on known structures and
 * recompute the distances themselves.
 */
#include "lattice/neighbors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

namespace tolvex::lattice {
namespace {

using Image = std::array<std::int64_t, 3>;

constexpr std::array<bool, 3> kAllPeriodic = {true, true, true};

// With edges of length 1 and a single site, the distance to image m is the square root of
// norm_squared(m), so expected shells can be read off the integers.
PeriodicStructure unit_cube(std::vector<std::array<double, 3>> positions,
                            std::array<bool, 3> periodic = kAllPeriodic) {
  PeriodicStructure s;
  s.positions = std::move(positions);
  s.cell = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  s.tolerance = 1e-4;
  s.periodic = periodic;
  return s;
}

// Keeps the order of the input, so comparing the result with an expected list checks the search
// order too. The overload for shells lets one expected list serve both stages.
std::vector<Image> images_of(const std::vector<NeighborCandidate>& candidates) {
  std::vector<Image> images;
  for (const auto& c : candidates) images.push_back(c.image);
  return images;
}

std::vector<Image> images_of(const std::vector<ShellNeighbor>& shell) {
  std::vector<Image> images;
  for (const auto& n : shell) images.push_back(n.image);
  return images;
}

// Integer arithmetic, so a shell of the unit cube is recognised without rounding.
std::int64_t norm_squared(const Image& m) { return m[0] * m[0] + m[1] * m[1] + m[2] * m[2]; }

// The index i acts as a label that shows where each input ended up. The image matters only where a
// test gives one.
NeighborCandidate candidate(std::uint64_t i, double distance, Image image = {}) {
  return {i, 0, image, distance};
}

TEST(FindPairNeighbors, CubicCellNearestImagesInLoopOrder) {
  const auto s = unit_cube({{0, 0, 0}});
  // The window starts at 0, yet the site itself at image (0, 0, 0) is not among the results.
  const auto found = find_pair_neighbors(s, 0, 0, 0.0, 1.0);
  const std::vector<Image> expected = {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1},
                                       {0, 0, 1},  {0, 1, 0},  {1, 0, 0}};
  EXPECT_EQ(images_of(found), expected);
  for (const auto& c : found) {
    EXPECT_EQ(c.i, 0u);
    EXPECT_EQ(c.j, 0u);
    EXPECT_EQ(c.distance, 1.0);
  }
  EXPECT_EQ(images_of(select_shell(found, 1, 1e-4)), expected);
  EXPECT_TRUE(select_shell(found, 2, 1e-4).empty());
}

TEST(FindPairNeighbors, CubicCellFourShellsWithinTwo) {
  const auto s = unit_cube({{0, 0, 0}});
  const auto found = find_pair_neighbors(s, 0, 0, 0.0, 2.0);
  // Squared distances 1 to 4 belong to images such as (1, 0, 0), (1, 1, 0), (1, 1, 1) and (2, 0,
  // 0). The next one, 5 for (2, 1, 0), lies at about 2.236, outside the radius, so there is no
  // fifth shell.
  const std::int64_t shell_norms[] = {1, 2, 3, 4};
  const std::size_t shell_sizes[] = {6, 12, 8, 6};
  for (std::uint64_t order = 1; order <= 4; ++order) {
    const auto shell = select_shell(found, order, 1e-4);
    ASSERT_EQ(shell.size(), shell_sizes[order - 1]) << "order " << order;
    for (const auto& n : shell) EXPECT_EQ(norm_squared(n.image), shell_norms[order - 1]);
  }
  EXPECT_TRUE(select_shell(found, 5, 1e-4).empty());
  // Equal distances keep the search order: the second shell starts with m1 = -1.
  const auto second = select_shell(found, 2, 1e-4);
  EXPECT_EQ(second.front().image, (Image{-1, -1, 0}));
  EXPECT_EQ(second.back().image, (Image{1, 1, 0}));
}

TEST(FindPairNeighbors, TwoSublatticesImageIsTheNeighboursCellOffset) {
  // CsCl-like cell: the image of site 1 seen from site 0 sits at pos_1 + m - pos_0.
  const auto s = unit_cube({{0, 0, 0}, {0.5, 0.5, 0.5}});
  // Each component of 0.5 + m must be 0.5 or -0.5, so m is 0 or -1. Seen from site 1 it is m -
  // 0.5, so m is 0 or 1. The distance is about 0.866, inside the radius of 0.9.
  const std::vector<Image> from_0 = {{-1, -1, -1}, {-1, -1, 0}, {-1, 0, -1}, {-1, 0, 0},
                                     {0, -1, -1},  {0, -1, 0},  {0, 0, -1},  {0, 0, 0}};
  const std::vector<Image> from_1 = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1},
                                     {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}};
  const auto found_01 = find_pair_neighbors(s, 0, 1, 0.0, 0.9);
  EXPECT_EQ(images_of(found_01), from_0);
  for (const auto& c : found_01) {
    EXPECT_EQ(c.i, 0u);
    EXPECT_EQ(c.j, 1u);
    EXPECT_DOUBLE_EQ(c.distance, std::sqrt(3.0) / 2);
  }
  EXPECT_EQ(images_of(find_pair_neighbors(s, 1, 0, 0.0, 0.9)), from_1);

  // All pairs: (0,0), (0,1), (1,0), (1,1) in this order; the same-sublattice pairs have no
  // image within 0.9.
  const auto all = find_all_pair_neighbors(s, 0.0, 0.9);
  ASSERT_EQ(all.size(), 16u);
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(all[k].i, 0u);
    EXPECT_EQ(all[k].image, from_0[k]);
    EXPECT_EQ(all[k + 8].i, 1u);
    EXPECT_EQ(all[k + 8].image, from_1[k]);
  }
}

TEST(FindPairNeighbors, OnlyFirstAxisPeriodic) {
  const auto s = unit_cube({{0, 0, 0}}, {true, false, false});
  // The images (0, 1, 0) and (0, 0, 1) would be at distance 1, but the open axes allow only offset
  // 0. Along axis 0 the radius ends before offset 3.
  const auto found = find_pair_neighbors(s, 0, 0, 0.0, 2.5);
  EXPECT_EQ(images_of(found), (std::vector<Image>{{-2, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
}

TEST(FindPairNeighbors, NoAxisPeriodicSeesOnlyTheHomeCell) {
  const auto one = unit_cube({{0, 0, 0}}, {false, false, false});
  EXPECT_TRUE(find_all_pair_neighbors(one, 0.0, 100.0).empty());

  // The sites are 0.5 apart, a 3-4-5 triangle scaled down. The pair is listed once from each end,
  // and the large radius adds nothing on open axes.
  const auto two = unit_cube({{0, 0, 0}, {0.3, 0.4, 0}}, {false, false, false});
  const auto all = find_all_pair_neighbors(two, 0.0, 100.0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].i, 0u);
  EXPECT_EQ(all[0].j, 1u);
  EXPECT_EQ(all[1].i, 1u);
  EXPECT_EQ(all[1].j, 0u);
  for (const auto& c : all) {
    EXPECT_EQ(c.image, (Image{0, 0, 0}));
    EXPECT_DOUBLE_EQ(c.distance, 0.5);
  }
}

// A cell of volume 0 has no reciprocal vectors to bound the images with, so the search stays in
// the home cell although all axes are marked periodic.
TEST(FindPairNeighbors, DegenerateCellSeesOnlyTheHomeCell) {
  PeriodicStructure s;
  s.positions = {{0, 0, 0}, {0, 0, 0.5}};
  s.cell = {{{1, 0, 0}, {2, 0, 0}, {0, 0, 1}}};  // two parallel rows: volume 0
  s.periodic = kAllPeriodic;
  const auto all = find_all_pair_neighbors(s, 0.0, 10.0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].image, (Image{0, 0, 0}));
  EXPECT_EQ(all[1].image, (Image{0, 0, 0}));

  // The only pair left is the site with itself in the home cell, which is not a neighbour.
  s.positions = {{0, 0, 0}};
  EXPECT_TRUE(find_pair_neighbors(s, 0, 0, 0.0, 10.0).empty());
}

TEST(FindPairNeighbors, WindowKeepsBothEndsWithTheTolerance) {
  auto s = unit_cube({{0, 0, 0}});
  // 0.25, 0.5, 0.75 and 1.25 are exact in binary, so the comparisons at the window's ends are not
  // blurred by rounding.
  s.tolerance = 0.25;
  // Distance 1 is exactly rmax + tol, and exactly rmin - tol.
  EXPECT_EQ(find_pair_neighbors(s, 0, 0, 0.5, 0.75).size(), 6u);
  // Here rmin exceeds rmax, but with the tolerance the window is still [1.0, 1.25] and keeps
  // distance 1.
  EXPECT_EQ(find_pair_neighbors(s, 0, 0, 1.25, 1.0).size(), 6u);
  EXPECT_TRUE(find_pair_neighbors(s, 0, 0, 0.5, 0.7499999).empty());
  // Just above rmin - tol only the sqrt(2) shell (within rmax + tol = 1.55) is left.
  const auto above = find_pair_neighbors(s, 0, 0, 1.2500001, 1.3);
  ASSERT_EQ(above.size(), 12u);
  for (const auto& c : above) EXPECT_EQ(norm_squared(c.image), 2);
}

TEST(FindPairNeighbors, SitesAtTheSamePointFormShellZero) {
  const auto s = unit_cube({{0.2, 0.2, 0.2}, {0.2, 0.2, 0.2}});
  const auto found = find_pair_neighbors(s, 0, 1, 0.0, 1.0);
  // Six images at distance 1 plus the coincident pair in the home cell. Three of the six come
  // before it in search order, which puts it at index 3.
  ASSERT_EQ(found.size(), 7u);
  EXPECT_EQ(found[3].image, (Image{0, 0, 0}));
  // Distance 0 is kept between two different sublattices, unlike a site paired with itself.
  EXPECT_EQ(found[3].distance, 0.0);
  // Order 1 is the distance-1 shell; the coincident pair is never selected.
  const auto shell = select_shell(found, 1, 1e-4);
  ASSERT_EQ(shell.size(), 6u);
  for (const auto& n : shell) EXPECT_EQ(norm_squared(n.image), 1);
}

TEST(FindPairNeighbors, HugeOrInvalidRadiusGivesNothingInsteadOfEndlessLoops) {
  const auto s = unit_cube({{0, 0, 0}});
  // Bounds that saturate leave the range empty.
  EXPECT_TRUE(find_pair_neighbors(s, 0, 0, 0.0, 1e300).empty());
  EXPECT_TRUE(find_pair_neighbors(s, 0, 0, 0.0, std::numeric_limits<double>::infinity()).empty());
  // A NaN radius gives the ranges [-1, 1] and a window that keeps nothing.
  EXPECT_TRUE(find_pair_neighbors(s, 0, 0, 0.0, std::nan("")).empty());
}

TEST(FindPairNeighbors, NanCellKeepsNothing) {
  PeriodicStructure s = unit_cube({{0, 0, 0}});
  // Zero times NaN is NaN, so even images with no step along this row have no usable distance.
  s.cell[0][0] = std::nan("");
  EXPECT_TRUE(find_pair_neighbors(s, 0, 0, 0.0, 2.0).empty());
}

// The count the exchange resolution bounds a search with: the images the loops walk.
TEST(CountPairImages, ProductOfTheImageRanges) {
  struct Case {
    const char* name;
    PeriodicStructure structure;
    double rmax;
    // A double, because the last case counts about 2e37 images, more than a 64-bit integer holds.
    double images;
  };
  PeriodicStructure flat = unit_cube({{0, 0, 0}});
  // Makes the third row equal to the first, so the volume is 0.
  flat.cell[2] = {1, 0, 0};
  PeriodicStructure long_a1 = unit_cube({{0, 0, 0}});
  long_a1.cell[0] = {1e4, 0, 0};
  PeriodicStructure huge_a1 = unit_cube({{0, 0, 0}});
  huge_a1.cell[0] = {1e18, 0, 0};
  // Each range runs one image further than the radius needs: radius 1 gives [-2, 2], so 5 * 5 * 5
  // = 125. For the long cell the first axis still has 5, and each short axis has 2 * 10001 + 1 =
  // 20003. Near 2e18 doubles are 256 apart, so the extra 3 disappears and the exact comparison
  // holds.
  const Case cases[] = {
      {"cube, radius 1: [-2, 2] per axis", unit_cube({{0, 0, 0}}), 1.0, 125},
      {"cube, radius 2: [-3, 3] per axis", unit_cube({{0, 0, 0}}), 2.0, 343},
      {"only a1 periodic", unit_cube({{0, 0, 0}}, {true, false, false}), 1.0, 5},
      {"no axis periodic: the home cell", unit_cube({{0, 0, 0}}, {false, false, false}), 5.0, 1},
      {"flat cell: the home cell", flat, 5.0, 1},
      {"saturated bounds: empty ranges", unit_cube({{0, 0, 0}}), 1e300, 0},
      {"NaN radius: [-1, 1] per axis", unit_cube({{0, 0, 0}}), std::nan(""), 27},
      // The radius doubling starts at the longest cell vector: 1e4 over the two short axes.
      {"a1 of 1e4 at radius 1e4", long_a1, 1e4, 5.0 * 20003.0 * 20003.0},
      {"a1 of 1e18 at radius 1e18: beyond 64 bits", huge_a1, 1e18, 5.0 * 2e18 * 2e18},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count_pair_images(c.structure, 0, 0, c.rmax), c.images) << c.name;
  }
}

// A sublattice index past the positions aborts the process with a message instead of returning an
// empty list or an error. EXPECT_DEATH runs the call in a child process and matches its error
// output.
TEST(FindPairNeighborsDeathTest, SublatticeOutOfRangeAborts) {
  const auto s = unit_cube({{0, 0, 0}});
  EXPECT_DEATH((void)find_pair_neighbors(s, 0, 1, 0.0, 1.0),
               "tolvex: internal error: neighbour search for sublattices 0 and 1, but the "
               "structure has 1 positions");
}

TEST(SelectShell, ShellIsComparedWithItsFirstDistance) {
  // 1.00012 is within tol of 1.00006 but not of 1.0, the shell's first distance.
  std::vector<NeighborCandidate> candidates = {candidate(2, 1.00012), candidate(1, 1.00006),
                                               candidate(0, 1.0)};
  // The input is in descending order, so the shells depend on sorting. 1.00006 is 6e-5 from 1.0
  // and joins the first shell, while 1.00012 is 1.2e-4 away and opens the second. Comparing each
  // distance with the one before would chain all three together.
  const auto first = select_shell(candidates, 1, 1e-4);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].i, 0u);
  EXPECT_EQ(first[1].i, 1u);
  const auto second = select_shell(candidates, 2, 1e-4);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].i, 2u);
  EXPECT_TRUE(select_shell(candidates, 3, 1e-4).empty());
}

TEST(SelectShell, EqualDistancesKeepTheirInputOrder) {
  std::vector<NeighborCandidate> candidates = {
      candidate(0, 2.0), candidate(1, 1.0, {0, 0, 1}), candidate(2, 2.0), candidate(3, 1.0, {0, 0, -1}),
      candidate(4, 1.0, {1, 0, 0})};
  // The sort has to be stable. Image (0, 0, 1) stays ahead of (0, 0, -1), so input order decides
  // and not the image values.
  const auto first = select_shell(candidates, 1, 1e-4);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].i, 1u);
  EXPECT_EQ(first[0].image, (Image{0, 0, 1}));
  EXPECT_EQ(first[1].i, 3u);
  EXPECT_EQ(first[2].i, 4u);
  const auto second = select_shell(candidates, 2, 1e-4);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].i, 0u);
  EXPECT_EQ(second[1].i, 2u);
}

TEST(SelectShell, EmptyCandidatesGiveEmptyShell) {
  EXPECT_TRUE(select_shell({}, 1, 1e-4).empty());
}

// Per home sublattice: the size and distance of each shell found by searching all pairs.
struct ShellSummary {
  // Has a key only for sites with at least one neighbour in the shell, so an empty map means that
  // the shell does not exist.
  std::map<std::uint64_t, std::size_t> per_home;
  // Starting at infinity lets the first neighbour replace it. The maximum starts at 0 for the same
  // reason.
  double min_distance = std::numeric_limits<double>::infinity();
  double max_distance = 0.0;
};

// The radius has to reach past the requested shell, otherwise the shell comes out short or
// missing.
ShellSummary summarize_shell(const PeriodicStructure& s, double radius, std::uint64_t order) {
  const auto candidates = find_all_pair_neighbors(s, 0.0, radius);
  const auto shell = select_shell(candidates, order, s.tolerance);
  ShellSummary summary;
  for (const auto& n : shell) {
    ++summary.per_home[n.i];
    const auto& p = s.positions;
    double d2 = 0.0;
    for (std::size_t c = 0; c < 3; ++c) {
      // The distance is rebuilt from i, j and the image, with the cell vectors as rows. A wrong
      // sign or a swapped pair in the image would show up here as a wrong distance.
      const double v = p[n.j][c] + n.image[0] * s.cell[0][c] + n.image[1] * s.cell[1][c] +
                       n.image[2] * s.cell[2][c] - p[n.i][c];
      d2 += v * v;
    }
    summary.min_distance = std::min(summary.min_distance, std::sqrt(d2));
    summary.max_distance = std::max(summary.max_distance, std::sqrt(d2));
  }
  return summary;
}

struct CrystalShell {
  std::size_t size_per_site;
  double distance;  // in units of the lattice constant
};

// Expects exactly the listed shells within the radius, nearest first. The radius must therefore
// lie between the last listed distance and the next one of the crystal.
void expect_shells(const PeriodicStructure& s, double a, double radius,
                   const std::vector<CrystalShell>& shells) {
  for (std::size_t k = 0; k < shells.size(); ++k) {
    const auto summary = summarize_shell(s, radius, k + 1);
    // A site without neighbours in this shell would be absent from the map, and the loop below
    // would never look at it.
    ASSERT_EQ(summary.per_home.size(), s.positions.size()) << "shell " << k + 1;
    for (const auto& [home, size] : summary.per_home) {
      EXPECT_EQ(size, shells[k].size_per_site) << "shell " << k + 1 << " site " << home;
    }
    // Checking both the smallest and the largest distance holds every neighbour of the shell to
    // the same value.
    EXPECT_NEAR(summary.min_distance, shells[k].distance * a, 1e-12) << "shell " << k + 1;
    EXPECT_NEAR(summary.max_distance, shells[k].distance * a, 1e-12) << "shell " << k + 1;
  }
  EXPECT_TRUE(summarize_shell(s, radius, shells.size() + 1).per_home.empty());
}

TEST(CrystalShells, BodyCentredCubicWithTwoSublattices) {
  const double a = 2.87;
  PeriodicStructure s;
  s.cell = {{{a, 0, 0}, {0, a, 0}, {0, 0, a}}};
  s.positions = {{0, 0, 0}, {a / 2, a / 2, a / 2}};
  s.periodic = kAllPeriodic;
  // Shells at about 0.866, 1 and 1.414 lattice constants. The next lies at about 1.658, beyond the
  // radius of 1.5.
  expect_shells(s, a, 1.5 * a, {{8, std::sqrt(3.0) / 2}, {6, 1.0}, {12, std::sqrt(2.0)}});
}

TEST(CrystalShells, FaceCentredCubicAsConventionalFourSiteCell) {
  const double a = 3.61;
  PeriodicStructure s;
  s.cell = {{{a, 0, 0}, {0, a, 0}, {0, 0, a}}};
  s.positions = {{0, 0, 0}, {0, a / 2, a / 2}, {a / 2, 0, a / 2}, {a / 2, a / 2, 0}};
  s.periodic = kAllPeriodic;
  // The third shell is at about 1.225 lattice constants and the fourth at 1.414, so a radius of
  // 1.3 separates them.
  expect_shells(s, a, 1.3 * a, {{12, 1 / std::sqrt(2.0)}, {6, 1.0}, {24, std::sqrt(1.5)}});
}

TEST(CrystalShells, FaceCentredCubicAsSkewedPrimitiveCell) {
  // The image bounds come from the reciprocal vectors, so a skewed cell misses no image.
  const double a = 3.61;
  PeriodicStructure s;
  // One site per cell describes the same crystal as the four-site cell above, so the expected
  // shells are identical.
  s.cell = {{{0, a / 2, a / 2}, {a / 2, 0, a / 2}, {a / 2, a / 2, 0}}};
  // The site is off the origin on purpose of no distance: only differences of positions enter, so
  // the shells do not change.
  s.positions = {{0.1, 0.2, 0.3}};
  s.periodic = kAllPeriodic;
  expect_shells(s, a, 1.3 * a, {{12, 1 / std::sqrt(2.0)}, {6, 1.0}, {24, std::sqrt(1.5)}});
}

}  // namespace
}  // namespace tolvex::lattice
