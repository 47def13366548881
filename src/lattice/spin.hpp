#pragma once
// The operations every spin type offers. Lattice building, both update algorithms, the energy
// calculators, the statistics and the snapshot copy are written once over `Spin` and
// instantiated for IsingSpin, XYSpin and HeisenbergSpin.

#include <array>
#include <concepts>
#include <span>

#include "support/expected.hpp"
#include "lattice/initial_state.hpp"
#include "lattice/simulation_rng.hpp"

namespace tolvex::lattice {

// Every operation is a static member computing a value; nothing is modified in place.
// A spin value doubles as the spin-shaped vector of sums (magnetisation vectors): one f64 for
// Ising, two for XY, three for Heisenberg. `S::Axis` is the Wolff reflection axis (empty for
// Ising). Where a product or sum of three terms appears, the grouping is fixed: three-component
// dot products are (x + y) + z.
template <class S>
concept Spin = std::copyable<S> && std::default_initializable<S> &&
    requires(const S s, const S t, double m, double j, SimulationRng& rng, InitialState state,
             const typename S::Axis& r, std::span<const S> list) {
      // Creation: Ok when the type has the direction `state`, else its refusal.
      { S::check_initial_state(state) } -> std::same_as<Expected<void>>;
      // Along an axis with magnitude m, or at random from `rng`; fails like check_initial_state.
      { S::from_initial_state(state, m, rng) } -> std::same_as<Expected<S>>;
      // The Metropolis trial value for a site of magnitude m.
      { S::propose(s, m, rng) } -> std::same_as<S>;
      { S::dot(s, t) } -> std::same_as<double>;
      { S::to_vec3(s) } -> std::same_as<std::array<double, 3>>;
      { S::wolff_axis(rng) } -> std::same_as<typename S::Axis>;
      { S::is_wolff_candidate(s, t) } -> std::same_as<bool>;
      // bond_weight(s_i, s_j, J, m_i, m_j, r): the X of the Wolff bond probability 1 - exp(-2 beta X).
      { S::bond_weight(s, t, j, m, m, r) } -> std::same_as<double>;
      { S::reflect(s, r) } -> std::same_as<S>;
      // Spin-shaped vector arithmetic: +0.0 in every component, component-wise sum and quotient.
      { S::zero() } -> std::same_as<S>;
      { S::add(s, t) } -> std::same_as<S>;
      { S::divide(s, m) } -> std::same_as<S>;
      // Component-wise sum from zero() in list order.
      { S::spin_sum(list) } -> std::same_as<S>;
      { S::norm_squared(s) } -> std::same_as<double>;
      { S::norm(s) } -> std::same_as<double>;
    };

}  // namespace tolvex::lattice
