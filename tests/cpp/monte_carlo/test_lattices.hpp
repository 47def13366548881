/*
 * Builds simple lattices for sampling tests and measures their energy with an error bar. A test
 * makes a grid, pairs it with a replica and runs the steps; the sampled energies then go through
 * binning, which yields a mean and an error that allows for correlation between neighbouring
 * samples. The grid and the replica belong to the caller and are changed in place, so a second
 * measurement goes on from where the first ended.
 */
#pragma once
// Lattices and error estimates shared by the Monte Carlo tests.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "testing/built.hpp"
#include "calculators/total_energy.hpp"
#include "lattice/build_lattice.hpp"
#include "monte_carlo/monte_carlo_step.hpp"
#include "monte_carlo/replica.hpp"
#include "testing/nearest_neighbour_bonds.hpp"

namespace tolvex::monte_carlo::testing {

// One sublattice of magnitude 1, `axes` coupled axes of length `length` (the others 1).
template <lattice::Spin S>
lattice::LatticeGrid<S> hypercubic(std::size_t axes, std::uint64_t length, bool periodic, double j,
                                   lattice::uint128 seed,
                                   lattice::InitialState state = lattice::InitialState::Random,
                                   const std::vector<lattice::SublatticeAnisotropy>& anisotropy = {}) {
  std::array<std::uint64_t, 3> dimensions{1, 1, 1};
  // At most three axes fit the array. An axis left at length 1 gets no bonds of its own, because
  // the bond list is made for the same number of axes.
  for (std::size_t k = 0; k < axes; ++k) dimensions[k] = length;
  const std::vector<double> magnitudes{1.0};
  auto grid = lattice::build_lattice<S>(dimensions, 1, magnitudes, {periodic, periodic, periodic},
                                        state, {}, tolvex::testing::nearest_neighbour_bonds(axes, j),
                                        anisotropy, lattice::SimulationRng(seed));
  return tolvex::testing::built(std::move(grid));
}

// Mean and standard error of a correlated series, from the scatter of `bins` bin means.
struct Estimate {
  double mean;
  double error;
};

inline Estimate binned_estimate(const std::vector<double>& series, std::size_t bins = 25) {
  // Integer division drops the tail: 1030 values in 25 bins give 41 each, and the last 5 are
  // unused. The series needs at least as many values as bins, and at least two bins, or a division
  // becomes 0 / 0.
  const std::size_t per_bin = series.size() / bins;
  std::vector<double> means(bins, 0.0);
  for (std::size_t b = 0; b < bins; ++b) {
    for (std::size_t i = 0; i < per_bin; ++i) means[b] += series[b * per_bin + i];
    means[b] /= static_cast<double>(per_bin);
  }
  double mean = 0.0;
  for (const double m : means) mean += m;
  mean /= static_cast<double>(bins);
  double var = 0.0;
  for (const double m : means) var += (m - mean) * (m - mean);
  // Dividing by bins - 1 estimates the variance of one bin mean; the further division by bins
  // gives that of the overall mean. Bins must be long against the correlation time, or the error
  // comes out too small.
  var /= static_cast<double>(bins - 1);
  return {mean, std::sqrt(var / static_cast<double>(bins))};
}

// Energy per site after `equilibration` steps, one sample every `steps_per_sample` steps.
template <lattice::Spin S>
Estimate energy_per_site(lattice::LatticeGrid<S>& grid, Replica& replica, int equilibration,
                         int samples, int steps_per_sample) {
  for (int i = 0; i < equilibration; ++i) monte_carlo_step(replica, grid);
  std::vector<double> series;
  series.reserve(static_cast<std::size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    for (int k = 0; k < steps_per_sample; ++k) monte_carlo_step(replica, grid);
    series.push_back(calculators::total_energy(grid) / static_cast<double>(grid.num_sites));
  }
  // The default of 25 bins applies, so samples must be 25 or more.
  return binned_estimate(series);
}

}  // namespace tolvex::monte_carlo::testing
