/*
 * Swaps temperatures between neighbouring positions of the temperature list. A step draws one
 * number per pair, swap_accepted tests it, and on acceptance exchange_pair relabels the two
 * members instead of moving their spins. The link between the two orders is
 * replica_of_temperature, which turns a temperature position into a member index; members and
 * energies are indexed by member, not by position. The overload without energies fills them first,
 * then hands over to the one that draws and swaps.
 */
#include "monte_carlo/replica_exchange.hpp"

#include <cmath>
#include <utility>

#include "calculators/total_energy.hpp"

namespace tolvex::monte_carlo {

bool swap_accepted(double energy_a, double energy_b, double beta_a, double beta_b, double u) {
  const double d = energy_a - energy_b;
  // Infinite betas are settled before the product below, where inf - inf or 0 * inf would give
  // NaN. With an infinite beta on either side, equal energies do not swap.
  if (std::isinf(beta_a)) return d > 0.0 && std::isfinite(beta_b);
  if (std::isinf(beta_b)) return d < 0.0;
  // With betas 1.0 and 0.5, d = 2 gives 1, above every ln(u), so the swap is certain; d = -2 gives
  // -1, so it needs u <= exp(-1), about 0.37.
  return d * (beta_a - beta_b) >= std::log(u);
}

template <lattice::Spin S>
double swap_energy(const lattice::LatticeGrid<S>& lattice) {
  return calculators::total_energy(lattice);
}

template <lattice::Spin S>
void exchange_pair(std::size_t k, double u, std::span<const double> energies,
                   std::span<EnsembleMember<S>> members,
                   std::span<std::uint64_t> replica_of_temperature) {
  const std::uint64_t a = replica_of_temperature[k];
  const std::uint64_t b = replica_of_temperature[k + 1];
  EnsembleMember<S>& member_a = members[a];
  EnsembleMember<S>& member_b = members[b];
  if (!swap_accepted(energies[a], energies[b], member_a.replica.beta, member_b.replica.beta, u)) {
    return;
  }
  // These three swaps belong together: afterwards position k still leads to the member that holds
  // its beta and its running sums.
  std::swap(member_a.replica.beta, member_b.replica.beta);
  std::swap(member_a.accumulator, member_b.accumulator);
  std::swap(replica_of_temperature[k], replica_of_temperature[k + 1]);
}

template <lattice::Spin S>
void replica_exchange_step(std::uint64_t step, std::span<const double> energies,
                           std::span<EnsembleMember<S>> members,
                           std::span<std::uint64_t> replica_of_temperature,
                           lattice::SimulationRng& rng) {
  const std::size_t count = replica_of_temperature.size();
  // Testing k + 1 < count also covers an empty list, where an unsigned count - 1 would wrap
  // around.
  for (std::size_t k = static_cast<std::size_t>(step % 2); k + 1 < count; k += 2) {
    exchange_pair<S>(k, rng.uniform01(), energies, members, replica_of_temperature);
  }
}

template <lattice::Spin S>
void replica_exchange_step(std::uint64_t step, std::span<EnsembleMember<S>> members,
                           std::span<std::uint64_t> replica_of_temperature,
                           lattice::SimulationRng& rng) {
  // Members outside a pair keep 0.0, which is not read, because this loop visits the same pairs as
  // the step it calls.
  std::vector<double> energies(members.size());
  const std::size_t count = replica_of_temperature.size();
  for (std::size_t k = static_cast<std::size_t>(step % 2); k + 1 < count; k += 2) {
    for (const std::uint64_t i : {replica_of_temperature[k], replica_of_temperature[k + 1]}) {
      energies[i] = swap_energy(members[i].lattice);
    }
  }
  replica_exchange_step<S>(step, energies, members, replica_of_temperature, rng);
}

#define TOLVEX_INSTANTIATE_REPLICA_EXCHANGE(S)                                               \
  template void exchange_pair<S>(std::size_t, double, std::span<const double>,               \
                                 std::span<EnsembleMember<S>>, std::span<std::uint64_t>);    \
  template double swap_energy<S>(const lattice::LatticeGrid<S>&);                            \
  template void replica_exchange_step<S>(std::uint64_t, std::span<const double>,             \
                                         std::span<EnsembleMember<S>>,                       \
                                         std::span<std::uint64_t>, lattice::SimulationRng&); \
  template void replica_exchange_step<S>(std::uint64_t, std::span<EnsembleMember<S>>,        \
                                         std::span<std::uint64_t>, lattice::SimulationRng&);
TOLVEX_FOR_EACH_SPIN(TOLVEX_INSTANTIATE_REPLICA_EXCHANGE)

}  // namespace tolvex::monte_carlo
