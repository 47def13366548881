// The innermost loops on a 32x32x32 simple cubic lattice with six nearest-neighbour bonds per
// site (J = 1, kB = 1): Metropolis sweeps and Wolff updates of every spin type near its
// ordering temperature, the total energy and one sample of the statistics. A hand-written
// Heisenberg sweep over flat arrays, with the same generator and the same arithmetic, is the
// floor the generic kernel is measured against.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cubic_bonds.hpp"
#include "calculators/total_energy.hpp"
#include "lattice/build_lattice.hpp"
#include "monte_carlo/metropolis_sweep.hpp"
#include "monte_carlo/stats_accumulator.hpp"
#include "monte_carlo/wolff_update.hpp"

namespace {

using namespace tolvex;
using lattice::HeisenbergSpin;
using lattice::IsingSpin;
using lattice::XYSpin;

constexpr std::uint64_t kLength = 32;
constexpr lattice::uint128 kSeed = 0x243f6a8885a308d3ULL;

template <class S>
double critical_temperature();
template <>
double critical_temperature<IsingSpin>() { return 4.51; }
template <>
double critical_temperature<XYSpin>() { return 2.20; }
template <>
double critical_temperature<HeisenbergSpin>() { return 1.443; }

using tolvex::bench::cubic_bonds;

template <class S>
lattice::LatticeGrid<S> cubic_lattice() {
  const std::vector<double> magnitudes{1.0};
  const lattice::InitialState state =
      std::is_same_v<S, XYSpin> ? lattice::InitialState::X : lattice::InitialState::Z;
  auto grid = lattice::build_lattice<S>({kLength, kLength, kLength}, 1, magnitudes,
                                        {true, true, true}, state, {}, cubic_bonds(), {},
                                        lattice::SimulationRng(kSeed));
  if (!grid) {
    std::fprintf(stderr, "%s\n", grid.error().message().c_str());
    std::abort();
  }
  return std::move(*grid);
}

void per_site(benchmark::State& state, double sites_per_iteration) {
  // Seconds per site, printed with an SI prefix ("28.2n" is 28.2 ns).
  state.counters["time_per_site"] =
      benchmark::Counter(sites_per_iteration * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class S>
void BM_MetropolisSweep(benchmark::State& state) {
  auto grid = cubic_lattice<S>();
  lattice::SimulationRng rng(kSeed);
  const double beta = 1.0 / critical_temperature<S>();
  for (int i = 0; i < 20; ++i) monte_carlo::metropolis_sweep(rng, beta, grid);
  for (auto _ : state) {
    monte_carlo::metropolis_sweep(rng, beta, grid);
    benchmark::ClobberMemory();
  }
  per_site(state, static_cast<double>(grid.num_sites));
}

template <class S>
void BM_WolffUpdate(benchmark::State& state) {
  auto grid = cubic_lattice<S>();
  lattice::SimulationRng rng(kSeed);
  monte_carlo::WolffWorkspace workspace;
  const double beta = 1.0 / critical_temperature<S>();
  for (int i = 0; i < 200; ++i) monte_carlo::wolff_update(rng, beta, grid.terms, grid, workspace);
  double flipped = 0.0;
  for (auto _ : state) {
    monte_carlo::wolff_update(rng, beta, grid.terms, grid, workspace);
    flipped += static_cast<double>(workspace.cluster_size);
  }
  state.counters["time_per_flipped_site"] =
      benchmark::Counter(flipped, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["mean_cluster"] = flipped / static_cast<double>(state.iterations());
}

template <class S>
void BM_TotalEnergy(benchmark::State& state) {
  auto grid = cubic_lattice<S>();
  lattice::SimulationRng rng(kSeed);
  for (int i = 0; i < 5; ++i) monte_carlo::metropolis_sweep(rng, 1.0 / critical_temperature<S>(), grid);
  for (auto _ : state) benchmark::DoNotOptimize(calculators::total_energy(grid));
  per_site(state, static_cast<double>(grid.num_sites));
}

template <class S>
void BM_RecordSample(benchmark::State& state) {
  auto grid = cubic_lattice<S>();
  lattice::SimulationRng rng(kSeed);
  for (int i = 0; i < 5; ++i) monte_carlo::metropolis_sweep(rng, 1.0 / critical_temperature<S>(), grid);
  // Every observable without groups: one energy pass and one magnetisation pass.
  const monte_carlo::ObservableSelection selection{0, true, true, true, true, true, true,
                                                   false, false, false, false};
  monte_carlo::StatsAccumulator<S> stats(selection, {}, grid.num_sites, 1, 1.0, 1.0);
  for (auto _ : state) {
    monte_carlo::record_sample(stats, grid);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(stats.sum_energy);
  per_site(state, static_cast<double>(grid.num_sites));
}

// ---- The floor: the Heisenberg sweep written by hand for this one lattice. ----

struct FlatHeisenberg {
  std::vector<double> spins;           // x, y, z per site
  std::vector<std::uint32_t> neighbors;  // six per site
  std::vector<double> couplings;         // six per site
};

FlatHeisenberg flat_copy(const lattice::LatticeGrid<HeisenbergSpin>& grid) {
  FlatHeisenberg flat;
  for (std::size_t i = 0; i < grid.num_sites; ++i) {
    flat.spins.insert(flat.spins.end(), {grid.spins[i].x, grid.spins[i].y, grid.spins[i].z});
    for (std::size_t b = 0; b < 6; ++b) {
      flat.neighbors.push_back(static_cast<std::uint32_t>(grid.sites[i].exchange_neighbors[b]));
      flat.couplings.push_back(grid.sites[i].exchanges[b]);
    }
  }
  return flat;
}

// The same operations in the same order as the generic sweep (so the same spins result): a
// fresh direction of length 1, both site energies over the six bonds, the Metropolis test.
void hand_written_sweep(lattice::SimulationRng& rng_in, double beta, FlatHeisenberg& lattice) {
  lattice::SimulationRng rng = rng_in;
  double* spins = lattice.spins.data();
  const std::uint32_t* neighbors = lattice.neighbors.data();
  const double* couplings = lattice.couplings.data();
  const std::size_t n = lattice.spins.size() / 3;
  for (std::size_t k = 0; k < n; ++k) {
    double a, b, q;
    do {
      a = rng.uniform_symmetric();
      b = rng.uniform_symmetric();
      q = a * a + b * b;
    } while (!(q < 1.0));
    const double t = 2.0 * std::sqrt(1.0 - q);
    const double tx = (a * t) * 1.0, ty = (b * t) * 1.0, tz = (1.0 - 2.0 * q) * 1.0;
    const double sx = spins[3 * k], sy = spins[3 * k + 1], sz = spins[3 * k + 2];
    double e_trial = -0.0, e_current = -0.0;
    for (int bnd = 0; bnd < 6; ++bnd) {
      const double* nj = spins + 3 * neighbors[6 * k + bnd];
      const double j = couplings[6 * k + bnd];
      e_trial = e_trial - ((nj[0] * tx + nj[1] * ty) + nj[2] * tz) * j;
      e_current = e_current - ((nj[0] * sx + nj[1] * sy) + nj[2] * sz) * j;
    }
    const double delta = (e_trial + 0.0) - (e_current + 0.0);
    bool accept = delta < 0.0;
    if (!accept) accept = std::exp(delta * (-beta)) > rng.uniform01();
    if (accept) {
      spins[3 * k] = tx;
      spins[3 * k + 1] = ty;
      spins[3 * k + 2] = tz;
    }
  }
  rng_in = rng;
}

void BM_HandWrittenHeisenbergSweep(benchmark::State& state) {
  auto grid = cubic_lattice<HeisenbergSpin>();
  FlatHeisenberg flat = flat_copy(grid);
  lattice::SimulationRng rng(kSeed);
  const double beta = 1.0 / critical_temperature<HeisenbergSpin>();
  for (int i = 0; i < 20; ++i) hand_written_sweep(rng, beta, flat);
  // The floor does exactly the generic kernel's work: check it once.
  {
    auto check = cubic_lattice<HeisenbergSpin>();
    lattice::SimulationRng a(kSeed), b(kSeed);
    FlatHeisenberg copy = flat_copy(check);
    for (int i = 0; i < 3; ++i) {
      monte_carlo::metropolis_sweep(a, beta, check);
      hand_written_sweep(b, beta, copy);
    }
    if (!(a.state == b.state) || flat_copy(check).spins != copy.spins) {
      state.SkipWithError("the hand-written sweep differs from the generic kernel");
      return;
    }
  }
  for (auto _ : state) {
    hand_written_sweep(rng, beta, flat);
    benchmark::ClobberMemory();
  }
  per_site(state, static_cast<double>(grid.num_sites));
}

// A different computation, for reference: dE = -h.(s' - s) with the local field h formed once.
void BM_HandWrittenHeisenbergLocalFieldSweep(benchmark::State& state) {
  auto grid = cubic_lattice<HeisenbergSpin>();
  FlatHeisenberg flat = flat_copy(grid);
  lattice::SimulationRng rng(kSeed);
  const double beta = 1.0 / critical_temperature<HeisenbergSpin>();
  for (auto _ : state) {
    double* spins = flat.spins.data();
    const std::size_t n = flat.spins.size() / 3;
    for (std::size_t k = 0; k < n; ++k) {
      double a, b, q;
      do {
        a = rng.uniform_symmetric();
        b = rng.uniform_symmetric();
        q = a * a + b * b;
      } while (!(q < 1.0));
      const double t = 2.0 * std::sqrt(1.0 - q);
      const double tx = a * t, ty = b * t, tz = 1.0 - 2.0 * q;
      double hx = 0, hy = 0, hz = 0;
      for (int bnd = 0; bnd < 6; ++bnd) {
        const double* nj = spins + 3 * flat.neighbors[6 * k + bnd];
        const double j = flat.couplings[6 * k + bnd];
        hx += j * nj[0];
        hy += j * nj[1];
        hz += j * nj[2];
      }
      const double delta = -(hx * (tx - spins[3 * k]) + hy * (ty - spins[3 * k + 1]) +
                             hz * (tz - spins[3 * k + 2]));
      if (delta < 0.0 || std::exp(delta * (-beta)) > rng.uniform01()) {
        spins[3 * k] = tx;
        spins[3 * k + 1] = ty;
        spins[3 * k + 2] = tz;
      }
    }
    benchmark::ClobberMemory();
  }
  per_site(state, static_cast<double>(grid.num_sites));
}

BENCHMARK_TEMPLATE(BM_MetropolisSweep, IsingSpin)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_MetropolisSweep, XYSpin)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_MetropolisSweep, HeisenbergSpin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandWrittenHeisenbergSweep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandWrittenHeisenbergLocalFieldSweep)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_WolffUpdate, IsingSpin)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_WolffUpdate, XYSpin)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_WolffUpdate, HeisenbergSpin)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_TotalEnergy, IsingSpin)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_TotalEnergy, XYSpin)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_TotalEnergy, HeisenbergSpin)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_RecordSample, IsingSpin)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_RecordSample, XYSpin)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_RecordSample, HeisenbergSpin)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
