// Expected values in this file were computed independently with Python integers and floats
// (state * M mod 2^128, XSL-RR output, the draw formulas), not printed by this code.
#include "lattice/simulation_rng.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "lattice/random_direction.hpp"

namespace tolvex::lattice {
namespace {

// C++ has no 128-bit integer literals, so wide constants are joined from two halves. The high half
// is widened before the shift, because shifting a 64-bit value by 64 is undefined.
constexpr uint128 make128(std::uint64_t hi, std::uint64_t lo) {
  return (static_cast<uint128>(hi) << 64) | lo;
}

// The bytes 1 to 16 read as a little-endian number: 0x01 is the lowest byte and 0x10 the highest.
constexpr uint128 kBytesSeed = make128(0x100f0e0d0c0b0a09ULL, 0x0807060504030201ULL);

// The generator after `outputs` outputs from `state`.
SimulationRng advanced(uint128 state, int outputs) {
  // Works on its own generator, so the caller's state is untouched. Comparing a generator's state
  // with the state returned here pins exactly how many outputs a draw consumed.
  SimulationRng rng(state);
  for (int i = 0; i < outputs; ++i) rng.next_u64();
  return rng;
}

TEST(SimulationRngTest, OutputsMatchTheReferenceSequence) {
  struct Case {
    uint128 state;
    std::array<std::uint64_t, 6> outputs;
    uint128 state_after;
  };
  const Case cases[] = {
      {1,
       {0xe160e53261800aabULL, 0x2a2911d587fc4ed5ULL, 0xdfe75554bbd34d0dULL,
        0x2a4cf66b28796f51ULL, 0x500eb6de08bd473bULL, 0x866066c50dab6374ULL},
       make128(0x19b2add48defcda8ULL, 0x81ab1c97e7371089ULL)},
      {kBytesSeed,
       {0x6224c57e1efe3048ULL, 0x6b226249f9bc91d0ULL, 0x70fad32c74e519c8ULL,
        0xcf66d1455d1a9479ULL, 0x8d94cd41d1dcb0d6ULL, 0x145903af5e944ad0ULL},
       make128(0x03276555f4676859ULL, 0x177e66faaaf32289ULL)},
  };
  for (const Case& c : cases) {
    SimulationRng rng(c.state);
    for (const std::uint64_t expected : c.outputs) EXPECT_EQ(rng.next_u64(), expected);
    // The whole 128-bit state is compared, since a 64-bit output shows only a folded view of it.
    EXPECT_TRUE(rng.state == c.state_after);
  }
}

TEST(SimulationRngTest, ACopyContinuesIndependently) {
  SimulationRng a(kBytesSeed);
  a.next_u64();
  // The copy is taken after one output, so both generators must give the second output next. If
  // they shared state, b would return the fourth output, 0xcf66d1455d1a9479, after a's two draws.
  SimulationRng b = a;
  EXPECT_EQ(a.next_u64(), 0x6b226249f9bc91d0ULL);
  EXPECT_EQ(a.next_u64(), 0x70fad32c74e519c8ULL);
  EXPECT_EQ(b.next_u64(), 0x6b226249f9bc91d0ULL);
}

TEST(SimulationRngTest, NextU32IsTheLowHalfOfOneOutput) {
  SimulationRng rng(1);
  // The first output is 0xe160e53261800aab, and its low 32 bits are 0x61800aab. The second call
  // must take the low half of the second output, so the unused high half is dropped and not kept
  // for later.
  EXPECT_EQ(rng.next_u32(), 0x61800aabU);
  EXPECT_EQ(rng.next_u32(), 0x87fc4ed5U);
}

TEST(SimulationRngTest, SeedBytesAreLittleEndianWithTheLowBitSet) {
  std::array<std::uint8_t, 16> bytes{};
  // All-zero bytes become state 1. The step is a pure multiplication, so a zero state would stay
  // zero forever.
  EXPECT_TRUE(SimulationRng::from_seed_bytes(bytes).state == 1);
  for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  EXPECT_TRUE(SimulationRng::from_seed_bytes(bytes).state == kBytesSeed);
  bytes[0] = 0x02;  // even low byte: the low bit is set
  // The low byte 0x02 with its low bit set is 0x03, which is also the low byte 0x01 of kBytesSeed
  // with bit 1 added.
  EXPECT_TRUE(SimulationRng::from_seed_bytes(bytes).state == (kBytesSeed | 3));
}

TEST(SimulationRngTest, ThreadSeedsAreOddAndFresh) {
  // Both calls come from the same thread, so the second seed must differ from the first even
  // without a change of thread.
  const SimulationRng a = SimulationRng::seed_from_thread_generator();
  const SimulationRng b = SimulationRng::seed_from_thread_generator();
  EXPECT_EQ(static_cast<std::uint64_t>(a.state) & 1, 1U);
  EXPECT_EQ(static_cast<std::uint64_t>(b.state) & 1, 1U);
  EXPECT_FALSE(a.state == b.state);
}

// States whose first output is the given value (chosen so that the rotation is zero).
constexpr uint128 kOutputZero = make128(0x1ab2fa85c23bc497ULL, 0x2ef6148f3daf00a3ULL);
// This state is even, so the constructor has to take a state exactly as given; only the seeding
// functions force the low bit.
constexpr uint128 kOutputAllOnes = make128(0xd407551d96f950dbULL, 0x385e22c050e252d0ULL);
// 2047 and 2048 straddle the first step of uniform01, while 4095 and 4096 straddle the first step
// of uniform_symmetric.
constexpr uint128 kOutput2047 = make128(0xa7bc33d56a64e6a8ULL, 0x2df8318822410ad0ULL);
constexpr uint128 kOutput2048 = make128(0x2da19de90578bfd1ULL, 0xd0b09103c84a98a3ULL);
constexpr uint128 kOutput4095 = make128(0xbaaad738ada1e1e2ULL, 0xcfb2adfcacdca2d0ULL);
constexpr uint128 kOutput4096 = make128(0xf4d5b3bf3bc1ce21ULL, 0xeb811ba62877d0a3ULL);

TEST(SimulationRngTest, UniformDrawsUseOneOutputEach) {
  struct Case {
    uint128 state;
    double uniform01;
    double uniform_symmetric;
  };
  // The values fit (output >> 11) * 2^-53 for uniform01 and (output >> 12) * 2^-51 - 1 for
  // uniform_symmetric. Output 2048 thus gives 2^-53 in the first but still -1 in the second, which
  // moves to -1 + 2^-51 only at 4096.
  const Case cases[] = {
      {1, 0x1.c2c1ca64c3001p-1, 0x1.858394c986000p-1},
      {advanced(1, 1).state, 0x1.51488eac3fe24p-3, -0x1.575bb8a9e00f0p-1},
      {kOutputZero, 0.0, -1.0},
      {kOutput2047, 0.0, -1.0},
      {kOutput2048, 0x1p-53, -1.0},
      {kOutput4095, 0x1p-53, -1.0},
      {kOutput4096, 0x1p-52, -0x1.ffffffffffffcp-1},
      {kOutputAllOnes, 0x1.fffffffffffffp-1, 0x1.ffffffffffffcp-1},  // never 1.0
  };
  for (const Case& c : cases) {
    SimulationRng a(c.state);
    SimulationRng b(c.state);
    EXPECT_EQ(a.uniform01(), c.uniform01);
    EXPECT_EQ(b.uniform_symmetric(), c.uniform_symmetric);
    EXPECT_TRUE(a.state == advanced(c.state, 1).state);
    EXPECT_TRUE(b.state == advanced(c.state, 1).state);
  }
}

TEST(SimulationRngTest, IndexBelowDrawsACorrectionOnlyWhenTheLowHalfIsTooLarge) {
  struct Case {
    uint128 state;
    std::uint64_t n;
    std::uint64_t expected;
    int outputs;
  };
  // Below 2^32 the draw multiplies n by a 32-bit word and keeps the high half; a second word is
  // drawn if the low half exceeds 2^32 - n. For n = 4294967295 the word 1635781291 gives high
  // 1635781290 and low 2659186005, above the limit of 1. The second word, 2281459413, contributes
  // a high half of 2281459412; added to the low half it passes 2^32, so the carry makes the result
  // 1635781291.
  const Case cases[] = {
      {1, 1, 0, 1},
      {1, 1000, 380, 1},
      {1, 70627, 26898, 2},              // correction drawn, no carry
      {1, 144347, 54976, 2},             // correction drawn, carry
      {1, 4294967295ULL, 1635781291ULL, 2},
      {kBytesSeed, 2147483649ULL, 259987492ULL, 1},
      {1, 4294967296ULL, 3781223730ULL, 1},  // 2^32: 64-bit words
      {1, 4294967297ULL, 3781223731ULL, 1},
      {1, 9223372036854775813ULL, 8120116130422457689ULL, 2},  // no carry
      {5, 9223372036854775813ULL, 8031060497504078804ULL, 2},  // carry
      {3, 18446744073709551615ULL, 972365100324636832ULL, 2},
  };
  for (const Case& c : cases) {
    SimulationRng rng(c.state);
    EXPECT_EQ(rng.index_below(c.n), c.expected) << "n=" << c.n;
    // The state check catches a correction that is drawn needlessly or skipped, even when the
    // returned index happens to be right.
    EXPECT_TRUE(rng.state == advanced(c.state, c.outputs).state) << "n=" << c.n;
  }
}

// A scripted source of uniform_symmetric values for the rejection rule.
struct ScriptedSource {
  // Running past the end makes at() throw, so a loop that draws too often fails the test. The
  // position in next doubles as the count of values drawn.
  std::vector<double> values;
  std::size_t next = 0;
  double uniform_symmetric() { return values.at(next++); }
};

TEST(RandomDirectionTest, APairOnTheUnitCircleIsRedrawn) {
  // The pair (-1, 0) has q = 1 exactly and must be refused, so acceptance needs q strictly below
  // 1. The next pair gives q = 0.25 + 0.0625 = 0.3125.
  ScriptedSource source{{-1.0, 0.0, 0.5, 0.25}};
  const DiscPoint p = draw_disc_point(source);
  EXPECT_EQ(source.next, 4U);
  EXPECT_EQ(p.a, 0.5);
  EXPECT_EQ(p.b, 0.25);
  EXPECT_EQ(p.q, 0.3125);
  ScriptedSource inside{{0.5, 0.25}};
  const std::array<double, 3> d = random_direction_3d(inside);
  // With 1 - q = 0.6875 the x component is a * (2 * sqrt(1 - q)), and z is 1 - 2q = 0.375.
  EXPECT_EQ(d[0], 0.5 * (2.0 * std::sqrt(0.6875)));
  EXPECT_EQ(d[2], 1.0 - 0.625);
}

TEST(RandomDirectionTest, RejectedPairsConsumeTwoOutputsEach) {
  // From state 1 the first two pairs fall outside the unit disc.
  SimulationRng xy_rng(1);
  const std::array<double, 2> xy = random_direction_2d(xy_rng);
  EXPECT_EQ(xy[0], 0x1.ee333c43ecd79p-1);
  EXPECT_EQ(xy[1], -0x1.0ba87d7ad2f44p-2);
  EXPECT_TRUE(xy_rng.state == advanced(1, 6).state);

  // Restarting from state 1 feeds the same three pairs to the 3D mapping, so it too must use six
  // outputs: two refused pairs and one accepted.
  SimulationRng heisenberg_rng(1);
  const std::array<double, 3> h = random_direction_3d(heisenberg_rng);
  EXPECT_EQ(h[0], -0x1.631b731b8b6abp-1);
  EXPECT_EQ(h[1], 0x1.79d8c0baf7d1ap-4);
  EXPECT_EQ(h[2], 0x1.6dcda9c46ada7p-1);
  EXPECT_TRUE(heisenberg_rng.state == advanced(1, 6).state);
}

}  // namespace
}  // namespace tolvex::lattice
