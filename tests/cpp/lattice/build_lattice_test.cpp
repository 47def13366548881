/*
 * Checks build_lattice by what it returns: each test fills a LatticeSetup, changes only the fields
 * it is about, and reads either the finished grid or the error message. Several tests then pass
 * the grid to expect_consistent, which ties its parallel lists together. The expected indices rest
 * on one numbering, sublattice * cells + cell, with axis 2 running fastest inside a cell index.
 * Bond offsets wrap on periodic axes and drop the bond on open ones, so most expected neighbours
 * are plain remainders.
 */
#include "lattice/build_lattice.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace tolvex::lattice {
namespace {

// A site's exchange_ptr entries point into the spins of the same grid, so a memberwise copy would
// keep pointing at the source's spins. Copying is therefore ruled out at compile time, and a grid
// can only be handed on by moving it.
static_assert(!std::is_copy_constructible_v<LatticeGrid<HeisenbergSpin>>);
static_assert(!std::is_copy_assignable_v<LatticeGrid<HeisenbergSpin>>);
static_assert(std::is_nothrow_move_constructible_v<LatticeGrid<HeisenbergSpin>>);

// The arguments of build_lattice with defaults that build on their own: one periodic cell, one
// sublattice, no bonds. The magnitudes list needs one entry per sublattice, so a test that raises
// sublattices replaces magnitudes as well.
struct LatticeSetup {
  std::array<std::uint64_t, 3> dimensions{1, 1, 1};
  std::uint64_t sublattices = 1;
  std::vector<double> magnitudes{1.0};
  std::array<bool, 3> periodic{true, true, true};
  InitialState initial_state = InitialState::Z;
  std::vector<std::vector<std::uint64_t>> groups;
  std::vector<ExchangeBond> bonds;
  std::vector<SublatticeAnisotropy> anisotropy;
  uint128 seed = 1;

  template <class S = HeisenbergSpin>
  Expected<LatticeGrid<S>> build() const {
    // The generator is made anew from seed on each call, so building one setup twice, once for the
    // failure and once for its message, repeats the same run.
    return build_lattice<S>(dimensions, sublattices, magnitudes, periodic, initial_state, groups,
                            bonds, anisotropy, SimulationRng(seed));
  }
};

// The three offsets count cells along axes 0, 1 and 2, from the cell of the site that owns the
// bond to the cell of its neighbour. They may be negative or longer than the axis.
ExchangeBond bond(std::uint64_t from, std::uint64_t to, std::int64_t o0, std::int64_t o1,
                  std::int64_t o2, double j = 1.0) {
  return ExchangeBond{from, to, {o0, o1, o2}, j};
}

// Every finished lattice: parallel bond lists, references into its own spins, and a common
// bond count exactly when all sites have the same number of bonds (at least one).
template <class S>
void expect_consistent(const LatticeGrid<S>& grid) {
  // Fatal checks, because the loops below index spins and sites on the strength of these sizes.
  ASSERT_EQ(grid.spins.size(), grid.num_sites);
  ASSERT_EQ(grid.sites.size(), grid.num_sites);
  // An empty grid, or a first site without bonds, counts as not uniform from the start, so the
  // expected common count is 0. Sites with 2, 2 and 1 bonds also end at 0, while 2, 2 and 2 give
  // 2.
  bool uniform = !grid.sites.empty() && !grid.sites[0].exchanges.empty();
  for (const Site<S>& site : grid.sites)
    uniform &= site.exchanges.size() == grid.sites[0].exchanges.size();
  EXPECT_EQ(grid.bonds_per_site, uniform ? grid.sites[0].exchanges.size() : 0);
  for (const Site<S>& site : grid.sites) {
    // The loop below uses one index b for all three lists, so unequal lengths must stop the test
    // here.
    ASSERT_EQ(site.exchanges.size(), site.exchange_neighbors.size());
    ASSERT_EQ(site.exchange_ptr.size(), site.exchange_neighbors.size());
    for (std::size_t b = 0; b < site.exchange_ptr.size(); ++b) {
      // The index is checked before the next line uses it to form an address in spins.
      ASSERT_LT(site.exchange_neighbors[b], grid.num_sites);
      // Compares addresses, not spin values: a pointer into some other buffer holding an equal
      // spin must not pass.
      EXPECT_EQ(site.exchange_ptr[b].spin, &grid.spins[site.exchange_neighbors[b]]);
      EXPECT_EQ(site.exchange_ptr[b].j, site.exchanges[b]);
    }
  }
}

TEST(BuildLatticeTest, PeriodicOffsetsOfAnySizeAndSignWrap) {
  struct Case {
    std::size_t axis;
    std::int64_t offset;
    std::uint64_t cell;  // target cell reached from cell 0
  };
  // The target is the offset modulo 4, brought into 0 to 3: -5 + 8 = 3, -9 + 12 = 3, -4 gives 0,
  // and 4000000001 = 4 * 1000000000 + 1 gives 1.
  const Case cases[] = {{0, -5, 3}, {0, 5, 1}, {0, -4, 0}, {0, -9, 3}, {0, 1, 1},
                        {1, -1, 3}, {1, 4000000001, 1}, {2, -9, 3}, {2, 7, 3}};
  for (const Case& c : cases) {
    LatticeSetup setup;
    setup.dimensions = {1, 1, 1};
    // The other two axes keep length 1 and offset 0, so the cell index along the tested axis is
    // also the site index, whichever axis it is.
    setup.dimensions[c.axis] = 4;
    std::array<std::int64_t, 3> offset{};
    offset[c.axis] = c.offset;
    setup.bonds = {bond(0, 0, offset[0], offset[1], offset[2])};
    auto grid = setup.build();
    ASSERT_TRUE(grid.has_value());
    expect_consistent(*grid);
    ASSERT_EQ(grid->sites[0].exchange_neighbors.size(), 1U);
    EXPECT_EQ(grid->sites[0].exchange_neighbors[0], c.cell) << c.axis << " " << c.offset;
  }
}

TEST(BuildLatticeTest, SiteNumberingPutsSublatticesOutermost) {
  LatticeSetup setup;
  setup.dimensions = {2, 3, 4};
  setup.sublattices = 2;
  setup.magnitudes = {1.0, 2.0};
  // The two bonds run in opposite directions, one owned by each sublattice, so every site has
  // exactly one bond. The values 0.5 and 0.25 tell which of them a site received.
  setup.bonds = {bond(1, 0, 1, 2, 3, 0.5), bond(0, 1, 0, 0, 1, 0.25)};
  auto grid = setup.build();
  ASSERT_TRUE(grid.has_value());
  expect_consistent(*grid);
  // 2 * 3 * 4 = 24 cells for each of 2 sublattices. Sites 0 to 23 belong to sublattice 0 and sites
  // 24 to 47 to sublattice 1, so 23 and 47 below are the last site of each.
  EXPECT_EQ(grid->num_sites, 48U);
  EXPECT_EQ(grid->sites[47].magnitude, 2.0);
  EXPECT_EQ(grid->sites[23].magnitude, 1.0);
  // Site of sublattice 1 in cell (1, 1, 1) is 24 + (1*3 + 1)*4 + 1 = 41; its bond lands in cell
  // (0, 0, 0) of sublattice 0.
  ASSERT_EQ(grid->sites[41].exchange_neighbors.size(), 1U);
  EXPECT_EQ(grid->sites[41].exchange_neighbors[0], 0U);
  EXPECT_EQ(grid->sites[41].exchanges[0], 0.5);
  // Site 3 is cell (0, 0, 3) of sublattice 0: +1 along axis 2 wraps to cell (0, 0, 0) of
  // sublattice 1, site 24.
  EXPECT_EQ(grid->sites[3].exchange_neighbors[0], 24U);
}

// Duplicates are judged by the site a bond reaches after wrapping, not by its offsets or its
// coupling value.
TEST(BuildLatticeTest, DuplicateNeighboursFail) {
  const std::string message =
      "Duplicate neighbor indices found in your exchange coupling configuration. Please ensure "
      "all neighbor indices are unique.";
  struct Case {
    std::uint64_t length;
    std::vector<ExchangeBond> bonds;
  };
  // From cell 0, offsets 1 and -1 both reach cell 0 on length 1 and cell 1 on length 2. On length
  // 4, offsets 1 and 5 both reach cell 1. Two equal bonds with couplings 1.0 and 2.0 still clash
  // rather than being added up.
  const Case cases[] = {
      {1, {bond(0, 0, 1, 0, 0), bond(0, 0, -1, 0, 0)}},
      {2, {bond(0, 0, 1, 0, 0), bond(0, 0, -1, 0, 0)}},
      {4, {bond(0, 0, 1, 0, 0), bond(0, 0, 5, 0, 0)}},
      {4, {bond(0, 0, 1, 0, 0, 1.0), bond(0, 0, 1, 0, 0, 2.0)}},
      {4, {bond(0, 0, 1, 0, 0), bond(0, 0, 2, 0, 0), bond(0, 0, 5, 0, 0)}},  // not adjacent
  };
  for (const Case& c : cases) {
    LatticeSetup setup;
    setup.dimensions = {c.length, 1, 1};
    setup.bonds = c.bonds;
    auto grid = setup.build();
    ASSERT_FALSE(grid.has_value()) << c.length;
    EXPECT_EQ(grid.error().message(), message);
  }
  // Many bonds per site take the sorted duplicate search.
  LatticeSetup many;
  many.dimensions = {40, 1, 1};
  // Twenty offsets on an axis of 40 cells reach twenty different cells, so a long list without
  // repeats has to pass.
  for (std::int64_t o = 1; o <= 20; ++o) many.bonds.push_back(bond(0, 0, o, 0, 0));
  EXPECT_TRUE(many.build().has_value());
  // 41 modulo 40 is 1, so the bond added last clashes with the first one in the list.
  many.bonds.push_back(bond(0, 0, 41, 0, 0));
  ASSERT_FALSE(many.build().has_value());
  EXPECT_EQ(many.build().error().message(), message);
}

TEST(BuildLatticeTest, AnOffsetSumThatOverflowsWrapsInSixtyFourBits) {
  // From cell i of a periodic axis of length 3, offset 2^63 - 1 gives the 64-bit sum
  // i + 2^63 - 1, which wraps below zero for i >= 1 before its remainder is taken.
  LatticeSetup setup;
  setup.dimensions = {3, 1, 1};
  setup.bonds = {bond(0, 0, std::numeric_limits<std::int64_t>::max(), 0, 0)};
  auto grid = setup.build<IsingSpin>();
  ASSERT_TRUE(grid.has_value());
  // 2^63 leaves remainder 2 modulo 3. Cell 0 gets 2 - 1 = 1. Cell 1 has the sum -2^63, remainder
  // -2, which becomes 1. Cell 2 has -2^63 + 1, remainder -1, which becomes 2. Cells 0 and 1 may
  // share a target because duplicates are searched per site.
  const std::uint64_t expected[] = {1, 1, 2};
  for (std::uint64_t i = 0; i < 3; ++i) {
    ASSERT_EQ(grid->sites[i].exchange_neighbors.size(), 1U);
    EXPECT_EQ(grid->sites[i].exchange_neighbors[0], expected[i]) << i;
  }
  // On an open axis such a bond leaves the box from every cell.
  setup.periodic = {false, true, true};
  // The sum is either far above 2 or, once wrapped, far below 0, so neither form can pass for a
  // cell in 0 to 2.
  auto open = setup.build<IsingSpin>();
  ASSERT_TRUE(open.has_value());
  for (const auto& site : open->sites) EXPECT_TRUE(site.exchange_neighbors.empty());
}

// One bond from a site to itself is accepted. Two of them would reach the same site and fail as
// duplicates.
TEST(BuildLatticeTest, AnAxisOfLengthOneMakesTheSiteItsOwnNeighbour) {
  LatticeSetup setup;
  setup.bonds = {bond(0, 0, 1, 0, 0)};
  auto grid = setup.build();
  ASSERT_TRUE(grid.has_value());
  EXPECT_EQ(grid->sites[0].exchange_neighbors[0], 0U);
  EXPECT_EQ(grid->sites[0].exchange_ptr[0].spin, &grid->spins[0]);
}

TEST(BuildLatticeTest, OpenAxesDropBondsAtTheEdgeOnly) {
  LatticeSetup setup;
  setup.dimensions = {3, 2, 1};
  setup.periodic = {false, true, true};
  // A site lists its neighbours in the order of this list. Site 2 is cell (1, 0): the first bond
  // reaches (2, 0), site 4, and the second (0, 1), site 1. Site 5 is cell (2, 1): the first bond
  // leaves axis 0, and the second wraps on axis 1 to (1, 0), site 2.
  setup.bonds = {bond(0, 0, 1, 0, 0), bond(0, 0, -1, 1, 0, 2.0)};
  auto grid = setup.build();
  ASSERT_TRUE(grid.has_value());
  expect_consistent(*grid);
  // Cell (i0, i1) is site i0*2 + i1.
  const std::vector<std::vector<std::uint64_t>> expected{{2}, {3}, {4, 1}, {5, 0}, {3}, {2}};
  for (std::uint64_t i = 0; i < 6; ++i) {
    const auto& n = grid->sites[i].exchange_neighbors;
    EXPECT_EQ(std::vector<std::uint64_t>(n.begin(), n.end()), expected[i]) << i;
  }
}

TEST(BuildLatticeTest, ExchangeSwitchFollowsTheBondListNotTheSurvivingBonds) {
  struct Case {
    std::vector<ExchangeBond> bonds;
    bool exchange;
  };
  // Every non-empty list here leaves all sites without bonds, yet the exchange term stays switched
  // on. Only an empty list turns it off.
  const Case cases[] = {
      {{}, false},
      {{bond(0, 0, 1, 0, 0)}, true},  // dropped on the open axis
      {{bond(0, 3, 0, 0, 0)}, true},  // to_sublattice beyond the count: ignored
      {{bond(5, 0, 0, 0, 1)}, true},  // from_sublattice beyond the count: no site has it
  };
  for (const Case& c : cases) {
    LatticeSetup setup;
    // Axis 2 stays periodic, so the bond with offset 1 along it would survive if sublattice 5
    // existed. Its loss is due to the sublattice alone, not to an open edge.
    setup.periodic = {false, false, true};
    setup.dimensions = {1, 1, 2};
    setup.bonds = c.bonds;
    auto grid = setup.build<IsingSpin>();
    ASSERT_TRUE(grid.has_value());
    EXPECT_EQ(grid->terms.exchange, c.exchange);
    EXPECT_FALSE(grid->terms.anisotropy);
    for (const auto& site : grid->sites) EXPECT_TRUE(site.exchange_ptr.empty());
  }
}

TEST(BuildLatticeTest, GroupsListSitesPerNamedSublatticeInOrder) {
  LatticeSetup setup;
  setup.dimensions = {1, 1, 2};
  setup.sublattices = 2;
  setup.magnitudes = {1.0, 1.0};
  // With two cells, sublattice 0 holds sites 0 and 1, and sublattice 1 holds sites 2 and 3. A
  // sublattice named twice is listed twice, and an empty group keeps its place so later groups do
  // not shift.
  setup.groups = {{1, 0, 1}, {}, {0}};
  auto grid = setup.build();
  ASSERT_TRUE(grid.has_value());
  const std::vector<std::vector<std::uint64_t>> expected{{2, 3, 0, 1, 2, 3}, {}, {0, 1}};
  EXPECT_EQ(grid->groups, expected);
}

TEST(BuildLatticeTest, RandomStartGivesOneDrawPerSublatticeFromACopyOfTheSeed) {
  LatticeSetup setup;
  setup.dimensions = {2, 2, 1};
  setup.sublattices = 3;
  setup.magnitudes = {1.0, 1.0, 2.0};
  setup.initial_state = InitialState::Random;
  setup.seed = 0x1234567;
  SimulationRng caller(setup.seed);
  // Called directly rather than through build(), which makes a temporary generator whose state
  // could not be inspected afterwards.
  auto grid = build_lattice<HeisenbergSpin>(setup.dimensions, setup.sublattices, setup.magnitudes,
                                            setup.periodic, setup.initial_state, setup.groups,
                                            setup.bonds, setup.anisotropy, caller);
  ASSERT_TRUE(grid.has_value());
  // The draws advanced a copy, so the caller's generator still has the state it was constructed
  // with.
  EXPECT_TRUE(caller.state == setup.seed);
  // One generator serves all sublattices in ascending order, with one draw each. Constructing it
  // inside the loop would give every sublattice the first draw.
  SimulationRng replay(setup.seed);
  for (std::uint64_t s = 0; s < 3; ++s) {
    const HeisenbergSpin expected =
        *HeisenbergSpin::from_initial_state(InitialState::Random, setup.magnitudes[s], replay);
    for (std::uint64_t cell = 0; cell < 4; ++cell) EXPECT_TRUE(grid->spins[s * 4 + cell] == expected);
  }
  // Sites 0 and 4 belong to sublattices 0 and 1, which have equal magnitudes, so the difference
  // can only come from separate draws.
  EXPECT_FALSE(grid->spins[0] == grid->spins[4]);
}

TEST(BuildLatticeTest, UnsupportedInitialAxesFail) {
  LatticeSetup setup;
  setup.initial_state = InitialState::X;
  ASSERT_FALSE(setup.build<IsingSpin>().has_value());
  EXPECT_EQ(setup.build<IsingSpin>().error().message(),
            "IsingSpin does not support creating spins along the x-axis");
  // Z is also the LatticeSetup default, so an XYSpin lattice cannot be built without choosing
  // another initial state.
  setup.initial_state = InitialState::Z;
  ASSERT_FALSE(setup.build<XYSpin>().has_value());
  EXPECT_EQ(setup.build<XYSpin>().error().message(),
            "XYSpin does not support creating spins along the z-axis");
}

TEST(BuildLatticeTest, AnisotropyEntriesBelongToSublattices) {
  LatticeSetup setup;
  // With a single cell, the site index equals the sublattice index.
  setup.sublattices = 2;
  setup.magnitudes = {1.0, 1.0};
  auto plain = setup.build();
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->terms.anisotropy);
  for (const auto& site : plain->sites) {
    EXPECT_EQ(site.anisotropy_strength, 0.0);
    EXPECT_EQ(site.anisotropy_axis, (std::array<double, 3>{0.0, 0.0, 1.0}));
  }
  // The third entry has no sublattice to belong to. A list longer than needed is accepted, and
  // site 1 takes entry 1.
  setup.anisotropy = {{{1.0, 0.0, 0.0}, 0.5}, {{0.0, 1.0, 0.0}, 0.25}, {{0.0, 0.0, 1.0}, 9.0}};
  auto with = setup.build();
  ASSERT_TRUE(with.has_value());
  EXPECT_TRUE(with->terms.anisotropy);
  EXPECT_EQ(with->sites[1].anisotropy_strength, 0.25);
  EXPECT_EQ(with->sites[1].anisotropy_axis, (std::array<double, 3>{0.0, 1.0, 0.0}));
  // Fewer entries than sublattices would read past the list: refused.
  setup.anisotropy.resize(1);
  // An empty list was accepted above as no anisotropy at all, but one entry for two sublattices is
  // an error.
  auto short_list = setup.build();
  ASSERT_FALSE(short_list.has_value());
  EXPECT_EQ(short_list.error().message(),
            "Anisotropy parameters are given for 1 sublattices, but the lattice has 2 sublattices");
}

TEST(BuildLatticeTest, MovingALatticeKeepsItsReferencesValid) {
  LatticeSetup setup;
  setup.dimensions = {4, 4, 1};
  setup.bonds = {bond(0, 0, 1, 0, 0), bond(0, 0, 0, -1, 0)};
  auto built = setup.build();
  ASSERT_TRUE(built.has_value());
  LatticeGrid<HeisenbergSpin> moved = std::move(*built);
  expect_consistent(moved);
  // Move assignment into an existing grid is a separate operation from the move construction
  // above, so the pointers are checked again after it.
  LatticeGrid<HeisenbergSpin> assigned;
  assigned = std::move(moved);
  expect_consistent(assigned);
}

// A site count d0*d1*d2*sublattices beyond 64 bits once wrapped to a small number (or stopped
// the process), and a count that fits but outgrows a vector threw std::length_error out of
// the build: both are errors of the run, returned before any list is allocated.
TEST(BuildLatticeTest, ALatticeTooLargeToStoreIsAnError) {
  struct Case {
    const char* name;
    std::array<std::uint64_t, 3> dimensions;
    std::uint64_t sublattices;
    const char* message;
  };
  const std::uint64_t two32 = std::uint64_t{1} << 32;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // 2^32 * 2^32 is 2^64, which wraps to 0. In the second case the 2^63 cells still fit, and only
  // the factor 2 for the sublattices overflows. (2^64 - 1) squared wraps to 1. With 2^60 sites the
  // count fits, but at just eight bytes per site the storage would be 2^63, one byte over the
  // limit.
  const Case cases[] = {
      {"wraps to 0", {two32, two32, 1}, 1,
       "the lattice is too large: 4294967296 x 4294967296 x 1 cells of 1 sublattices are more "
       "sites than a 64-bit count holds"},
      {"the sublattices make it wrap to 0", {two32, two32 / 2, 1}, 2,
       "the lattice is too large: 4294967296 x 2147483648 x 1 cells of 2 sublattices are more "
       "sites than a 64-bit count holds"},
      {"wraps to 1", {max, max, 1}, 1,
       "the lattice is too large: 18446744073709551615 x 18446744073709551615 x 1 cells of 1 "
       "sublattices are more sites than a 64-bit count holds"},
      {"the largest count", {max, 1, 1}, 1,
       "the lattice is too large: 18446744073709551615 sites, 18446744073709551615 bond "
       "entries and 0 group entries need more than 9223372036854775807 bytes"},
      {"fits in 64 bits, not in memory", {std::uint64_t{1} << 60, 1, 1}, 1,
       "the lattice is too large: 1152921504606846976 sites, 1152921504606846976 bond entries "
       "and 0 group entries need more than 9223372036854775807 bytes"},
  };
  for (const Case& c : cases) {
    LatticeSetup setup;
    setup.dimensions = c.dimensions;
    setup.sublattices = c.sublattices;
    setup.magnitudes.assign(c.sublattices, 1.0);
    // One bond per site makes the bond entries in the last two messages equal to the number of
    // sites.
    setup.bonds = {bond(0, 0, 1, 0, 0)};
    const auto grid = setup.build<IsingSpin>();
    ASSERT_FALSE(grid.has_value()) << c.name;
    EXPECT_EQ(grid.error().message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace tolvex::lattice
