/*
 * Checks how the exchange and anisotropy entries of a configuration become flat lists of bonds and
 * unit axes. Entries are either explicit offsets, taken as they stand, or a neighbour shell or
 * distance window searched for in the crystal structure. The tests fill a configuration step by
 * step, resolve it through small helpers that return either a pass mark or the error text, and
 * compare the bonds in order. Several cases work just at a search limit, so their expected counts
 * follow from the way images are counted.
 */
#include "runner/exchange_resolution.hpp"

#include "config/config_reader.hpp"
#include "runner/validate_config.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "testing/config_fixtures.hpp"

namespace tolvex::runner {
namespace {

using config::Config;
using config::Exchange;
using config::StructureConf;
using lattice::ExchangeBond;
using Offset = std::array<std::int64_t, 3>;

using testing::file_structure;
using testing::kDataDir;
using testing::unit_cube;

// The cubic tests expect neighbours along each axis, so they need the fixture's grid to be
// periodic. Tests that want open axes overwrite periodic_boundary afterwards.
Config base_config(std::uint64_t sublattices) {
  Config config = testing::grid_config(sublattices);
  config.simulation.measurement_steps = 1;
  return config;
}

// Both ends are sublattice 0, which exists in even the smallest configuration; a test that needs
// another one changes the returned entry.
Exchange offsets_entry(std::vector<Offset> offsets, double strength) {
  Exchange e;
  e.from_sublattice = 0;
  e.to_sublattice = 0;
  e.offsets = std::move(offsets);
  e.strength = strength;
  return e;
}

// An empty from or to leaves the key unset, which widens the search to the sublattices on that
// side.
Exchange shell_entry(std::uint64_t order, std::optional<std::uint64_t> from,
                     std::optional<std::uint64_t> to) {
  Exchange e;
  e.neighbor_order = order;
  e.from_sublattice = from;
  e.to_sublattice = to;
  e.strength = 0.25;
  return e;
}

std::vector<Offset> offsets_of(const std::vector<ExchangeBond>& bonds) {
  std::vector<Offset> offsets;
  for (const ExchangeBond& b : bonds) offsets.push_back(b.offset);
  return offsets;
}

// "<passed>" with the bonds of `config` in `bonds`, or the error message.
std::string resolution_error(const Config& config, std::vector<ExchangeBond>& bonds) {
  auto result = resolve_exchange_bonds(config);
  if (!result) return result.error().message();
  bonds = std::move(*result);
  return "<passed>";
}

// For tests that look only at the message and have no use for the bonds.
std::string resolution_error(const Config& config) {
  std::vector<ExchangeBond> bonds;
  return resolution_error(config, bonds);
}

// "<passed>" with the entries of `config` in `entries`, or the error message.
std::string normalization_error(const Config& config,
                                std::vector<lattice::SublatticeAnisotropy>& entries) {
  auto result = normalize_anisotropy(config);
  if (!result) return result.error().message();
  entries = std::move(*result);
  return "<passed>";
}

TEST(ResolveExchangeBonds, OffsetsInEntryAndListOrder) {
  std::vector<ExchangeBond> bonds;
  Config config = base_config(2);
  config.exchange.push_back(offsets_entry({{1, 0, 0}, {0, 1, 0}}, 0.5));
  Exchange second = offsets_entry({{0, 0, -1}}, -0.25);
  second.from_sublattice = 1;
  config.exchange.push_back(second);
  config.exchange.push_back(offsets_entry({{1, 0, 0}}, 0.5));  // duplicates are kept
  ASSERT_EQ(resolution_error(config, bonds), "<passed>");
  // An ASSERT, since the lines below index into the list: 2 + 1 + 1 bonds, so index 2 is the
  // single offset of the second entry.
  ASSERT_EQ(bonds.size(), 4u);
  const ExchangeBond& b = bonds[2];
  EXPECT_EQ(b.from_sublattice, 1u);
  EXPECT_EQ(b.to_sublattice, 0u);
  EXPECT_EQ(b.offset, (Offset{0, 0, -1}));
  EXPECT_EQ(b.strength, -0.25);
  EXPECT_EQ(offsets_of(bonds),
            (std::vector<Offset>{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {1, 0, 0}}));
}

TEST(ResolveExchangeBonds, StructureLoadedEvenForOffsets) {
  Config config = base_config(1);
  // The entry below needs no positions, yet the missing file must still be reported: a bad
  // structure is not to go unnoticed because no search uses it.
  config.structure = file_structure(kDataDir + "/summary/no_such_dir/POSCAR");
  config.exchange.push_back(offsets_entry({{1, 0, 0}}, 1.0));
  EXPECT_EQ(resolution_error(config),
            "failed to open POSCAR `" + kDataDir + "/summary/no_such_dir/POSCAR`");
}

TEST(ResolveExchangeBonds, SearchWithoutStructureIsIncomplete) {
  Config config = base_config(1);
  // This entry alone would resolve without a structure. The search entry after it is what makes
  // the configuration incomplete.
  config.exchange.push_back(offsets_entry({{1, 0, 0}}, 1.0));
  config.exchange.push_back(shell_entry(1, 0, 0));
  EXPECT_EQ(resolution_error(config),
            "Incomplete configuration: when using `neighbor_order`, `structure` must be set.");

  Config window = base_config(1);
  Exchange e;
  // The message names the key that asked for the search, so the window form needs its own case.
  e.distance_range = std::array<double, 2>{0.0, 1.0};
  window.exchange.push_back(e);
  EXPECT_EQ(resolution_error(window),
            "Incomplete configuration: when using `distance_range`, `structure` must be set.");
}

TEST(ResolveExchangeBonds, CubicFirstShellFoundAtFirstRadius) {
  std::vector<ExchangeBond> bonds;
  Config config = base_config(1);
  config.structure = unit_cube();
  config.exchange.push_back(shell_entry(1, 0, 0));
  ASSERT_EQ(resolution_error(config, bonds), "<passed>");
  // The six neighbours are equally far away and come sorted by offset, first component first.
  // Later code sees bonds in this order, so the test fixes it and not just the set.
  EXPECT_EQ(offsets_of(bonds),
            (std::vector<Offset>{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0},
                                 {1, 0, 0}}));
  for (const ExchangeBond& b : bonds) {
    EXPECT_EQ(b.from_sublattice, 0u);
    EXPECT_EQ(b.to_sublattice, 0u);
    EXPECT_EQ(b.strength, 0.25);
  }
}

TEST(ResolveExchangeBonds, CubicSecondShellFoundAfterDoubling) {
  std::vector<ExchangeBond> bonds;
  Config config = base_config(1);
  config.structure = unit_cube();
  // With one sublattice, unset keys still leave the single pair 0 to 0. A search to radius 1 sees
  // only the distance 1, so the radius is doubled to 2, where the twelve neighbours at sqrt(2)
  // form the second shell.
  config.exchange.push_back(shell_entry(2, std::nullopt, std::nullopt));
  ASSERT_EQ(resolution_error(config, bonds), "<passed>");
  EXPECT_EQ(offsets_of(bonds),
            (std::vector<Offset>{{-1, -1, 0}, {-1, 0, -1}, {-1, 0, 1}, {-1, 1, 0},
                                 {0, -1, -1}, {0, -1, 1}, {0, 1, -1}, {0, 1, 1},
                                 {1, -1, 0}, {1, 0, -1}, {1, 0, 1}, {1, 1, 0}}));
}

// With no periodic axis every radius sees the same single distance: no second shell ever.
TEST(ResolveExchangeBonds, OpenBoundaryWithoutSecondShellYieldsNoBonds) {
  std::vector<ExchangeBond> bonds;
  Config config = base_config(2);
  config.grid.periodic_boundary = {false, false, false};
  config.structure = unit_cube({{0, 0, 0}, {0.5, 0.5, 0.5}});
  // The search for a shell that does not exist has to end without an error and add nothing. The
  // entry for the first shell follows to show that resolution carries on, so both bonds below
  // belong to it.
  config.exchange.push_back(shell_entry(2, std::nullopt, std::nullopt));
  config.exchange.push_back(shell_entry(1, std::nullopt, std::nullopt));
  ASSERT_EQ(resolution_error(config, bonds), "<passed>");
  ASSERT_EQ(bonds.size(), 2u);
  EXPECT_EQ(bonds[0].from_sublattice, 0u);
  EXPECT_EQ(bonds[0].to_sublattice, 1u);
  EXPECT_EQ(bonds[1].from_sublattice, 1u);
  EXPECT_EQ(bonds[1].to_sublattice, 0u);
}

// A body-centred cube: from site 0 the eight images of site 1 at sqrt(3)/2 are nearer than
// its own images at 1.
TEST(ResolveExchangeBonds, CandidatesByGivenSublatticeKeys) {
  // Each call builds a fresh configuration, so the combinations of given and missing keys cannot
  // influence each other.
  const auto resolve = [](std::optional<std::uint64_t> from, std::optional<std::uint64_t> to) {
    std::vector<ExchangeBond> bonds;
    Config config = base_config(2);
    config.structure = unit_cube({{0, 0, 0}, {0.5, 0.5, 0.5}});
    config.exchange.push_back(shell_entry(1, from, to));
    EXPECT_EQ(resolution_error(config, bonds), "<passed>");
    return bonds;
  };
  // Site 1 sits at 0.5 on each axis, so from site 0 the cell offsets -1 and 0 are equally near:
  // offset -1 puts it at -0.5. Seen from site 1 the offsets are 0 and 1 instead.
  const std::vector<Offset> from0_to1 = {{-1, -1, -1}, {-1, -1, 0}, {-1, 0, -1}, {-1, 0, 0},
                                         {0, -1, -1},  {0, -1, 0},  {0, 0, -1},  {0, 0, 0}};
  const std::vector<Offset> from1_to0 = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1},
                                         {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}};

  // With to unset, both sublattices are candidates and share one ranking by distance. Sublattice
  // 0's own images at 1 lose to the eight at about 0.866.
  const std::vector<ExchangeBond> from_only = resolve(0, std::nullopt);
  EXPECT_EQ(offsets_of(from_only), from0_to1);
  for (const ExchangeBond& b : from_only) EXPECT_EQ(b.to_sublattice, 1u);

  // Both given and naming the same sublattice: only its own images, the cube's first shell.
  EXPECT_EQ(resolve(1, 1).size(), 6u);

  const std::vector<ExchangeBond> all = resolve(std::nullopt, std::nullopt);
  ASSERT_EQ(all.size(), 16u);
  std::vector<Offset> expected = from0_to1;
  expected.insert(expected.end(), from1_to0.begin(), from1_to0.end());
  EXPECT_EQ(offsets_of(all), expected);
  // Bonds are grouped by source sublattice, so the change from 0 to 1 falls between index 7 and 8.
  EXPECT_EQ(all[7].from_sublattice, 0u);
  EXPECT_EQ(all[8].from_sublattice, 1u);
}

TEST(ResolveExchangeBonds, DistanceWindowKeepsSearchOrder) {
  std::vector<ExchangeBond> bonds;
  Config config = base_config(1);
  config.structure = unit_cube();
  Exchange window;
  window.from_sublattice = 0;
  // The neighbours lie at exactly 1.0, so this also shows that the upper end of the window is
  // included.
  window.distance_range = std::array<double, 2>{0.5, 1.0};
  window.strength = -1.0;
  config.exchange.push_back(window);
  // The entry pushed before is a copy, so changing the window here leaves it alone. The six bonds
  // expected below are then those of the first window only.
  window.distance_range = std::array<double, 2>{0.0, 0.0};  // the site is never its own neighbour
  config.exchange.push_back(window);
  ASSERT_EQ(resolution_error(config, bonds), "<passed>");
  EXPECT_EQ(offsets_of(bonds),
            (std::vector<Offset>{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0},
                                 {1, 0, 0}}));
  EXPECT_EQ(bonds[0].strength, -1.0);
}

TEST(ResolveExchangeBonds, StructureFileReadForSearch) {
  std::vector<ExchangeBond> bonds;
  Config config = base_config(1);
  config.structure = file_structure(kDataDir + "/summary/POSCAR");
  // Selecting one atom leaves one position, which matches the grid's single sublattice.
  config.structure->magnetic_indices = std::vector<std::uint64_t>{0};
  // Offsets along the two open axes must stay 0, whatever the cell lengths are.
  config.grid.periodic_boundary = {true, false, false};
  config.exchange.push_back(shell_entry(1, 0, 0));
  ASSERT_EQ(resolution_error(config, bonds), "<passed>");
  // The scaled a1 is (2, 0, 0): the first shell along the one periodic axis.
  EXPECT_EQ(offsets_of(bonds), (std::vector<Offset>{{-1, 0, 0}, {1, 0, 0}}));
}

// A structure file edited after validation counted its atoms: the search would otherwise be
// handed a sublattice index it has no position for.
TEST(ResolveExchangeBonds, StructureWithOtherAtomCountThanSublatticesIsRefused) {
  Config config = base_config(2);
  config.structure = unit_cube();
  // The search starts at sublattice 1, while the unit cube supplies a position only for sublattice
  // 0. The count has to be compared before any position is looked up.
  config.exchange.push_back(shell_entry(1, 1, std::nullopt));
  EXPECT_EQ(resolution_error(config),
            "number of atoms (1) does not match sublattices (2); use `magnetic_indices` to select "
            "a subset if there are non-magnetic atoms");
}

// A cell read from a file gets the checks of an inline cell, also when validation loaded
// nothing (magnetic_indices given) and for an entry that needs no search: a NaN scale or a
// flat cell once gave a run without any bond.
TEST(ResolveExchangeBonds, StructureFileWithABrokenCellIsRefused) {
  struct Case {
    const char* file;
    bool search;
    const char* message;
  };
  // The NaN scale appears twice, with and without a search, because the cell check must not depend
  // on the kind of entry. The scale is multiplied into the cell, so the message names the first
  // cell component.
  const Case cases[] = {
      {"NaN_scale.vasp", true, "cell[0][0] (NaN) must be finite"},
      {"NaN_scale.vasp", false, "cell[0][0] (NaN) must be finite"},
      {"flat_cell.vasp", true, "cell vectors must define a non-zero volume"},
      {"NaN_position.vasp", true, "positions[0][1] (NaN) must be finite"},
  };
  for (const Case& c : cases) {
    Config config = base_config(1);
    config.structure = file_structure(kDataDir + "/poscar/" + c.file);
    // Given indices are the case in which validation had no need to load the file, so resolution
    // is the first to see its contents.
    config.structure->magnetic_indices = std::vector<std::uint64_t>{0};
    config.exchange.push_back(c.search ? shell_entry(1, 0, 0) : offsets_entry({{1, 0, 0}}, 1.0));
    EXPECT_EQ(resolution_error(config), c.message) << c.file << " " << c.search;
  }
}

// Both sublattice keys stay unset, so the window applies to each pair.
Exchange window_entry(double minimum, double maximum) {
  Exchange e;
  e.distance_range = std::array<double, 2>{minimum, maximum};
  e.strength = 1.0;
  return e;
}

// A huge cell vector, shell order, tolerance or window once made the search examine images
// until time or memory ran out; such an entry now fails before its search, naming the entry.
TEST(ResolveExchangeBonds, SearchBeyondTheImageLimitFailsNamingTheEntry) {
  struct Case {
    const char* name;
    // Edits a fresh unit cube for its own row, so one row's huge cell or tolerance does not reach
    // the next.
    std::function<void(StructureConf&)> structure;
    Exchange entry;
    const char* message;
  };
  const auto long_a1 = [](double length) {
    return [length](StructureConf& s) { (*s.cell)[0] = {length, 0, 0}; };
  };
  // For a cube an axis takes 2 * (radius + 1) + 1 images: radius 128 gives 259^3 = 17373979 and
  // radius 300 gives 603^3. The long cell vector sets the first radius to 10000, which takes 5 *
  // 20003^2 images. The shell rows that end at 128 got there by doubling from 1; radius 64, with
  // 131^3 images, was still allowed. At 1e18 the count no longer fits 64 bits, so the message
  // gives a lower bound.
  const Case cases[] = {
      {"cell vector of 1e4", long_a1(1e4), shell_entry(1, 0, 0),
       "exchange[1]: the neighbour search up to distance 10000 would examine 2000600045 cell "
       "images; the limit is 10000000"},
      {"cell vector of 1e18", long_a1(1e18), shell_entry(1, 0, 0),
       "exchange[1]: the neighbour search up to distance 1000000000000000000 would examine more "
       "than 18446744073709551615 cell images; the limit is 10000000"},
      {"largest shell order", [](StructureConf&) {},
       shell_entry(std::numeric_limits<std::uint64_t>::max(), std::nullopt, std::nullopt),
       "exchange[1]: the neighbour search up to distance 128 would examine 17373979 cell "
       "images; the limit is 10000000"},
      {"tolerance of 1e300: every distance in shell 0",
       [](StructureConf& s) { s.tolerance = 1e300; }, shell_entry(1, 0, std::nullopt),
       "exchange[1]: the neighbour search up to distance 128 would examine 17373979 cell "
       "images; the limit is 10000000"},
      {"window up to 300 cells", [](StructureConf&) {}, window_entry(0.1, 300),
       "exchange[1]: the neighbour search up to distance 300 would examine 219256227 cell "
       "images; the limit is 10000000"},
  };
  for (const Case& c : cases) {
    Config config = base_config(1);
    config.structure = unit_cube();
    c.structure(*config.structure);
    // A harmless entry goes first, so the index in the message must be the position in the
    // configuration and not a count of searches.
    config.exchange.push_back(offsets_entry({{1, 0, 0}}, 1.0));
    config.exchange.push_back(c.entry);
    EXPECT_EQ(resolution_error(config), c.message) << c.name;
  }
}

TEST(ResolveExchangeBonds, BondsOfAllEntriesBeyondTheLimitFail) {
  Config config = base_config(1);
  config.structure = unit_cube();
  config.exchange.push_back(offsets_entry({{1, 0, 0}, {0, 1, 0}}, 1.0));
  config.exchange.push_back(shell_entry(1, 0, 0));  // 6 bonds: 8 in all
  config.exchange.push_back(shell_entry(2, 0, 0));  // 12 more: 20
  // Bonds are added up over the entries, so the third one is blamed although its own 12 are below
  // the limit. A limit of 19 refuses 20 bonds and a limit of 20 accepts them: the limit itself is
  // allowed.
  EXPECT_EQ(resolve_exchange_bonds(config, SearchLimits{.images = 1000, .bonds = 19})
                .error()
                .message(),
            "exchange[2]: the exchange entries up to this one resolve to 20 bonds; the limit is "
            "19");
  EXPECT_TRUE(resolve_exchange_bonds(config, SearchLimits{.images = 1000, .bonds = 20}));
  // The image limit holds for each try of a shell search: radius 1 takes 125 images, 2 takes
  // 343 (the second shell is found there).
  EXPECT_EQ(resolve_exchange_bonds(config, SearchLimits{.images = 342, .bonds = 20})
                .error()
                .message(),
            "exchange[2]: the neighbour search up to distance 2 would examine 343 cell images; "
            "the limit is 342");
}

// Real crystals stay far below the limits: body- and face-centred cubic iron and copper up to
// their tenth shell, and windows of up to three lattice constants.
TEST(ResolveExchangeBonds, RealStructuresResolveWithinTheLimits) {
  struct Crystal {
    const char* name;
    double a;
    std::vector<std::array<double, 3>> fractions;
  };
  const Crystal crystals[] = {
      {"bcc Fe", 2.87, {{0, 0, 0}, {0.5, 0.5, 0.5}}},
      {"fcc Cu", 3.61, {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}}},
  };
  // The image limit is a hundredth of the 10000000 quoted in the messages above, so passing here
  // shows a wide margin.
  const SearchLimits hundredth{.images = 100'000, .bonds = 100'000};
  for (const Crystal& crystal : crystals) {
    Config config = base_config(crystal.fractions.size());
    std::vector<std::array<double, 3>> positions;
    for (const auto& f : crystal.fractions) {
      // Positions are Cartesian lengths, so the fractions are scaled by the lattice constant here,
      // and the cell must be scaled to match below.
      positions.push_back({f[0] * crystal.a, f[1] * crystal.a, f[2] * crystal.a});
    }
    config.structure = unit_cube(positions);
    *config.structure->cell = {{{crystal.a, 0, 0}, {0, crystal.a, 0}, {0, 0, crystal.a}}};
    // All the entries go into one configuration, so the bond limit has to hold for the thirteen of
    // them together and not for each alone.
    for (std::uint64_t order = 1; order <= 10; ++order) {
      config.exchange.push_back(shell_entry(order, std::nullopt, std::nullopt));
    }
    for (const double cells : {1.0, 2.0, 3.0}) {
      config.exchange.push_back(window_entry(0.0, cells * crystal.a));
    }
    const auto resolved = resolve_exchange_bonds(config, hundredth);
    // The message may be read only when resolution failed, hence the choice inside the output.
    EXPECT_TRUE(resolved) << crystal.name << ": " << (resolved ? "" : resolved.error().message());
  }
}

// Each limit of a search try, with two sublattices searched over their four pairs at radius 1:
// the images of one pair, of all pairs together, and the neighbours collected.
TEST(ResolveExchangeBonds, EachLimitOfASearchTryFailsNamingTheEntry) {
  struct Case {
    const char* name;
    SearchLimits limits;
    const char* message;
  };
  // A site and its own images take 125 cells at radius 1, and the two mixed pairs, shifted by half
  // a cell, take 6^3 = 216 each. The four pairs sum to 2 * 125 + 2 * 216 = 682. They find 6 + 8 +
  // 8 + 6 = 28 neighbours, more than the 20 allowed. Each row sets one limit low enough to fail
  // and keeps the others above what is needed.
  const Case cases[] = {
      {"images of one pair", {.images = 215, .bonds = 1000, .search_images = 1000},
       "exchange[0]: the neighbour search up to distance 1 would examine 216 cell images; the "
       "limit is 215"},
      {"images of all pairs", {.images = 1000, .bonds = 1000, .search_images = 681},
       "exchange[0]: the neighbour search up to distance 1 would examine 682 cell images; the "
       "limit is 681"},
      {"neighbours collected",
       {.images = 1000, .bonds = 1000, .search_images = 1000, .neighbours = 20},
       "exchange[0]: the neighbour search up to distance 1 finds more neighbours than the limit "
       "of 20"},
  };
  for (const Case& c : cases) {
    Config config = base_config(2);
    config.structure = unit_cube({{0, 0, 0}, {0.5, 0.5, 0.5}});
    config.exchange.push_back(shell_entry(1, std::nullopt, std::nullopt));
    const auto resolved = resolve_exchange_bonds(config, c.limits);
    EXPECT_EQ(resolved ? std::string("<passed>") : resolved.error().message(), c.message)
        << c.name;
  }
}

// Supercells of a few hundred atoms, searched over every pair of their sublattices, resolve
// with the default limits: each pair takes a few hundred images, the pairs together millions.
TEST(ResolveExchangeBonds, LargeSupercellsResolveWithTheDefaultLimits) {
  struct Supercell {
    const char* name;
    double a;
    std::vector<std::array<double, 3>> basis;
    std::uint64_t cells;  // conventional cells along each axis
    std::uint64_t order;
    // The expected coordination number of the shell. Bonds are directed, so a neighbour pair
    // appears once from each end and no halving is needed.
    std::size_t bonds_per_atom;
  };
  const Supercell supercells[] = {
      {"fcc Cu 4x4x4 (256 atoms), first shell", 3.61,
       {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}}, 4, 1, 12},
      {"fcc Cu 4x4x4 (256 atoms), second shell", 3.61,
       {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}}, 4, 2, 6},
      {"bcc Fe 6x6x6 (432 atoms), first shell", 2.87, {{0, 0, 0}, {0.5, 0.5, 0.5}}, 6, 1, 8},
  };
  for (const Supercell& cell : supercells) {
    std::vector<std::array<double, 3>> positions;
    for (std::uint64_t i = 0; i < cell.cells; ++i)
      for (std::uint64_t j = 0; j < cell.cells; ++j)
        for (std::uint64_t k = 0; k < cell.cells; ++k)
          for (const auto& b : cell.basis) {
            // The cell index is added before scaling, so the atoms of all conventional cells share
            // the coordinates of the one large cell set below. This gives 4^3 * 4 = 256 or 6^3 * 2
            // = 432 positions.
            positions.push_back({(static_cast<double>(i) + b[0]) * cell.a,
                                 (static_cast<double>(j) + b[1]) * cell.a,
                                 (static_cast<double>(k) + b[2]) * cell.a});
          }
    Config config = base_config(positions.size());
    // The supercell already holds the repeated cells, so the grid has just one of it and the
    // periodic images supply the neighbours across its faces.
    config.grid.dimensions = {1, 1, 1};
    config.structure = unit_cube(positions);
    const double length = static_cast<double>(cell.cells) * cell.a;
    *config.structure->cell = {{{length, 0, 0}, {0, length, 0}, {0, 0, length}}};
    config.exchange.push_back(shell_entry(cell.order, std::nullopt, std::nullopt));
    std::vector<ExchangeBond> bonds;
    ASSERT_EQ(resolution_error(config, bonds), "<passed>") << cell.name;
    // For the first row this is 256 * 12 = 3072. A search that missed images across a face would
    // give the surface atoms fewer bonds and change the total.
    EXPECT_EQ(bonds.size(), positions.size() * cell.bonds_per_atom) << cell.name;
  }
}

// Read, validate, resolve and normalise a text, as the run does before its summary.
TEST(ResolveExchangeBonds, ConfigurationReadFromText) {
  std::vector<lattice::SublatticeAnisotropy> entries;
  std::vector<ExchangeBond> bonds;
  // The text mixes whole numbers with decimals and leaves the axis unnormalised, so reading and
  // the later steps each have something to convert. The search entry has no sublattice keys.
  const char* text = R"(
[grid]
dimensions = [4, 4, 4]
sublattices = 1
spin_magnitudes = [1.0]
periodic_boundary = [true, true, true]

[simulation]
initial_state = "x"
model = "ising"
equilibration_steps = 10
measurement_steps = 10
temperature_range = [{ start = 1, end = 2, step = 0.5 }]
num_threads = 2
algorithm = "wolff"

[structure]
cell = [[1, 0, 0], [0, 1, 0], [0, 0, 1]]
positions = [[0, 0, 0]]

[output]
energy = true

[anisotropy]
axis = [[0, 0, 2]]
strength = [0.5]

[[exchange]]
neighbor_order = 2
strength = -1

[[exchange]]
from_sublattice = 0
to_sublattice = 0
offsets = [[0, 0, 1]]
strength = 2
)";
  auto read = config::read_config(text);
  ASSERT_TRUE(read) << read.error().text();
  Config config = std::move(*read);
  // Validation comes before resolution, in the order of a run, and also yields the temperatures.
  // The end of the range is included: 1, 1.5 and 2.
  auto temperatures = validate_config(config);
  ASSERT_TRUE(temperatures);
  EXPECT_EQ(*temperatures, (std::vector<double>{1.0, 1.5, 2.0}));
  ASSERT_EQ(resolution_error(config, bonds), "<passed>");
  // The second shell gives 12 bonds and the explicit offset one more, which comes last because its
  // entry does.
  ASSERT_EQ(bonds.size(), 13u);
  EXPECT_EQ(bonds[0].offset, (Offset{-1, -1, 0}));
  EXPECT_EQ(bonds[0].strength, -1.0);
  EXPECT_EQ(bonds[12].offset, (Offset{0, 0, 1}));
  EXPECT_EQ(bonds[12].strength, 2.0);
  ASSERT_EQ(normalization_error(config, entries), "<passed>");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].axis, (std::array<double, 3>{0, 0, 1}));
}

TEST(NormalizeAnisotropy, ShorterListDecidesAndAxesBecomeUnit) {
  std::vector<lattice::SublatticeAnisotropy> entries;
  Config config = base_config(3);
  // A configuration without an anisotropy section is valid and gives an empty list.
  ASSERT_EQ(normalization_error(config, entries), "<passed>");
  EXPECT_TRUE(entries.empty());

  // Three axes but two strengths: the third axis has no partner and is dropped, also on a grid
  // with three sublattices. The axis (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8), while the
  // strengths are passed through unscaled.
  config.anisotropy = config::Anisotropy{{{0, 0, 2}, {3, 0, 4}, {1, 1, 1}}, {0.001, -0.5}};
  ASSERT_EQ(normalization_error(config, entries), "<passed>");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].axis, (std::array<double, 3>{0, 0, 1}));
  EXPECT_EQ(entries[0].strength, 0.001);
  EXPECT_EQ(entries[1].axis, (std::array<double, 3>{0.6, 0.0, 0.8}));
  EXPECT_EQ(entries[1].strength, -0.5);
}

TEST(NormalizeAnisotropy, ZeroLengthAxisFailsAndStoresNothing) {
  std::vector<lattice::SublatticeAnisotropy> entries;
  struct Case {
    std::array<double, 3> axis;
    const char* message;
  };
  const Case cases[] = {
      {{0.0, 0.0, 0.0}, "Anisotropy direction vector [0.0, 0.0, 0.0] has zero length"},
      {{-0.0, 0.0, 0.0}, "Anisotropy direction vector [-0.0, 0.0, 0.0] has zero length"},
      // The squares vanish although the component does not.
      {{1e-200, 0.0, 0.0}, "Anisotropy direction vector [1e-200, 0.0, 0.0] has zero length"},
  };
  for (const Case& c : cases) {
    Config config = base_config(2);
    // The first axis is valid and the second fails, so the error comes after one entry could
    // already have been made. The list must stay empty all the same, never half filled.
    config.anisotropy = config::Anisotropy{{{0, 0, 1}, c.axis}, {1.0, 1.0}};
    // The message prints the components as given: a negative zero keeps its sign, and 1e-200 shows
    // even though its square underflows to 0.
    EXPECT_EQ(normalization_error(config, entries), c.message);
    EXPECT_TRUE(entries.empty());
  }
}

}  // namespace
}  // namespace tolvex::runner
