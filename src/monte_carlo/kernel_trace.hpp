#pragma once

#include <cstdint>
#include <vector>

namespace tolvex::monte_carlo {

// The kernels report what they computed to a trace, so that tests can compare every energy
// change and bond weight bit for bit with a plain restatement of the updates. The run uses
// NoKernelTrace, whose calls compile to nothing.
struct NoKernelTrace {
  void site_energy_change(double /*delta*/, bool /*accepted*/) {}
  void bond_weight(std::uint64_t /*neighbor*/, double /*x*/, bool /*joined*/) {}
  void cluster_energy_change(double /*delta*/) {}
};

// Records every call, in call order.
struct KernelTrace {
  struct Bond {
    std::uint64_t neighbor;
    double x;
    bool joined;
  };
  std::vector<double> energy_changes;  // Metropolis: dE of every site, in sweep order
  std::vector<bool> accepted;          // parallel to energy_changes
  std::vector<Bond> bonds;             // Wolff: every candidate that drew a number
  std::vector<double> cluster_energy_changes;  // Wolff: dE_A of every anisotropy test

  void site_energy_change(double delta, bool was_accepted) {
    energy_changes.push_back(delta);
    accepted.push_back(was_accepted);
  }
  void bond_weight(std::uint64_t neighbor, double x, bool joined) {
    bonds.push_back({neighbor, x, joined});
  }
  void cluster_energy_change(double delta) { cluster_energy_changes.push_back(delta); }
  void clear() { *this = KernelTrace{}; }
};

}  // namespace tolvex::monte_carlo
