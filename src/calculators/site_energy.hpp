#pragma once

#include <array>

#include "lattice/hamiltonian_terms.hpp"
#include "lattice/site.hpp"
#include "lattice/spin.hpp"

namespace tolvex::calculators {

// d = to_vec3(s).e, summed as (x*e.x + y*e.y) + z*e.z.
template <lattice::Spin S>
inline double anisotropy_projection(const S& s, const std::array<double, 3>& e) {
  const std::array<double, 3> v = S::to_vec3(s);
  return (v[0] * e[0] + v[1] * e[1]) + v[2] * e[2];
}

// The exchange sum of a site with a non-empty bond list: -0.0 - dot(s_j, s)*J_j - ..., in bond
// order, with the neighbours' current values.
template <lattice::Spin S>
inline double exchange_sum(const S& s, const lattice::Site<S>& site) {
  double e = -0.0;
  for (const lattice::ExchangeRef<S>& bond : site.exchange_ptr) e = e - S::dot(*bond.spin, s) * bond.j;
  return e;
}

// The energy of the value `s` placed at `site`, with its neighbours as they are now (`s` need
// not be the stored spin; a site that is its own neighbour sees its stored value):
// exchange -J*dot(s_j, s) per bond, then anisotropy -(K*d)*d, each only when its switch is on.
template <lattice::Spin S>
inline double site_energy(const S& s, const lattice::Site<S>& site,
                          const lattice::HamiltonianTerms& terms) {
  double e = 0.0;
  if (terms.exchange && !site.exchange_ptr.empty()) e = exchange_sum(s, site) + 0.0;
  if (terms.anisotropy) {
    const double d = anisotropy_projection(s, site.anisotropy_axis);
    e = e - (site.anisotropy_strength * d) * d;
  }
  return e;
}

}  // namespace tolvex::calculators
