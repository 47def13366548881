/*
 * Advances a spin grid in place, either by one sweep of single-site trials or by growing and
 * reflecting one cluster, and passes the energy changes and bond weights behind the decisions to a
 * trace. Both functions take their random numbers from the caller's generator, so the order of
 * draws, and which branches draw at all, is part of the result. Reordering a draw or a
 * floating-point operation would break a bitwise comparison.
 */
#pragma once
// Both updates restated plainly from their definitions, with no shortcut, as the reference the
// optimised kernels are compared with bit for bit: the plain energies, one branch per decision.

#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "lattice/hamiltonian_terms.hpp"
#include "lattice/lattice_grid.hpp"
#include "lattice/simulation_rng.hpp"
#include "monte_carlo/kernel_trace.hpp"
#include "testing/plain_energies.hpp"

namespace tolvex::testing {

template <class S>
void plain_metropolis(lattice::SimulationRng& rng, double beta, lattice::LatticeGrid<S>& grid,
                      monte_carlo::KernelTrace& trace) {
  const bool infinite = beta == std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < grid.spins.size(); ++k) {
    const S s = grid.spins[k];
    const S trial = S::propose(s, grid.sites[k].magnitude, rng);
    const double delta = plain_site_energy(trial, grid.sites[k], grid.terms) -
                         plain_site_energy(s, grid.sites[k], grid.terms);
    // A negative change is accepted without a draw. At infinite beta any other change, zero
    // included, is rejected without one; at finite beta a NaN change uses a draw and is rejected.
    bool accept = false;
    if (delta < 0) {
      accept = true;
    } else if (!infinite) {
      const double u = rng.uniform01();
      accept = std::exp(delta * -beta) > u;
    }
    if (accept) grid.spins[k] = trial;
    trace.site_energy_change(delta, accept);
  }
}

template <class S>
void plain_wolff(lattice::SimulationRng& rng, double beta, const lattice::HamiltonianTerms& terms,
                 lattice::LatticeGrid<S>& grid, monte_carlo::KernelTrace& trace) {
  const bool infinite = beta == std::numeric_limits<double>::infinity();
  std::vector<bool> visited(grid.num_sites, false);
  std::deque<std::uint64_t> queue;
  std::vector<std::uint64_t> cluster;
  const std::uint64_t seed = rng.index_below(grid.num_sites);
  const auto r = S::wolff_axis(rng);
  visited[seed] = true;
  queue.push_back(seed);
  // First in, first out: this order fixes the sequence of bond draws and the order in which the
  // anisotropy changes are summed. Marking sites when queued keeps each in the cluster once.
  while (!queue.empty()) {
    const std::uint64_t i = queue.front();
    queue.pop_front();
    cluster.push_back(i);
    for (std::size_t k = 0; k < grid.sites[i].exchange_neighbors.size(); ++k) {
      const std::uint64_t j = grid.sites[i].exchange_neighbors[k];
      if (visited[j]) continue;
      if (!S::is_wolff_candidate(grid.spins[i], grid.spins[j])) continue;
      const double x = S::bond_weight(grid.spins[i], grid.spins[j], grid.sites[i].exchanges[k],
                                      grid.sites[i].magnitude, grid.sites[j].magnitude, r);
      double p;
      // Infinite beta is split off because x = 0 would give 0 * inf, a NaN. At beta 0.5, x = 1
      // gives p = 1 - exp(-1), about 0.632.
      if (infinite) {
        p = x > 0 ? 1.0 : 0.0;
      } else {
        p = 1.0 - std::exp(x * (-2.0 * beta));
      }
      // Drawn even when p is zero or negative; only visited or non-candidate neighbours skip the
      // draw.
      const double u = rng.uniform01();
      const bool join = p > u;
      if (join) {
        visited[j] = true;
        queue.push_back(j);
      }
      trace.bond_weight(j, x, join);
    }
  }
  if (terms.anisotropy) {
    double delta = 0.0;
    for (const std::uint64_t c : cluster) {
      const double k = grid.sites[c].anisotropy_strength;
      const auto& e = grid.sites[c].anisotropy_axis;
      const double d = plain_projection(S::to_vec3(grid.spins[c]), e);
      const double dr = plain_projection(S::to_vec3(S::reflect(grid.spins[c], r)), e);
      delta = delta + ((-k * dr * dr) - (-k * d * d));
    }
    trace.cluster_energy_change(delta);
    // Returning here leaves every spin untouched, since reflections are written only at the end.
    // At infinite beta a zero change still flips the cluster, unlike in plain_metropolis.
    if (!(delta < 0)) {
      if (infinite) {
        if (delta > 0) return;
      } else if (rng.uniform01() > std::exp(-beta * delta)) {
        return;
      }
    }
  }
  for (const std::uint64_t c : cluster) grid.spins[c] = S::reflect(grid.spins[c], r);
}

}  // namespace tolvex::testing
