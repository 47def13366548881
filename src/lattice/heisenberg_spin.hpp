#pragma once

#include <array>
#include <span>

#include "support/expected.hpp"
#include "lattice/initial_state.hpp"
#include "lattice/random_direction.hpp"
#include "lattice/simulation_rng.hpp"

namespace tolvex::lattice {

// A Heisenberg spin: a 3-vector of length m when created (a Wolff reflection keeps the length
// only up to rounding; spins are never renormalised). Its Wolff axis is a unit 3-vector of the
// same shape.
struct HeisenbergSpin {
  using Axis = HeisenbergSpin;

  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  friend bool operator==(const HeisenbergSpin&, const HeisenbergSpin&) = default;

  static Expected<void> check_initial_state(InitialState /*state*/) { return {}; }

  // Random: random_direction_3d scaled by m. X, Y, Z: m along that axis, no output.
  static Expected<HeisenbergSpin> from_initial_state(InitialState state, double m,
                                                     SimulationRng& rng) {
    switch (state) {
      case InitialState::Random: return propose(HeisenbergSpin{}, m, rng);
      case InitialState::X: return HeisenbergSpin{m, 0.0, 0.0};
      case InitialState::Y: return HeisenbergSpin{0.0, m, 0.0};
      case InitialState::Z: return HeisenbergSpin{0.0, 0.0, m};
    }
    return HeisenbergSpin{0.0, 0.0, m};
  }

  // A fresh random direction of length m, whatever s.
  static HeisenbergSpin propose(HeisenbergSpin /*s*/, double m, SimulationRng& rng) {
    const std::array<double, 3> d = random_direction_3d(rng);
    return {d[0] * m, d[1] * m, d[2] * m};
  }
  static double dot(HeisenbergSpin a, HeisenbergSpin b) {
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
  }
  static std::array<double, 3> to_vec3(HeisenbergSpin s) { return {s.x, s.y, s.z}; }
  static Axis wolff_axis(SimulationRng& rng) {
    const std::array<double, 3> d = random_direction_3d(rng);
    return {d[0], d[1], d[2]};
  }
  static bool is_wolff_candidate(HeisenbergSpin /*a*/, HeisenbergSpin /*b*/) { return true; }
  // (s_j.r)*((s_i.r)*J).
  static double bond_weight(HeisenbergSpin si, HeisenbergSpin sj, double j, double /*mi*/,
                            double /*mj*/, const Axis& r) {
    return dot(sj, r) * (dot(si, r) * j);
  }
  // s_k - (s.r)*(2*r_k).
  static HeisenbergSpin reflect(HeisenbergSpin s, const Axis& r) {
    const double p = dot(s, r);
    return {s.x - p * (2.0 * r.x), s.y - p * (2.0 * r.y), s.z - p * (2.0 * r.z)};
  }

  static HeisenbergSpin zero() { return {0.0, 0.0, 0.0}; }
  static HeisenbergSpin add(HeisenbergSpin a, HeisenbergSpin b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
  }
  static HeisenbergSpin divide(HeisenbergSpin v, double n) { return {v.x / n, v.y / n, v.z / n}; }
  static HeisenbergSpin spin_sum(std::span<const HeisenbergSpin> spins) {
    HeisenbergSpin sum = zero();
    for (const HeisenbergSpin& s : spins) sum = add(sum, s);
    return sum;
  }
  static double norm_squared(HeisenbergSpin v) { return dot(v, v); }
  static double norm(HeisenbergSpin v) { return std::sqrt(norm_squared(v)); }
};

}  // namespace tolvex::lattice
