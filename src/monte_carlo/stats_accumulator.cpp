/*
 * Gathers running sums of energy and magnetisation at one temperature and turns them into averages
 * and fluctuations. The constructor fixes the selection, the group sizes and the temperature;
 * record_sample then adds one lattice state per call, and finalize_temperature divides the sums by
 * the sample count. Both functions read the same stored selection, so a sum skipped while
 * recording belongs to a result that is left absent. Finalizing only reads, so recording may
 * continue afterwards.
 */
#include "monte_carlo/stats_accumulator.hpp"

#include <algorithm>
#include <cstdint>

#include "calculators/total_energy.hpp"

namespace tolvex::monte_carlo {

template <lattice::Spin S>
StatsAccumulator<S>::StatsAccumulator(const ObservableSelection& chosen,
                                      std::span<const std::vector<std::uint64_t>> groups,
                                      std::uint64_t num_sites, std::uint64_t sublattices,
                                      double kb, double t)
    : group_sum(chosen.num_groups, S::zero()),
      group_sum_sq(chosen.num_groups, 0.0),
      group_abs_sum(chosen.num_groups, 0.0),
      selection(chosen),
      num_spins(static_cast<double>(num_sites)),
      boltzmann_constant(kb),
      temperature(t) {
  // Sites per sublattice. With 64 sites and 2 sublattices this is 32, so a group listing one
  // sublattice has size 32 and a group listing both has 64.
  const double cells = static_cast<double>(num_sites) / static_cast<double>(sublattices);
  group_sizes.reserve(groups.size());
  for (const std::vector<std::uint64_t>& group : groups)
    group_sizes.push_back(static_cast<double>(group.size()) * cells);
}

template <lattice::Spin S>
void record_sample(StatsAccumulator<S>& stats, const lattice::LatticeGrid<S>& grid) {
  const ObservableSelection& on = stats.selection;
  // Heat capacity is a variance, so it needs the plain energy sum even when the energy itself is
  // not reported.
  const bool energy = on.energy || on.heat_capacity;
  const bool magnetization =
      on.magnetization || on.susceptibility || on.magnetization_abs || on.susceptibility_abs;
  // Both from one pass over the lattice when both are wanted.
  calculators::EnergyAndSpinSum<S> pass{0.0, S::zero()};
  if (energy && magnetization) {
    pass = calculators::total_energy_and_spin_sum(grid);
  } else if (energy) {
    pass.energy = calculators::total_energy(grid);
  } else if (magnetization) {
    pass.sum = S::spin_sum(grid.spins);
  }
  if (energy) {
    const double e = pass.energy;
    stats.sum_energy += e;
    if (on.heat_capacity) stats.sum_energy_sq += e * e;
  }
  if (magnetization) {
    const S m = pass.sum;
    // The vector sum serves susceptibility too, which subtracts the squared length of the mean
    // vector; the abs variants subtract the squared mean length instead, and both share the sum of
    // squares.
    if (on.magnetization || on.susceptibility)
      stats.sum_magnetization = S::add(stats.sum_magnetization, m);
    if (on.magnetization_abs || on.susceptibility_abs) stats.sum_abs_magnetization += S::norm(m);
    if (on.susceptibility || on.susceptibility_abs) stats.sum_magnetization_sq += S::norm_squared(m);
  }
  if ((on.group_magnetization || on.group_susceptibility || on.group_magnetization_abs ||
       on.group_susceptibility_abs) &&
      on.num_groups > 0) {
    const S* spins = grid.spins.data();
    for (std::uint64_t g = 0; g < on.num_groups; ++g) {
      S mg = S::zero();
      // Here a group is a list of site numbers, unlike the sublattice numbers given to the
      // constructor. The spins are added as vectors before any length is taken, so opposite spins
      // within a group cancel.
      for (const std::uint64_t site : grid.groups[g]) mg = S::add(mg, spins[site]);
      if (on.group_magnetization || on.group_susceptibility)
        stats.group_sum[g] = S::add(stats.group_sum[g], mg);
      if (on.group_susceptibility || on.group_susceptibility_abs)
        stats.group_sum_sq[g] += S::norm_squared(mg);
      if (on.group_magnetization_abs || on.group_susceptibility_abs)
        stats.group_abs_sum[g] += S::norm(mg);
    }
  }
  // Counted once per call whatever is switched on, since this one count divides every sum.
  stats.samples += 1;
}

template <lattice::Spin S>
TemperatureResult finalize_temperature(const StatsAccumulator<S>& stats) {
  const ObservableSelection& on = stats.selection;
  // With no samples n is 0 and the zero sums give 0/0, which is how the NaN results arise.
  const double n = static_cast<double>(stats.samples);
  const double sites = stats.num_spins;
  // Only the fluctuation results divide by kt; the plain averages do not depend on it.
  const double kt = stats.boltzmann_constant * stats.temperature;
  const double mean_e = stats.sum_energy / n;
  const S mean_m = S::divide(stats.sum_magnetization, n);
  const double mean_abs_m = stats.sum_abs_magnetization / n;
  const double mean_m_sq = stats.sum_magnetization_sq / n;

  TemperatureResult result;
  if (on.energy) result.energy = mean_e / sites;
  // The variance of the total energy over k*T^2, then per site. Energies -4 and -8 on 4 sites with
  // k = 1 and T = 2 have mean -6 and mean square 40, so the variance is 4 and the result 4 / 4 / 4
  // = 0.25.
  if (on.heat_capacity)
    result.heat_capacity =
        ((stats.sum_energy_sq / n) - mean_e * mean_e) / (stats.temperature * kt) / sites;
  // The length of the mean vector, not the mean length: Ising totals +4 and -4 on 4 sites give 0
  // here but 1 for magnetization_abs. Likewise the variance is 16 for susceptibility and 0 for
  // susceptibility_abs.
  if (on.magnetization) result.magnetization = S::norm(mean_m) / sites;
  if (on.susceptibility) result.susceptibility = (mean_m_sq - S::norm_squared(mean_m)) / kt / sites;
  if (on.magnetization_abs) result.magnetization_abs = mean_abs_m / sites;
  if (on.susceptibility_abs)
    result.susceptibility_abs = (mean_m_sq - mean_abs_m * mean_abs_m) / kt / sites;

  // Each list is as long as the shortest accumulator list it reads (all equal by construction).
  const std::size_t sizes = stats.group_sizes.size();
  // The default for b drops out of the minimum, so lists that read a single accumulator pass one
  // argument.
  auto shortest = [sizes](std::size_t a, std::size_t b = SIZE_MAX) {
    return std::min({a, b, sizes});
  };
  if (on.group_magnetization) {
    // emplace() makes the list present before anything is added, so a selection with no groups
    // yields an empty list rather than an absent one.
    std::vector<double>& out = result.group_magnetization.emplace();
    const std::size_t count = shortest(stats.group_sum.size());
    for (std::size_t g = 0; g < count; ++g)
      out.push_back(S::norm(S::divide(stats.group_sum[g], n)) / stats.group_sizes[g]);
  }
  if (on.group_susceptibility) {
    std::vector<double>& out = result.group_susceptibility.emplace();
    const std::size_t count = shortest(stats.group_sum.size(), stats.group_sum_sq.size());
    // The same variance as for the whole lattice, but normalised by the group's own site count.
    for (std::size_t g = 0; g < count; ++g)
      out.push_back(((stats.group_sum_sq[g] / n) - S::norm_squared(S::divide(stats.group_sum[g], n))) /
                    kt / stats.group_sizes[g]);
  }
  if (on.group_magnetization_abs) {
    std::vector<double>& out = result.group_magnetization_abs.emplace();
    const std::size_t count = shortest(stats.group_abs_sum.size());
    for (std::size_t g = 0; g < count; ++g)
      out.push_back((stats.group_abs_sum[g] / n) / stats.group_sizes[g]);
  }
  if (on.group_susceptibility_abs) {
    std::vector<double>& out = result.group_susceptibility_abs.emplace();
    const std::size_t count = shortest(stats.group_sum_sq.size(), stats.group_abs_sum.size());
    for (std::size_t g = 0; g < count; ++g) {
      const double mean_abs = stats.group_abs_sum[g] / n;
      out.push_back(((stats.group_sum_sq[g] / n) - mean_abs * mean_abs) / kt / stats.group_sizes[g]);
    }
  }
  // Set regardless of the switches, so the result identifies its temperature even when no
  // observable is on.
  result.temperature = stats.temperature;
  return result;
}

#define TOLVEX_INSTANTIATE_STATS(S)                                                     \
  template struct StatsAccumulator<S>;                                                  \
  template void record_sample<S>(StatsAccumulator<S>&, const lattice::LatticeGrid<S>&); \
  template TemperatureResult finalize_temperature<S>(const StatsAccumulator<S>&);
// The header declares these specialisations extern, so each listed spin type needs its definitions
// emitted here to link.
TOLVEX_FOR_EACH_SPIN(TOLVEX_INSTANTIATE_STATS)

}  // namespace tolvex::monte_carlo
