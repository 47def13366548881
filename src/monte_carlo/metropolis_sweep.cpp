#include "monte_carlo/metropolis_sweep.hpp"

#include <cmath>
#include <limits>

#include "calculators/site_energy.hpp"
#include "support/broken_invariant.hpp"

namespace tolvex::monte_carlo {

namespace {

template <lattice::Spin S, class Trace>
void sweep(lattice::SimulationRng& rng, double beta, lattice::LatticeGrid<S>& grid, Trace& trace) {
  if (grid.spins.size() != grid.num_sites || grid.sites.size() != grid.num_sites)
    broken_invariant("metropolis_sweep: the lattice's spins, sites and site count differ");
  const bool infinite_beta = beta == std::numeric_limits<double>::infinity();
  const lattice::HamiltonianTerms terms = grid.terms;
  S* spins = grid.spins.data();
  const lattice::Site<S>* sites = grid.sites.data();
  const std::size_t n = grid.num_sites;
  // The generator lives in a local for the sweep so its state can stay in registers.
  lattice::SimulationRng local = rng;
  for (std::size_t k = 0; k < n; ++k) {
    const S s = spins[k];
    const lattice::Site<S>& site = sites[k];
    const S trial = S::propose(s, site.magnitude, local);
    const double delta =
        calculators::site_energy(trial, site, terms) - calculators::site_energy(s, site, terms);
    bool accept = delta < 0.0;
    if (!accept && !infinite_beta) {
      const double u = local.uniform01();
      accept = std::exp(delta * (-beta)) > u;
    }
    if (accept) spins[k] = trial;
    trace.site_energy_change(delta, accept);
  }
  rng = local;
}

}  // namespace

template <lattice::Spin S>
void metropolis_sweep(lattice::SimulationRng& rng, double beta, lattice::LatticeGrid<S>& grid) {
  NoKernelTrace trace;
  sweep(rng, beta, grid, trace);
}

template <lattice::Spin S>
void metropolis_sweep(lattice::SimulationRng& rng, double beta, lattice::LatticeGrid<S>& grid,
                      KernelTrace& trace) {
  sweep(rng, beta, grid, trace);
}

#define TOLVEX_INSTANTIATE_METROPOLIS_SWEEP(S)                                                \
  template void metropolis_sweep<S>(lattice::SimulationRng&, double, lattice::LatticeGrid<S>&); \
  template void metropolis_sweep<S>(lattice::SimulationRng&, double, lattice::LatticeGrid<S>&, \
                                    KernelTrace&);
TOLVEX_FOR_EACH_SPIN(TOLVEX_INSTANTIATE_METROPOLIS_SWEEP)

}  // namespace tolvex::monte_carlo
