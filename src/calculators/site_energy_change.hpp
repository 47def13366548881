#pragma once

#include <array>
#include <type_traits>

#include "calculators/site_energy.hpp"
#include "lattice/hamiltonian_terms.hpp"
#include "lattice/spin_types.hpp"
#include "lattice/site.hpp"
#include "lattice/spin.hpp"

namespace tolvex::calculators {

// site_energy(trial) - site_energy(s) at one site, with the same bits as the two calls (a NaN
// result stays NaN; its payload is not fixed, as for any NaN), in one pass over the site's
// bonds [bonds, bonds_end) (its exchange_ptr list). `site` is read only for the anisotropy.
//
// XY and Heisenberg: both exchange chains run in one pass, as the two lanes of one vector: lane
// 0 the trial value, lane 1 the current one. Each lane does exactly the scalar operations of
// its chain in their order and grouping ((x + y) + z, then *J, then subtracted from the running
// sum), and a vector operation rounds each lane as the scalar operation would.
//
// Ising: `trial` must be -s, the only Ising proposal; one chain gives both energies. Claim: with the chain
// c_0 = -0.0, c_k = c_{k-1} - (s_k*v)*J_k for a value v, the chain of -v is, step by step,
// the negation of the chain of v as a number, and bit for bit whenever it is not zero:
//   - (s_k*(-v))*J_k is -((s_k*v)*J_k) bit for bit, signed zeros and infinities included:
//     round-to-nearest is symmetric, and the sign of a product is the XOR of the signs.
//   - step 1: -0.0 - (-q) is q and -0.0 - q is -q, also for q = +0 or -0 (-0 - +0 = -0,
//     -0 - -0 = +0), so the claim holds bit for bit.
//   - step k: a - b that is not zero depends only on the values of a and b and is negated
//     exactly with both; an exact zero may come out +0 from both chains (x - x = +0 for either
//     sign of x), so zeros may carry equal signs instead of opposite ones.
//   - infinities are negated with the values, and inf - inf (NaN) happens in both chains at
//     the same step; a NaN operand makes both chains NaN from that step on.
// So c(-v) and -c(v) are equal numbers (or both NaN), and the exchange energy c + 0.0 of each
// value can be taken from the other's chain: +0.0 turns a zero of either sign into +0, and any
// other value is the same bits. The anisotropy term is the same for s and -s: d(-s) is -d(s)
// (or a zero of either sign when e.z*s is zero), and (K*d)*d does not depend on the sign of d.
// Every IEEE operation gives the same result for operands that are equal (or NaN where the
// other is NaN), so the energy change is the same bits as the difference of the two calls.
template <lattice::Spin S>
inline double site_energy_change(const S& trial, const S& s,
                                 const lattice::ExchangeRef<S>* bonds,
                                 const lattice::ExchangeRef<S>* bonds_end,
                                 const lattice::Site<S>& site,
                                 const lattice::HamiltonianTerms& terms) {
  double e_trial = 0.0;
  double e_current = 0.0;
  if (terms.exchange && bonds != bonds_end) {
    if constexpr (std::is_same_v<S, lattice::IsingSpin>) {
      // The chain of the trial value -s; the current value's exchange energy is its negation.
      double c = -0.0;
      for (const lattice::ExchangeRef<S>* b = bonds; b != bonds_end; ++b)
        c = c - (b->spin->value * trial.value) * b->j;
      e_trial = c + 0.0;
      e_current = -c + 0.0;
    } else {
      using Lanes = double __attribute__((vector_size(16)));
      const std::array<double, 3> t3 = S::to_vec3(trial);
      const std::array<double, 3> s3 = S::to_vec3(s);
      const Lanes x{t3[0], s3[0]};
      const Lanes y{t3[1], s3[1]};
      [[maybe_unused]] const Lanes z{t3[2], s3[2]};
      Lanes c{-0.0, -0.0};
      for (const lattice::ExchangeRef<S>* b = bonds; b != bonds_end; ++b) {
        const std::array<double, 3> n = S::to_vec3(*b->spin);
        Lanes dot = n[0] * x + n[1] * y;
        if constexpr (std::is_same_v<S, lattice::HeisenbergSpin>) dot = dot + n[2] * z;
        c = c - dot * b->j;
      }
      e_trial = c[0] + 0.0;
      e_current = c[1] + 0.0;
    }
  }
  if (terms.anisotropy) {
    const double k = site.anisotropy_strength;
    if constexpr (std::is_same_v<S, lattice::IsingSpin>) {
      const double d = anisotropy_projection(s, site.anisotropy_axis);
      const double a = (k * d) * d;
      e_trial = e_trial - a;
      e_current = e_current - a;
    } else {
      const double dt = anisotropy_projection(trial, site.anisotropy_axis);
      const double d = anisotropy_projection(s, site.anisotropy_axis);
      e_trial = e_trial - (k * dt) * dt;
      e_current = e_current - (k * d) * d;
    }
  }
  return e_trial - e_current;
}

}  // namespace tolvex::calculators
