#include "monte_carlo/wolff_update.hpp"

#include <cmath>
#include <limits>

#include "calculators/site_energy.hpp"
#include "support/broken_invariant.hpp"

namespace tolvex::monte_carlo {

namespace {

template <lattice::Spin S, class Trace>
void update(lattice::SimulationRng& rng, double beta, const lattice::HamiltonianTerms& terms,
            lattice::LatticeGrid<S>& grid, WolffWorkspace& workspace, Trace& trace) {
  const bool infinite_beta = beta == std::numeric_limits<double>::infinity();
  const std::size_t n = grid.num_sites;
  if (n == 0 || grid.spins.size() != n || grid.sites.size() != n)
    broken_invariant(
        "wolff_update: the lattice has no sites, or its spins, sites and site count differ");
  if (workspace.visited.size() != n) workspace.visited.assign(n, 0);
  // Every site enters the queue at most once, so a buffer of n entries never overflows and the
  // cluster is queue[0, tail) in the order the sites were taken from the front.
  if (workspace.queue.size() < n) workspace.queue.resize(n);
  std::uint8_t* visited = workspace.visited.data();
  std::uint64_t* queue = workspace.queue.data();
  S* spins = grid.spins.data();
  const lattice::Site<S>* sites = grid.sites.data();
  const double weight_factor = -2.0 * beta;

  lattice::SimulationRng local = rng;
  const std::uint64_t seed = local.index_below(n);
  const typename S::Axis axis = S::wolff_axis(local);
  visited[seed] = 1;
  queue[0] = seed;
  std::size_t head = 0;
  std::size_t tail = 1;
  while (head < tail) {
    const std::uint64_t i = queue[head++];
    const S si = spins[i];
    const double mi = sites[i].magnitude;
    const std::span<const std::uint64_t> neighbors = sites[i].exchange_neighbors;
    const double* exchanges = sites[i].exchanges.data();
    for (std::size_t b = 0; b < neighbors.size(); ++b) {
      const std::uint64_t j = neighbors[b];
      if (visited[j]) continue;
      const S sj = spins[j];
      if (!S::is_wolff_candidate(si, sj)) continue;
      const double x = S::bond_weight(si, sj, exchanges[b], mi, sites[j].magnitude, axis);
      double p;
      if (infinite_beta) {
        p = x > 0.0 ? 1.0 : 0.0;
      } else {
        p = 1.0 - std::exp(x * weight_factor);
      }
      const double u = local.uniform01();
      const bool join = p > u;
      if (join) {
        visited[j] = 1;
        queue[tail++] = j;
      }
      trace.bond_weight(j, x, join);
    }
  }

  bool accept = true;
  if (terms.anisotropy) {
    double delta = 0.0;
    for (std::size_t c = 0; c < tail; ++c) {
      const std::uint64_t site = queue[c];
      const S s = spins[site];
      const S reflected = S::reflect(s, axis);
      const double k = sites[site].anisotropy_strength;
      const double d = calculators::anisotropy_projection(s, sites[site].anisotropy_axis);
      const double dr = calculators::anisotropy_projection(reflected, sites[site].anisotropy_axis);
      delta = delta + ((-k * dr * dr) - (-k * d * d));
    }
    trace.cluster_energy_change(delta);
    if (delta < 0.0) {
      accept = true;
    } else if (infinite_beta) {
      accept = !(delta > 0.0);
    } else {
      const double u = local.uniform01();
      accept = !(u > std::exp(-beta * delta));
    }
  }
  if (accept)
    for (std::size_t c = 0; c < tail; ++c) spins[queue[c]] = S::reflect(spins[queue[c]], axis);
  for (std::size_t c = 0; c < tail; ++c) visited[queue[c]] = 0;
  workspace.cluster_size = tail;
  rng = local;
}

}  // namespace

template <lattice::Spin S>
void wolff_update(lattice::SimulationRng& rng, double beta, const lattice::HamiltonianTerms& terms,
                  lattice::LatticeGrid<S>& grid, WolffWorkspace& workspace) {
  NoKernelTrace trace;
  update(rng, beta, terms, grid, workspace, trace);
}

template <lattice::Spin S>
void wolff_update(lattice::SimulationRng& rng, double beta, const lattice::HamiltonianTerms& terms,
                  lattice::LatticeGrid<S>& grid, WolffWorkspace& workspace, KernelTrace& trace) {
  update(rng, beta, terms, grid, workspace, trace);
}

#define TOLVEX_INSTANTIATE_WOLFF_UPDATE(S)                                                  \
  template void wolff_update<S>(lattice::SimulationRng&, double,                           \
                                const lattice::HamiltonianTerms&, lattice::LatticeGrid<S>&, \
                                WolffWorkspace&);                                          \
  template void wolff_update<S>(lattice::SimulationRng&, double,                           \
                                const lattice::HamiltonianTerms&, lattice::LatticeGrid<S>&, \
                                WolffWorkspace&, KernelTrace&);
TOLVEX_FOR_EACH_SPIN(TOLVEX_INSTANTIATE_WOLFF_UPDATE)

}  // namespace tolvex::monte_carlo
