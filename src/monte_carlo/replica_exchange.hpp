#pragma once
// Replica exchange, the update rule of parallel tempering between sweeps: replicas at
// neighbouring positions of the temperature list swap their temperatures (their betas, and
// the accumulators of those temperatures with them) by a Metropolis test on their total
// energies. Lattices, generators and algorithms stay with their members.

#include <cstddef>
#include <cstdint>
#include <span>

#include "lattice/lattice_grid.hpp"
#include "lattice/simulation_rng.hpp"
#include "lattice/spin_types.hpp"
#include "monte_carlo/ensemble.hpp"

namespace tolvex::monte_carlo {

// Whether a swap between the replicas a (at temperature position k) and b (at k+1) is
// accepted, d = energy_a - energy_b, u in [0, 1); an infinite beta is one of infinite
// magnitude:
// - beta_a infinite: exactly when d > 0 and beta_b is finite;
// - else beta_b infinite: exactly when d < 0;
// - else exactly when d*(beta_a - beta_b) >= ln(u); u = 0 accepts any product but NaN, and a
//   NaN product is never accepted.
bool swap_accepted(double energy_a, double energy_b, double beta_a, double beta_b, double u);

// Whether temperature position `position` (of `count`) belongs to a pair of swap step `step`:
// the pairs are (k, k+1) for k = step mod 2, k + 2, ... while k + 1 < count. With 4 positions,
// step 1 pairs (1, 2) alone, step 2 pairs (0, 1) and (2, 3).
constexpr bool in_swap_pair(std::uint64_t step, std::size_t position, std::size_t count) {
  const std::size_t first = static_cast<std::size_t>(step % 2);
  if (position < first) return false;
  const std::size_t pair_start = position - ((position - first) % 2);
  return pair_start + 1 < count;
}

// The energy a swap step weighs for a member: the total energy of its lattice.
template <lattice::Spin S>
double swap_energy(const lattice::LatticeGrid<S>& lattice);

// The pair of one swap step starting at temperature position k: a = replica_of_temperature[k]
// and b = replica_of_temperature[k+1], with `u` the pair's uniform draw. When swap_accepted on
// energies[a], energies[b] and the current betas, swaps the betas of members a and b, their
// accumulators whole, and entries k and k+1 of replica_of_temperature.
template <lattice::Spin S>
void exchange_pair(std::size_t k, double u, std::span<const double> energies,
                   std::span<EnsembleMember<S>> members,
                   std::span<std::uint64_t> replica_of_temperature);

// Swap step `step` on the members, `energies[i]` being swap_energy of member i (read only for
// the members of a pair): per pair (k, k+1) in order, a = replica_of_temperature[k] and
// b = replica_of_temperature[k+1], one uniform draw of `rng` whatever the outcome; an accepted
// pair (swap_accepted on E_a, E_b and the current betas) swaps the betas of members a and b,
// their accumulators whole, and entries k and k+1 of replica_of_temperature. Since the pairs
// are disjoint and no lattice changes, the energies are those before the step.
template <lattice::Spin S>
void replica_exchange_step(std::uint64_t step, std::span<const double> energies,
                           std::span<EnsembleMember<S>> members,
                           std::span<std::uint64_t> replica_of_temperature,
                           lattice::SimulationRng& rng);

// The same step with the energies computed here, pair by pair: E_a, then E_b, then the draw.
template <lattice::Spin S>
void replica_exchange_step(std::uint64_t step, std::span<EnsembleMember<S>> members,
                           std::span<std::uint64_t> replica_of_temperature,
                           lattice::SimulationRng& rng);

#define TOLVEX_DECLARE_REPLICA_EXCHANGE(S)                                                   \
  extern template void exchange_pair<S>(std::size_t, double, std::span<const double>,        \
                                        std::span<EnsembleMember<S>>,                        \
                                        std::span<std::uint64_t>);                           \
  extern template double swap_energy<S>(const lattice::LatticeGrid<S>&);                     \
  extern template void replica_exchange_step<S>(std::uint64_t, std::span<const double>,      \
                                                std::span<EnsembleMember<S>>,                \
                                                std::span<std::uint64_t>,                    \
                                                lattice::SimulationRng&);                    \
  extern template void replica_exchange_step<S>(std::uint64_t, std::span<EnsembleMember<S>>, \
                                                std::span<std::uint64_t>,                    \
                                                lattice::SimulationRng&);
TOLVEX_FOR_EACH_SPIN(TOLVEX_DECLARE_REPLICA_EXCHANGE)
#undef TOLVEX_DECLARE_REPLICA_EXCHANGE

}  // namespace tolvex::monte_carlo
