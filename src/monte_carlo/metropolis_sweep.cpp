/*
 * Both public overloads run one kernel, `sweep`, and differ only in the trace they hand it, so a
 * traced sweep draws the same numbers and takes the same decisions as a plain one. The kernel
 * checks the array sizes once, then walks raw pointers and overwrites accepted spins in place.
 * Bonds refer directly to entries of `spins`, which is how later sites see those new values.
 */
#include "monte_carlo/metropolis_sweep.hpp"

#include <cmath>
#include <limits>

#include "calculators/site_energy_change.hpp"
#include "support/broken_invariant.hpp"

namespace tolvex::monte_carlo {

namespace {

template <lattice::Spin S, class Trace>
void sweep(lattice::SimulationRng& rng, double beta, lattice::LatticeGrid<S>& grid, Trace& trace) {
  const std::size_t n = grid.num_sites;
  // The extra offset closes the last site's range: bonds of site k run from offsets[k] up to, not
  // including, offsets[k + 1].
  if (grid.spins.size() != n || grid.sites.size() != n || grid.bond_offsets.size() != n + 1 ||
      grid.magnitudes.size() != n)
    broken_invariant("metropolis_sweep: the lattice's spins, sites and site count differ");
  const bool infinite_beta = beta == std::numeric_limits<double>::infinity();
  const lattice::HamiltonianTerms terms = grid.terms;
  S* spins = grid.spins.data();
  const lattice::Site<S>* sites = grid.sites.data();
  const lattice::ExchangeRef<S>* bonds = grid.bond_refs.data();
  const std::uint64_t* offsets = grid.bond_offsets.data();
  const double* magnitudes = grid.magnitudes.data();
  // The generator lives in a local for the sweep so its state can stay in registers.
  lattice::SimulationRng local = rng;
  for (std::size_t k = 0; k < n; ++k) {
    const S s = spins[k];
    const S trial = S::propose(s, magnitudes[k], local);
    const double delta = calculators::site_energy_change(trial, s, bonds + offsets[k],
                                                         bonds + offsets[k + 1], sites[k], terms);
    bool accept = delta < 0.0;
    // Infinite beta needs its own path because delta = 0 would make the exponent 0 * -inf, a NaN.
    // At beta = 2, delta = 0.5 gives exp(-1), about 0.368, so the trial is accepted when u is
    // below that.
    if (!accept && !infinite_beta) {
      const double u = local.uniform01();
      accept = std::exp(delta * (-beta)) > u;
    }
    if (accept) spins[k] = trial;
    trace.site_energy_change(delta, accept);
  }
  // Without this copy back, the next sweep would repeat the same draws.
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
