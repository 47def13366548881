#pragma once

#include <array>
#include <span>

#include "support/expected.hpp"
#include "lattice/initial_state.hpp"
#include "lattice/random_direction.hpp"
#include "lattice/simulation_rng.hpp"

namespace tolvex::lattice {

// An XY spin: a 2-vector of length m when created (a Wolff reflection keeps the length only up
// to rounding; spins are never renormalised). It has no z direction. Its Wolff axis is a unit
// 2-vector of the same shape.
struct XYSpin {
  using Axis = XYSpin;

  double x = 0.0;
  double y = 0.0;

  friend bool operator==(const XYSpin&, const XYSpin&) = default;

  static Expected<void> check_initial_state(InitialState state) {
    if (state == InitialState::Z) return unexpected(unsupported_initial_state("XYSpin", state));
    return {};
  }

  // Random: random_direction_2d scaled by m. X: (m, 0). Y: (0, m). Only Random draws.
  static Expected<XYSpin> from_initial_state(InitialState state, double m, SimulationRng& rng) {
    switch (state) {
      case InitialState::Random: return propose(XYSpin{}, m, rng);
      case InitialState::X: return XYSpin{m, 0.0};
      case InitialState::Y: return XYSpin{0.0, m};
      case InitialState::Z: break;
    }
    return unexpected(unsupported_initial_state("XYSpin", state));
  }

  // A fresh random direction of length m, whatever s.
  static XYSpin propose(XYSpin /*s*/, double m, SimulationRng& rng) {
    const std::array<double, 2> d = random_direction_2d(rng);
    return {d[0] * m, d[1] * m};
  }
  static double dot(XYSpin a, XYSpin b) { return a.x * b.x + a.y * b.y; }
  static std::array<double, 3> to_vec3(XYSpin s) { return {s.x, s.y, 0.0}; }
  static Axis wolff_axis(SimulationRng& rng) {
    const std::array<double, 2> d = random_direction_2d(rng);
    return {d[0], d[1]};
  }
  static bool is_wolff_candidate(XYSpin /*a*/, XYSpin /*b*/) { return true; }
  // (s_j.r)*((s_i.r)*J).
  static double bond_weight(XYSpin si, XYSpin sj, double j, double /*mi*/, double /*mj*/,
                            const Axis& r) {
    return dot(sj, r) * (dot(si, r) * j);
  }
  // s_k - (s.r)*(2*r_k).
  static XYSpin reflect(XYSpin s, const Axis& r) {
    const double p = dot(s, r);
    return {s.x - p * (2.0 * r.x), s.y - p * (2.0 * r.y)};
  }

  static XYSpin zero() { return {0.0, 0.0}; }
  static XYSpin add(XYSpin a, XYSpin b) { return {a.x + b.x, a.y + b.y}; }
  static XYSpin divide(XYSpin v, double n) { return {v.x / n, v.y / n}; }
  static XYSpin spin_sum(std::span<const XYSpin> spins) {
    XYSpin sum = zero();
    for (const XYSpin& s : spins) sum = add(sum, s);
    return sum;
  }
  static double norm_squared(XYSpin v) { return dot(v, v); }
  static double norm(XYSpin v) { return std::sqrt(norm_squared(v)); }
};

}  // namespace tolvex::lattice
