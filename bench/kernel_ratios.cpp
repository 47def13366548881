// The ratios the kernels are held to, measured in one run: every kernel and floor on a 32^3
// simple cubic lattice near its ordering temperature, run in interleaved rounds (one batch of
// each per round, so a busy machine slows all of them alike), each figure the minimum over the
// rounds.
//
//   build/bench/kernel_ratios [--rounds=N] [--length=L]
//
// Metropolis: ns per site update, against the hand-written local-field floors of
// hand_written_floors.hpp. Wolff: ns per flipped site, against the Metropolis ns per site
// update of the same spin type. record_sample (energy and all four magnetisation switches): ns
// per site, against the Metropolis sweep per site of the same spin type.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cubic_lattice.hpp"
#include "hand_written_floors.hpp"
#include "monte_carlo/metropolis_sweep.hpp"
#include "monte_carlo/stats_accumulator.hpp"
#include "monte_carlo/wolff_update.hpp"

namespace {

using namespace tolvex;
using lattice::HeisenbergSpin;
using lattice::IsingSpin;
using lattice::XYSpin;

constexpr lattice::uint128 kSeed = 0x243f6a8885a308d3ULL;

// One measured thing: `batch` runs some work and returns its size (sites updated, flipped or
// sampled); the figure is the least time per unit over the rounds.
struct Measure {
  std::string name;
  std::function<double()> batch;
  double best_ns = std::numeric_limits<double>::infinity();

  void run_round() {
    const auto start = std::chrono::steady_clock::now();
    const double units = batch();
    const auto stop = std::chrono::steady_clock::now();
    const double ns = std::chrono::duration<double, std::nano>(stop - start).count() / units;
    if (ns < best_ns) best_ns = ns;
  }
};

template <class S>
std::shared_ptr<lattice::LatticeGrid<S>> equilibrated(std::uint64_t length) {
  auto grid = std::make_shared<lattice::LatticeGrid<S>>(bench::cubic_lattice<S>(length, kSeed));
  lattice::SimulationRng rng(kSeed);
  for (int i = 0; i < 30; ++i)
    monte_carlo::metropolis_sweep(rng, 1.0 / bench::critical_temperature<S>(), *grid);
  return grid;
}

template <class S>
Measure metropolis(const char* name, std::uint64_t length) {
  auto grid = equilibrated<S>(length);
  auto rng = std::make_shared<lattice::SimulationRng>(kSeed);
  const double beta = 1.0 / bench::critical_temperature<S>();
  return {name, [grid, rng, beta] {
            for (int i = 0; i < 3; ++i) monte_carlo::metropolis_sweep(*rng, beta, *grid);
            return 3.0 * static_cast<double>(grid->num_sites);
          }};
}

template <class S>
Measure floor_sweep(const char* name, std::uint64_t length,
                    void (*sweep)(lattice::SimulationRng&, double, bench::FlatLattice&)) {
  auto flat = std::make_shared<bench::FlatLattice>(bench::flat_copy(*equilibrated<S>(length)));
  auto rng = std::make_shared<lattice::SimulationRng>(kSeed);
  const double beta = 1.0 / bench::critical_temperature<S>();
  return {name, [flat, rng, beta, sweep] {
            for (int i = 0; i < 3; ++i) sweep(*rng, beta, *flat);
            return 3.0 * static_cast<double>(flat->num_sites);
          }};
}

template <class S>
Measure wolff(const char* name, std::uint64_t length) {
  auto grid = equilibrated<S>(length);
  auto rng = std::make_shared<lattice::SimulationRng>(kSeed);
  auto workspace = std::make_shared<monte_carlo::WolffWorkspace>();
  const double beta = 1.0 / bench::critical_temperature<S>();
  for (int i = 0; i < 200; ++i) monte_carlo::wolff_update(*rng, beta, grid->terms, *grid, *workspace);
  return {name, [grid, rng, workspace, beta] {
            // Clusters vary in size: flip at least three lattices' worth per batch.
            double flipped = 0.0;
            while (flipped < 3.0 * static_cast<double>(grid->num_sites)) {
              monte_carlo::wolff_update(*rng, beta, grid->terms, *grid, *workspace);
              flipped += static_cast<double>(workspace->cluster_size);
            }
            return flipped;
          }};
}

template <class S>
Measure record_sample(const char* name, std::uint64_t length) {
  auto grid = equilibrated<S>(length);
  const monte_carlo::ObservableSelection selection{
      {true, true, true, true, true, true, false, false, false, false}, 0};
  auto stats = std::make_shared<monte_carlo::StatsAccumulator<S>>(selection, std::span<const std::vector<std::uint64_t>>{},
                                                                  grid->num_sites, 1, 1.0, 1.0);
  return {name, [grid, stats] {
            for (int i = 0; i < 10; ++i) monte_carlo::record_sample(*stats, *grid);
            return 10.0 * static_cast<double>(grid->num_sites);
          }};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 30;
  std::uint64_t length = 32;
  for (int a = 1; a < argc; ++a) {
    if (std::strncmp(argv[a], "--rounds=", 9) == 0) {
      rounds = std::atoi(argv[a] + 9);
    } else if (std::strncmp(argv[a], "--length=", 9) == 0) {
      length = std::strtoull(argv[a] + 9, nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: %s [--rounds=N] [--length=L]\n", argv[0]);
      return 2;
    }
  }
  std::vector<Measure> m;
  m.push_back(metropolis<IsingSpin>("Metropolis Ising", length));
  m.push_back(floor_sweep<IsingSpin>("floor Ising (local field)", length, bench::ising_local_field_sweep));
  m.push_back(metropolis<XYSpin>("Metropolis XY", length));
  m.push_back(metropolis<HeisenbergSpin>("Metropolis Heisenberg", length));
  m.push_back(floor_sweep<HeisenbergSpin>("floor Heisenberg (local field)", length,
                                          bench::heisenberg_local_field_sweep));
  m.push_back(floor_sweep<HeisenbergSpin>("floor Heisenberg (kernel's arithmetic)", length,
                                          bench::heisenberg_exact_sweep));
  m.push_back(wolff<IsingSpin>("Wolff Ising", length));
  m.push_back(wolff<XYSpin>("Wolff XY", length));
  m.push_back(wolff<HeisenbergSpin>("Wolff Heisenberg", length));
  m.push_back(record_sample<IsingSpin>("record_sample Ising", length));
  m.push_back(record_sample<XYSpin>("record_sample XY", length));
  m.push_back(record_sample<HeisenbergSpin>("record_sample Heisenberg", length));
  for (int r = 0; r < rounds; ++r)
    for (Measure& x : m) x.run_round();

  std::printf("%llu^3 simple cubic, J = 1, near Tc; minimum of %d interleaved rounds\n\n",
              static_cast<unsigned long long>(length), rounds);
  for (const Measure& x : m) std::printf("  %-40s %8.2f ns per %s\n", x.name.c_str(), x.best_ns,
                                         x.name.rfind("Wolff", 0) == 0 ? "flipped site" : "site");
  auto ns = [&m](const char* name) {
    for (const Measure& x : m)
      if (x.name == name) return x.best_ns;
    std::abort();
  };
  struct Ratio {
    const char* what;
    const char* top;
    const char* bottom;
    double target;
  };
  const Ratio ratios[] = {
      {"Metropolis Ising / Ising floor", "Metropolis Ising", "floor Ising (local field)", 1.25},
      {"Metropolis Heisenberg / Heisenberg floor", "Metropolis Heisenberg",
       "floor Heisenberg (local field)", 1.15},
      // What the specified arithmetic (both site energies, bond by bond) costs by itself: the
      // kernel against a hand-written sweep doing it, and that sweep against the local field.
      {"Metropolis Heisenberg / floor of the kernel's arithmetic", "Metropolis Heisenberg",
       "floor Heisenberg (kernel's arithmetic)", 0.0},
      {"floor of the kernel's arithmetic / Heisenberg floor",
       "floor Heisenberg (kernel's arithmetic)", "floor Heisenberg (local field)", 0.0},
      {"Wolff Ising per flipped site / Metropolis Ising", "Wolff Ising", "Metropolis Ising", 1.8},
      {"Wolff XY per flipped site / Metropolis XY", "Wolff XY", "Metropolis XY", 1.8},
      {"Wolff Heisenberg per flipped site / Metropolis Heisenberg", "Wolff Heisenberg",
       "Metropolis Heisenberg", 1.8},
      {"record_sample Heisenberg / Metropolis Heisenberg", "record_sample Heisenberg",
       "Metropolis Heisenberg", 0.09},
      {"record_sample XY / Metropolis XY", "record_sample XY", "Metropolis XY", 0.0},
      {"record_sample Ising / Metropolis Ising", "record_sample Ising", "Metropolis Ising", 0.0},
  };
  std::printf("\n  %-58s %7s %8s\n", "ratio", "value", "target");
  for (const Ratio& r : ratios) {
    const double value = ns(r.top) / ns(r.bottom);
    if (r.target > 0.0) {
      std::printf("  %-58s %7.3f  <= %.2f %s\n", r.what, value, r.target,
                  value <= r.target ? "" : "(not met)");
    } else {
      std::printf("  %-58s %7.3f\n", r.what, value);
    }
  }
  return 0;
}
