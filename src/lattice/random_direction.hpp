#pragma once
// Uniform random directions on the circle and on the sphere, drawn by rejection from the
// square [-1, 1)^2. On average a direction costs 4/pi pairs of outputs.

#include <array>
#include <cmath>

#include "lattice/simulation_rng.hpp"

namespace tolvex::lattice {

// A point (a, b) of the open unit disc and q = a*a + b*b: a takes the first output of a pair,
// b the second; a pair with q >= 1 (q == 1 included) is redrawn, q == 0 is accepted.
struct DiscPoint {
  double a;
  double b;
  double q;
};

// `G` is SimulationRng in the simulation; any source of uniform_symmetric() values serves.
template <class G>
inline DiscPoint draw_disc_point(G& rng) {
  for (;;) {
    const double a = rng.uniform_symmetric();
    const double b = rng.uniform_symmetric();
    const double q = a * a + b * b;
    if (q < 1.0) return {a, b, q};
  }
}

// ((a*a - b*b)/q, (2a*b)/q): a unit 2-vector.
template <class G>
inline std::array<double, 2> random_direction_2d(G& rng) {
  const DiscPoint p = draw_disc_point(rng);
  return {(p.a * p.a - p.b * p.b) / p.q, (2.0 * p.a * p.b) / p.q};
}

// (a*(2*sqrt(1-q)), b*(2*sqrt(1-q)), 1 - 2q): a unit 3-vector.
template <class G>
inline std::array<double, 3> random_direction_3d(G& rng) {
  const DiscPoint p = draw_disc_point(rng);
  const double t = 2.0 * std::sqrt(1.0 - p.q);
  return {p.a * t, p.b * t, 1.0 - 2.0 * p.q};
}

}  // namespace tolvex::lattice
