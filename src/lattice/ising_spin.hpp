#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>

#include "support/expected.hpp"
#include "lattice/initial_state.hpp"
#include "lattice/simulation_rng.hpp"

namespace tolvex::lattice {

// An Ising spin: one f64 equal to +m or -m. It changes only by sign toggles, so |value| stays
// exactly m. It has no x or y direction and no Wolff axis.
struct IsingSpin {
  // The Wolff axis of an Ising spin: nothing.
  struct Axis {};

  double value = 0.0;

  friend bool operator==(const IsingSpin&, const IsingSpin&) = default;

  static Expected<void> check_initial_state(InitialState state) {
    if (state == InitialState::X || state == InitialState::Y)
      return unexpected(unsupported_initial_state("IsingSpin", state));
    return {};
  }

  // Random: one output, +m when it is below 2^63, else -m. Z: +m, no output.
  static Expected<IsingSpin> from_initial_state(InitialState state, double m, SimulationRng& rng) {
    if (state == InitialState::Random)
      return IsingSpin{rng.next_u64() < (std::uint64_t{1} << 63) ? m : -m};
    if (state == InitialState::Z) return IsingSpin{m};
    return unexpected(unsupported_initial_state("IsingSpin", state));
  }

  // -s; draws nothing.
  static IsingSpin propose(IsingSpin s, double /*m*/, SimulationRng& /*rng*/) { return {-s.value}; }
  static double dot(IsingSpin a, IsingSpin b) { return a.value * b.value; }
  static std::array<double, 3> to_vec3(IsingSpin s) { return {0.0, 0.0, s.value}; }
  static Axis wolff_axis(SimulationRng& /*rng*/) { return {}; }
  // Same sign bit and neither NaN, whatever the magnitudes.
  static bool is_wolff_candidate(IsingSpin a, IsingSpin b) {
    return std::signbit(a.value) == std::signbit(b.value) && !std::isnan(a.value) &&
           !std::isnan(b.value);
  }
  // (J*m_i)*m_j: the magnitudes, not the spin values.
  static double bond_weight(IsingSpin /*si*/, IsingSpin /*sj*/, double j, double mi, double mj,
                            Axis /*r*/) {
    return (j * mi) * mj;
  }
  static IsingSpin reflect(IsingSpin s, Axis /*r*/) { return {-s.value}; }

  static IsingSpin zero() { return {0.0}; }
  static IsingSpin add(IsingSpin a, IsingSpin b) { return {a.value + b.value}; }
  static IsingSpin divide(IsingSpin v, double n) { return {v.value / n}; }
  static IsingSpin spin_sum(std::span<const IsingSpin> spins) {
    IsingSpin sum = zero();
    for (const IsingSpin& s : spins) sum = add(sum, s);
    return sum;
  }
  static double norm_squared(IsingSpin v) { return v.value * v.value; }
  static double norm(IsingSpin v) { return std::fabs(v.value); }
};

}  // namespace tolvex::lattice
