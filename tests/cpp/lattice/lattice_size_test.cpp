/*
 * Checks the arithmetic that decides whether a lattice can be stored. lattice_size multiplies out
 * cells, sites, bond entries and group entries, and returns an error if a count passes 64 bits or
 * the storage passes the byte limit. No lattice is built, so dimensions up to 2^64 - 1 can be
 * tried. checked_site_count is the site product alone, without the byte limit.
 */
#include "lattice/lattice_size.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tolvex::lattice {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Only the owning sublattice matters for the size: a bond takes one entry in each cell, wherever
// it leads.
ExchangeBond bond_from(std::uint64_t from) { return ExchangeBond{from, 0, {1, 0, 0}, 1.0}; }

TEST(LatticeSizeTest, CountsOfAStorableLattice) {
  const std::vector<std::vector<std::uint64_t>> groups = {{0, 1}, {1}};
  // The bond from sublattice 5 belongs to no site and takes no storage.
  const std::vector<ExchangeBond> bonds = {bond_from(0), bond_from(1), bond_from(1), bond_from(5)};
  // 4 * 3 * 2 = 24 cells and 48 sites. Three bonds start from existing sublattices, giving 3 * 24
  // = 72 entries. The groups name three sublattices in all, again 3 * 24 = 72.
  const auto size = lattice_size<HeisenbergSpin>({4, 3, 2}, 2, groups, bonds);
  ASSERT_TRUE(size.has_value()) << size.error().message();
  EXPECT_EQ(size->cells, 24u);
  EXPECT_EQ(size->num_sites, 48u);
  EXPECT_EQ(size->bond_entries, 72u);
  EXPECT_EQ(size->group_entries, 72u);
}

TEST(LatticeSizeTest, CountsThatOverflowOrOutgrowMemoryAreErrors) {
  struct Case {
    const char* name;
    std::array<std::uint64_t, 3> dimensions;
    std::uint64_t sublattices;
    std::vector<std::vector<std::uint64_t>> groups;
    std::size_t bonds;  // from sublattice 0
    std::string message;
  };
  const std::uint64_t two60 = std::uint64_t{1} << 60;
  const std::string prefix = "the lattice is too large: ";
  // 16 bonds on 2^60 cells make 2^64 entries. The two groups need 2^63 entries each, which fits,
  // so only their sum overflows. In the last case 2^40 sites times 2^22 bonds is 2^62 entries,
  // which fits as a count but reaches 2^63 bytes at only two bytes each.
  const Case cases[] = {
      {"sites wrap", {kMax, 2, 1}, 1, {}, 0,
       prefix + "18446744073709551615 x 2 x 1 cells of 1 sublattices are more sites than a "
                "64-bit count holds"},
      {"sublattices make the sites wrap", {std::uint64_t{1} << 32, std::uint64_t{1} << 31, 1}, 2,
       {}, 0,
       prefix + "4294967296 x 2147483648 x 1 cells of 2 sublattices are more sites than a 64-bit "
                "count holds"},
      {"bond entries wrap", {two60, 1, 1}, 1, {}, 16,
       prefix + "16 exchange bonds on each of 1152921504606846976 cells are more bond entries "
                "than a 64-bit count holds"},
      {"group entries wrap", {two60, 1, 1}, 1, {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
       0, prefix + "the output groups list more sites than a 64-bit count holds"},
      {"sites beyond the address space", {two60, 1, 1}, 1, {}, 0,
       prefix + "1152921504606846976 sites, 0 bond entries and 0 group entries need more than "
                "9223372036854775807 bytes"},
      {"bonds beyond the address space", {std::uint64_t{1} << 40, 1, 1}, 1, {}, 1u << 22,
       prefix + "1099511627776 sites, 4611686018427387904 bond entries and 0 group entries need "
                "more than 9223372036854775807 bytes"},
  };
  for (const Case& c : cases) {
    // Parentheses matter here: they select the constructor taking a count and a value. The list is
    // really allocated, with 2^22 bonds in the last case.
    const std::vector<ExchangeBond> bonds(c.bonds, bond_from(0));
    const auto size = lattice_size<IsingSpin>(c.dimensions, c.sublattices, c.groups, bonds);
    ASSERT_FALSE(size.has_value()) << c.name;
    EXPECT_EQ(size.error().message(), c.message) << c.name;
  }
}

TEST(LatticeSizeTest, CheckedSiteCount) {
  // The largest 64-bit count is accepted here, although lattice_size would refuse to store it.
  EXPECT_EQ(checked_site_count({kMax, 1, 1}, 1).value(), kMax);
  // The cells alone are 2^63 and still fit. The two sublattices double this to 2^64.
  EXPECT_EQ(checked_site_count({std::uint64_t{1} << 21, std::uint64_t{1} << 21, std::uint64_t{1} << 21}, 2)
                .error()
                .message(),
            "the lattice is too large: 2097152 x 2097152 x 2097152 cells of 2 sublattices are "
            "more sites than a 64-bit count holds");
}

}  // namespace
}  // namespace tolvex::lattice
