#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lattice/lattice_grid.hpp"
#include "lattice/spin_types.hpp"
#include "monte_carlo/observable_selection.hpp"
#include "monte_carlo/temperature_result.hpp"

namespace tolvex::monte_carlo {

// The running sums of one temperature. Spin-shaped sums use the spin type itself as the vector
// (one f64 for Ising, two for XY, three for Heisenberg). A sum that no switch asks for stays
// zero. In parallel tempering an accumulator may be exchanged whole between replicas; it stays
// the accumulator of its `temperature`.
template <lattice::Spin S>
struct StatsAccumulator {
  std::vector<S> group_sum;               // per group: sum of the group magnetisation vector
  std::vector<double> group_sum_sq;       // per group: sum of its squared length
  std::vector<double> group_abs_sum;      // per group: sum of its length
  std::vector<double> group_sizes;        // per group: its site count
  ObservableSelection selection;
  double sum_energy = 0.0;
  double sum_energy_sq = 0.0;
  S sum_magnetization = S::zero();
  double sum_magnetization_sq = 0.0;
  double sum_abs_magnetization = 0.0;
  std::uint64_t samples = 0;
  double num_spins = 0.0;                 // N, the lattice's site count
  double boltzmann_constant = 0.0;
  double temperature = 0.0;

  StatsAccumulator() = default;
  // All sums zero. `groups` is the configured group list (sublattice numbers per group); group
  // g's size is L_g*(num_sites/sublattices) with L_g the length of its list.
  StatsAccumulator(const ObservableSelection& selection,
                   std::span<const std::vector<std::uint64_t>> groups, std::uint64_t num_sites,
                   std::uint64_t sublattices, double boltzmann_constant, double temperature);
};

// Adds one sample of the lattice: the total energy when energy or heat_capacity is on, the
// magnetisation vector when one of the four magnetisation switches is on, the group vectors
// when a group switch is on and there are groups; the sample count always.
template <lattice::Spin S>
void record_sample(StatsAccumulator<S>& stats, const lattice::LatticeGrid<S>& grid);

// The per-site averages and fluctuations of the samples so far (NaN without samples); the
// accumulator is unchanged.
template <lattice::Spin S>
TemperatureResult finalize_temperature(const StatsAccumulator<S>& stats);

#define TOLVEX_DECLARE_STATS(S)                                                             \
  extern template struct StatsAccumulator<S>;                                               \
  extern template void record_sample<S>(StatsAccumulator<S>&, const lattice::LatticeGrid<S>&); \
  extern template TemperatureResult finalize_temperature<S>(const StatsAccumulator<S>&);
TOLVEX_FOR_EACH_SPIN(TOLVEX_DECLARE_STATS)
#undef TOLVEX_DECLARE_STATS

}  // namespace tolvex::monte_carlo
