#pragma once
// The energies restated plainly from their definitions, with no shortcut, as the reference the
// optimised calculators and kernels are compared with bit for bit: one exchange chain per
// energy through the sites' exchange_ptr lists, one bond at a time.

#include <array>
#include <cstddef>

#include "lattice/hamiltonian_terms.hpp"
#include "lattice/lattice_grid.hpp"

namespace tolvex::testing {

inline double plain_projection(const std::array<double, 3>& v, const std::array<double, 3>& e) {
  return (v[0] * e[0] + v[1] * e[1]) + v[2] * e[2];
}

// -0.0 - dot(s_j, s)*J - ... in bond order, through exchange_ptr.
template <class S>
double plain_exchange_sum(const S& s, const lattice::Site<S>& site) {
  double e = -0.0;
  for (std::size_t b = 0; b < site.exchange_ptr.size(); ++b)
    e = e - S::dot(*site.exchange_ptr[b].spin, s) * site.exchange_ptr[b].j;
  return e;
}

template <class S>
double plain_site_energy(const S& s, const lattice::Site<S>& site,
                         const lattice::HamiltonianTerms& terms) {
  double e = 0.0;
  if (terms.exchange && !site.exchange_ptr.empty()) e = plain_exchange_sum(s, site) + 0.0;
  if (terms.anisotropy) {
    const double d = plain_projection(S::to_vec3(s), site.anisotropy_axis);
    e = e - (site.anisotropy_strength * d) * d;
  }
  return e;
}

template <class S>
double plain_total_energy(const lattice::LatticeGrid<S>& grid) {
  double energy = -0.0;
  for (std::size_t i = 0; i < grid.spins.size(); ++i) {
    const lattice::Site<S>& site = grid.sites[i];
    double e = 0.0;
    if (grid.terms.exchange && !site.exchange_ptr.empty())
      e = (plain_exchange_sum(grid.spins[i], site) * 0.5) + 0.0;
    if (grid.terms.anisotropy) {
      const double d = plain_projection(S::to_vec3(grid.spins[i]), site.anisotropy_axis);
      e = e - (site.anisotropy_strength * d) * d;
    }
    energy = energy + e;
  }
  return energy;
}

}  // namespace tolvex::testing
