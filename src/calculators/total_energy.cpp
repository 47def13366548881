#include "calculators/total_energy.hpp"

#include "calculators/site_energy.hpp"
#include "support/broken_invariant.hpp"

namespace tolvex::calculators {

template <lattice::Spin S>
double total_energy(const lattice::LatticeGrid<S>& grid) {
  if (grid.spins.size() != grid.sites.size())
    broken_invariant("total_energy: the lattice has different numbers of spins and sites");
  const lattice::HamiltonianTerms terms = grid.terms;
  const S* spins = grid.spins.data();
  const lattice::Site<S>* sites = grid.sites.data();
  const std::size_t n = grid.spins.size();
  double energy = -0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const lattice::Site<S>& site = sites[i];
    double e = 0.0;
    if (terms.exchange && !site.exchange_ptr.empty()) e = (exchange_sum(spins[i], site) * 0.5) + 0.0;
    if (terms.anisotropy) {
      const double d = anisotropy_projection(spins[i], site.anisotropy_axis);
      e = e - (site.anisotropy_strength * d) * d;
    }
    energy = energy + e;
  }
  return energy;
}

#define TOLVEX_INSTANTIATE_TOTAL_ENERGY(S) template double total_energy<S>(const lattice::LatticeGrid<S>&);
TOLVEX_FOR_EACH_SPIN(TOLVEX_INSTANTIATE_TOTAL_ENERGY)

}  // namespace tolvex::calculators
