// Expected floating-point values were computed independently in Python with the groupings the
// spin operations fix.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "lattice/spin_types.hpp"

namespace tolvex::lattice {
namespace {

// Gives the state expected after a known number of raw outputs, against which the tests measure
// what a spin operation consumed.
SimulationRng advanced(uint128 state, int outputs) {
  SimulationRng rng(state);
  for (int i = 0; i < outputs; ++i) rng.next_u64();
  return rng;
}

// Creation from every initial state: the value (or the refusal) and the outputs consumed.
template <class S>
struct CreationCase {
  InitialState state;
  uint128 seed;
  // An empty value means that creation must be refused, and error then holds the exact message.
  // For a supported state error stays unused.
  std::optional<S> value;
  std::string error;
  // Zero for fixed directions and for refusals, which must leave the generator where it was.
  int outputs;
};

// Runs each case through both from_initial_state and check_initial_state, which must agree on
// whether the state is supported and on the message. A failed ASSERT leaves only this helper, so
// later cases of the same call are skipped. Each case starts a new generator from its seed, so
// cases don't depend on their order.
template <class S>
void check_creation(const std::vector<CreationCase<S>>& cases, double m) {
  for (const CreationCase<S>& c : cases) {
    SimulationRng rng(c.seed);
    const Expected<S> made = S::from_initial_state(c.state, m, rng);
    const Expected<void> supported = S::check_initial_state(c.state);
    if (c.value) {
      ASSERT_TRUE(made.has_value()) << static_cast<int>(c.state);
      // Exact equality is intended: a scaling or grouping that differs in the last bit must fail.
      EXPECT_TRUE(*made == *c.value) << static_cast<int>(c.state);
      EXPECT_TRUE(supported.has_value());
    } else {
      ASSERT_FALSE(made.has_value());
      EXPECT_EQ(made.error().message(), c.error);
      ASSERT_FALSE(supported.has_value());
      EXPECT_EQ(supported.error().message(), c.error);
    }
    EXPECT_TRUE(rng.state == advanced(c.seed, c.outputs).state) << static_cast<int>(c.state);
  }
}

TEST(SpinCreationTest, IsingSpin) {
  const uint128 second = advanced(1, 1).state;  // next output 0x2a29... < 2^63
  // Random uses one output and only its upper or lower half-range: 2^63 and above gives -m, below
  // gives +m. The x and y states are refused because an Ising spin has only a z component.
  check_creation<IsingSpin>(
      {
          {InitialState::Random, 1, IsingSpin{-1.5}, "", 1},  // output 0xe160... >= 2^63
          {InitialState::Random, second, IsingSpin{1.5}, "", 1},
          {InitialState::Z, 1, IsingSpin{1.5}, "", 0},
          {InitialState::X, 1, std::nullopt,
           "IsingSpin does not support creating spins along the x-axis", 0},
          {InitialState::Y, 1, std::nullopt,
           "IsingSpin does not support creating spins along the y-axis", 0},
      },
      1.5);
}

TEST(SpinCreationTest, XYSpin) {
  // Random scales a unit direction by the magnitude. Seed 1 loses two pairs to the disc rejection
  // and so uses six outputs; seed 7 has its first pair accepted and uses two.
  check_creation<XYSpin>(
      {
          {InitialState::Random, 1, XYSpin{0x1.72a66d32f1a1bp+0, -0x1.917cbc383c6e6p-2}, "", 6},
          // Here (a*a - b*b)/q and a*a/q - b*b/q differ in the last bit.
          {InitialState::Random, 7, XYSpin{-0x1.7839ff69e831ap-3, 0x1.7d1bfe6860057p+0}, "", 2},
          {InitialState::X, 1, XYSpin{1.5, 0.0}, "", 0},
          {InitialState::Y, 1, XYSpin{0.0, 1.5}, "", 0},
          {InitialState::Z, 1, std::nullopt,
           "XYSpin does not support creating spins along the z-axis", 0},
      },
      1.5);
}

TEST(SpinCreationTest, HeisenbergSpin) {
  // A Heisenberg spin can point along any axis, so no state is refused here.
  check_creation<HeisenbergSpin>(
      {
          {InitialState::Random, 1,
           HeisenbergSpin{-0x1.0a549654a8900p+0, 0x1.1b62908c39dd4p-3, 0x1.125a3f535023dp+0}, "",
           6},
          {InitialState::X, 1, HeisenbergSpin{1.5, 0.0, 0.0}, "", 0},
          {InitialState::Y, 1, HeisenbergSpin{0.0, 1.5, 0.0}, "", 0},
          {InitialState::Z, 1, HeisenbergSpin{0.0, 0.0, 1.5}, "", 0},
      },
      1.5);
}

TEST(SpinProposalTest, IsingNegatesWithoutDrawingVectorsDrawAFreshDirection) {
  SimulationRng rng(1);
  // The Ising proposal is the negated current spin, and the generator must still be at state 1
  // afterwards. The XY proposal below therefore starts from the very first output.
  EXPECT_EQ(IsingSpin::propose(IsingSpin{-2.0}, 2.0, rng).value, 2.0);
  EXPECT_TRUE(rng.state == 1);
  const XYSpin xy = XYSpin::propose(XYSpin{1.0, 0.0}, 1.5, rng);
  EXPECT_TRUE(xy == (XYSpin{0x1.72a66d32f1a1bp+0, -0x1.917cbc383c6e6p-2}));
  // A second generator at state 1 repeats the draws of the proposal above. The axis has unit
  // length, and multiplying it by 1.5 gives the proposed spin, for example 0.965 * 1.5 = 1.448 in
  // x.
  SimulationRng wolff(1);
  const XYSpin::Axis axis = XYSpin::wolff_axis(wolff);  // unscaled
  EXPECT_TRUE(axis == (XYSpin{0x1.ee333c43ecd79p-1, -0x1.0ba87d7ad2f44p-2}));
  SimulationRng ising(1);
  // Ising clusters need no random axis, so asking for one must not advance the generator;
  // otherwise the draw order of a whole run would shift.
  IsingSpin::wolff_axis(ising);
  EXPECT_TRUE(ising.state == 1);
}

TEST(SpinOperationTest, GroupingsOfThreeTermSumsAndProducts) {
  // The inputs have full-length mantissas, so a changed grouping of the sums and products can show
  // up in the last bit, which EXPECT_EQ compares.
  const HeisenbergSpin si{-0x1.a4b929410aaa6p-1, -0x1.d24f107c1d3d0p-2, 0x1.20c994c628286p-1};
  const HeisenbergSpin sj{0x1.78343f405c8d8p-1, -0x1.1c00fdefd81a4p-2, 0x1.24e31a65c7888p-1};
  const HeisenbergSpin r{0x1.197ee2ad8789cp-1, 0x1.8e88bd96655f0p-2, 0x1.4fe8e708c9194p-2};
  const double j = 0x1.09debca72125cp+0;
  EXPECT_EQ(HeisenbergSpin::dot(si, sj), -0x1.3d16a572afc6cp-3);
  // The magnitudes 7.0 and 9.0 are decoys: the vector types take the weight from the spin
  // components, which already carry their length. Here s_i.r is about -0.444, s_j.r about 0.484
  // and J about 1.039, which gives -0.223.
  EXPECT_EQ(HeisenbergSpin::bond_weight(si, sj, j, 7.0, 9.0, r), -0x1.c8c3e041bc302p-3);
  // r isn't a unit vector here, and s - 2(s.r)r is applied without normalising it. In x this is
  // about -0.822 + 2 * 0.444 * 0.550 = -0.333.
  EXPECT_TRUE(HeisenbergSpin::reflect(si, r) ==
              (HeisenbergSpin{-0x1.558666f5ca01cp-2, -0x1.c1af09cf4897cp-4, 0x1.b5ed4e8b20ac4p-1}));
  const XYSpin xi{si.x, si.y}, xj{sj.x, sj.y}, xr{r.x, r.y};
  EXPECT_EQ(XYSpin::bond_weight(xi, xj, j, 7.0, 9.0, xr), -0x1.8c0f1b6930ecep-3);
  EXPECT_TRUE(XYSpin::reflect(xi, xr) == (XYSpin{-0x1.0a612d03f4ca8p-3, 0x1.18746095c0820p-5}));
  // (s_j.r)*((s_i.r)*J); ((s_j.r)*(s_i.r))*J would end in ...7f0.
  EXPECT_EQ(XYSpin::bond_weight(XYSpin{0x1.24aaadb58b6e0p-5, 0x1.8effed6bc29b8p-2},
                                XYSpin{0x1.c20331a3becf0p-1, -0x1.37b693552086ep+0},
                                0x1.3d1374f1f7fcep+0, 1.0, 1.0,
                                XYSpin{-0x1.512c12ba4fd92p-2, 0x1.e372e3f73ca8bp-1}),
            -0x1.4509fe6b4a7efp-1);
  // Ising: (J*m_i)*m_j from the magnitudes, whatever the spin values.
  EXPECT_EQ(IsingSpin::bond_weight(IsingSpin{-5.0}, IsingSpin{3.0}, -0x1.17b11670d0c6cp-1,
                                   0x1.124c9233cf397p+1, 0x1.d43589b49e808p-1, {}),
            -0x1.120d7a3caf24fp+0);
}

TEST(SpinOperationTest, IsingWolffCandidatesShareTheSignBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double a, b;
    bool candidate;
  };
  // Matching signs alone aren't enough: a NaN on either side must give false, -nan beside -1.0
  // included. Zeros of opposite sign are refused as well.
  const Case cases[] = {{1.0, 2.5, true},  {-0.5, -3.0, true}, {1.0, -1.0, false},
                        {-2.0, 2.0, false}, {0.0, -0.0, false}, {nan, 1.0, false},
                        {1.0, nan, false},  {-nan, -1.0, false}};
  for (const Case& c : cases)
    EXPECT_EQ(IsingSpin::is_wolff_candidate(IsingSpin{c.a}, IsingSpin{c.b}), c.candidate)
        << c.a << " " << c.b;
}

TEST(SpinOperationTest, EmbeddingAndSums) {
  // Ising spins are embedded along z and XY spins in the xy plane, with the missing components set
  // to zero.
  EXPECT_EQ(IsingSpin::to_vec3(IsingSpin{-2.0}), (std::array<double, 3>{0.0, 0.0, -2.0}));
  EXPECT_EQ(XYSpin::to_vec3(XYSpin{1.0, 2.0}), (std::array<double, 3>{1.0, 2.0, 0.0}));
  const IsingSpin ising[] = {IsingSpin{-1.0}, IsingSpin{-1.0}, IsingSpin{-1.0}};
  // The sum has the spin's own type but not its fixed length: three spins of -1 give -3. The Ising
  // norm is then the absolute value, 3, and its square is 9.
  const IsingSpin sum = IsingSpin::spin_sum(ising);
  EXPECT_EQ(sum.value, -3.0);
  EXPECT_EQ(IsingSpin::norm(sum), 3.0);
  EXPECT_EQ(IsingSpin::norm_squared(sum), 9.0);
  const XYSpin xy[] = {XYSpin{3.0, 0.0}, XYSpin{0.0, 4.0}};
  EXPECT_EQ(XYSpin::norm(XYSpin::spin_sum(xy)), 5.0);
}

// An empty fixture that lets each typed test below run once per spin type, so the shared rules are
// checked without copying the test.
template <class S>
class SpinTypedTest : public ::testing::Test {};
using SpinTypes = ::testing::Types<IsingSpin, XYSpin, HeisenbergSpin>;
TYPED_TEST_SUITE(SpinTypedTest, SpinTypes);

TYPED_TEST(SpinTypedTest, SumOfNoSpinsIsPositiveZero) {
  using S = TypeParam;
  const S sum = S::spin_sum({});
  for (const double c : S::to_vec3(sum)) {
    EXPECT_EQ(c, 0.0);
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit needs its own check.
    EXPECT_FALSE(std::signbit(c));
  }
}

// A spin of the type with every component equal to v.
template <class S>
S uniform_spin(double v) {
  // if constexpr drops the branches that don't match S. With a plain if, each branch would have to
  // compile for every S, and returning an XYSpin as an IsingSpin would not.
  if constexpr (std::is_same_v<S, IsingSpin>) {
    return IsingSpin{v};
  } else if constexpr (std::is_same_v<S, XYSpin>) {
    return XYSpin{v, v};
  } else {
    return HeisenbergSpin{v, v, v};
  }
}

TYPED_TEST(SpinTypedTest, SumsRunInListOrder) {
  // (1 + 1e16) - 1e16 is 0, while the reverse order would give 1.
  using S = TypeParam;
  // 1e16 lies above 2^53, where neighbouring doubles are 2 apart, so adding it to 1 loses the 1.
  // Reordered or compensated summation would keep it and fail.
  const S spins[] = {uniform_spin<S>(1.0), uniform_spin<S>(1e16), uniform_spin<S>(-1e16)};
  for (const double c : S::to_vec3(S::spin_sum(spins))) EXPECT_EQ(c, 0.0);
}

TYPED_TEST(SpinTypedTest, ReflectingTwiceRestoresTheSpin) {
  using S = TypeParam;
  SimulationRng rng(12345);
  for (int i = 0; i < 100; ++i) {
    // Dereferencing without a check relies on Random being supported by all three types, as the
    // creation tests show.
    const S s = *S::from_initial_state(InitialState::Random, 1.25, rng);
    const typename S::Axis r = S::wolff_axis(rng);
    const S back = S::reflect(S::reflect(s, r), r);
    const auto a = S::to_vec3(s), b = S::to_vec3(back);
    // Reflecting twice about a unit axis is the identity only in exact arithmetic, so the vector
    // types get a small tolerance. Ising spins are only negated, hence the exact check below.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-14);
    if constexpr (std::is_same_v<S, IsingSpin>) {
      EXPECT_TRUE(back == s);
    }
  }
}

TEST(SpinOperationTest, ReflectionLeavesAPerpendicularSpinUnchanged) {
  // With s.r = 0 the subtracted term vanishes, so the result must be exactly the input.
  EXPECT_TRUE(HeisenbergSpin::reflect(HeisenbergSpin{0.0, 1.0, 2.0}, HeisenbergSpin{1.0, 0.0, 0.0}) ==
              (HeisenbergSpin{0.0, 1.0, 2.0}));
  EXPECT_TRUE(XYSpin::reflect(XYSpin{0.0, 3.0}, XYSpin{1.0, 0.0}) == (XYSpin{0.0, 3.0}));
  // A spin along the axis is the opposite extreme: 2 - 2 * 2 * 1 = -2, a full flip.
  EXPECT_TRUE(HeisenbergSpin::reflect(HeisenbergSpin{0.0, 0.0, 2.0}, HeisenbergSpin{0.0, 0.0, 1.0}) ==
              (HeisenbergSpin{0.0, 0.0, -2.0}));
}

}  // namespace
}  // namespace tolvex::lattice
