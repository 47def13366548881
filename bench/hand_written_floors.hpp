#pragma once
// Metropolis sweeps written by hand for one simple cubic lattice over flat arrays (4-byte
// neighbour indices, couplings, spin components), with the same generator and the same
// proposals and acceptance test as the generic kernel: the floors the kernels are measured
// against. The local-field floors form h = sum J*s_j once and take dE from it, a different
// (cheaper) computation than the kernel's two site energies, so their spins drift apart from the
// kernel's; the exact Heisenberg floor repeats the kernel's arithmetic and its spins.

#include <cmath>
#include <cstdint>
#include <vector>

#include "lattice/lattice_grid.hpp"
#include "lattice/simulation_rng.hpp"
#include "lattice/spin_types.hpp"

namespace tolvex::bench {

// The spins (one value per component and site) and bonds of a lattice, as flat arrays.
struct FlatLattice {
  std::size_t num_sites = 0;
  std::size_t bonds_per_site = 0;
  std::vector<double> spins;              // components per site, site after site
  std::vector<std::uint32_t> neighbors;   // bonds_per_site per site
  std::vector<double> couplings;          // parallel to neighbors
};

// Every site of `grid` must have the same number of bonds.
template <class S>
FlatLattice flat_copy(const lattice::LatticeGrid<S>& grid) {
  FlatLattice flat;
  flat.num_sites = grid.num_sites;
  flat.bonds_per_site = grid.sites.empty() ? 0 : grid.sites[0].exchanges.size();
  for (std::size_t i = 0; i < grid.num_sites; ++i) {
    const S& s = grid.spins[i];
    if constexpr (std::is_same_v<S, lattice::IsingSpin>) flat.spins.push_back(s.value);
    if constexpr (std::is_same_v<S, lattice::XYSpin>) flat.spins.insert(flat.spins.end(), {s.x, s.y});
    if constexpr (std::is_same_v<S, lattice::HeisenbergSpin>)
      flat.spins.insert(flat.spins.end(), {s.x, s.y, s.z});
    for (std::size_t b = 0; b < flat.bonds_per_site; ++b) {
      flat.neighbors.push_back(static_cast<std::uint32_t>(grid.sites[i].exchange_neighbors[b]));
      flat.couplings.push_back(grid.sites[i].exchanges[b]);
    }
  }
  return flat;
}

// The arrays of a FlatLattice as one sweep reads and writes them.
struct FlatView {
  double* spins;
  const std::uint32_t* neighbors;
  const double* couplings;
  std::size_t bonds;
};

// One sweep in site order: `update(rng, k, view)` for each site k, with a local copy of the
// generator (so it can stay in registers) that is written back at the end.
template <class Update>
inline void sweep_sites(lattice::SimulationRng& rng_in, FlatLattice& lattice, Update update) {
  lattice::SimulationRng rng = rng_in;
  const FlatView view{lattice.spins.data(), lattice.neighbors.data(), lattice.couplings.data(),
                      lattice.bonds_per_site};
  for (std::size_t k = 0; k < lattice.num_sites; ++k) update(rng, k, view);
  rng_in = rng;
}

// The kernel's acceptance test: a draw only when the energy does not fall.
inline bool metropolis_accepts(double delta, double beta, lattice::SimulationRng& rng) {
  return delta < 0.0 || std::exp(delta * (-beta)) > rng.uniform01();
}

// Ising, magnitude 1: h = sum J*s_j, dE = 2*s*h.
inline void ising_local_field_sweep(lattice::SimulationRng& rng_in, double beta, FlatLattice& lattice) {
  sweep_sites(rng_in, lattice, [beta](lattice::SimulationRng& rng, std::size_t k, const FlatView& v) {
    double h = 0.0;
    for (std::size_t b = 0; b < v.bonds; ++b)
      h += v.couplings[k * v.bonds + b] * v.spins[v.neighbors[k * v.bonds + b]];
    const double s = v.spins[k];
    const double delta = 2.0 * s * h;
    if (metropolis_accepts(delta, beta, rng)) v.spins[k] = -s;
  });
}

// A fresh direction of length 1 as random_direction_3d draws it.
inline void unit_direction_3d(lattice::SimulationRng& rng, double& tx, double& ty, double& tz) {
  double a, b, q;
  do {
    a = rng.uniform_symmetric();
    b = rng.uniform_symmetric();
    q = a * a + b * b;
  } while (!(q < 1.0));
  const double t = 2.0 * std::sqrt(1.0 - q);
  tx = a * t;
  ty = b * t;
  tz = 1.0 - 2.0 * q;
}

// Heisenberg, magnitude 1: h = sum J*s_j, dE = -h.(s' - s).
inline void heisenberg_local_field_sweep(lattice::SimulationRng& rng_in, double beta,
                                         FlatLattice& lattice) {
  sweep_sites(rng_in, lattice, [beta](lattice::SimulationRng& rng, std::size_t k, const FlatView& v) {
    double tx, ty, tz;
    unit_direction_3d(rng, tx, ty, tz);
    double hx = 0.0, hy = 0.0, hz = 0.0;
    for (std::size_t b = 0; b < v.bonds; ++b) {
      const double* nj = v.spins + 3 * v.neighbors[k * v.bonds + b];
      const double j = v.couplings[k * v.bonds + b];
      hx += j * nj[0];
      hy += j * nj[1];
      hz += j * nj[2];
    }
    double* s = v.spins + 3 * k;
    const double delta = -(hx * (tx - s[0]) + hy * (ty - s[1]) + hz * (tz - s[2]));
    if (metropolis_accepts(delta, beta, rng)) {
      s[0] = tx;
      s[1] = ty;
      s[2] = tz;
    }
  });
}

// Heisenberg, magnitude 1, the kernel's own arithmetic: both site energies over the bonds.
inline void heisenberg_exact_sweep(lattice::SimulationRng& rng_in, double beta, FlatLattice& lattice) {
  sweep_sites(rng_in, lattice, [beta](lattice::SimulationRng& rng, std::size_t k, const FlatView& v) {
    double tx, ty, tz;
    unit_direction_3d(rng, tx, ty, tz);
    tx = tx * 1.0;
    ty = ty * 1.0;
    tz = tz * 1.0;
    double* s = v.spins + 3 * k;
    double e_trial = -0.0, e_current = -0.0;
    for (std::size_t b = 0; b < v.bonds; ++b) {
      const double* nj = v.spins + 3 * v.neighbors[k * v.bonds + b];
      const double j = v.couplings[k * v.bonds + b];
      e_trial = e_trial - ((nj[0] * tx + nj[1] * ty) + nj[2] * tz) * j;
      e_current = e_current - ((nj[0] * s[0] + nj[1] * s[1]) + nj[2] * s[2]) * j;
    }
    const double delta = (e_trial + 0.0) - (e_current + 0.0);
    if (metropolis_accepts(delta, beta, rng)) {
      s[0] = tx;
      s[1] = ty;
      s[2] = tz;
    }
  });
}

}  // namespace tolvex::bench
