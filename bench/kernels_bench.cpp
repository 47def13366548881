// The innermost loops on a 32x32x32 simple cubic lattice with six nearest-neighbour bonds per
// site (J = 1, kB = 1): Metropolis sweeps and Wolff updates of every spin type near its
// ordering temperature, the total energy and one sample of the statistics, and the hand-written
// floors of hand_written_floors.hpp. kernel_ratios prints the ratios between them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cubic_lattice.hpp"
#include "hand_written_floors.hpp"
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

// 32 per side gives 32768 sites, the count that per_site multiplies by the iterations.
constexpr std::uint64_t kLength = 32;
// Seeds the lattice and every generator below, so each benchmark draws the same stream on every
// run. The equality check in BM_HandWrittenHeisenbergSweep relies on both of its generators
// starting from one seed.
constexpr lattice::uint128 kSeed = 0x243f6a8885a308d3ULL;

using tolvex::bench::critical_temperature;

template <class S>
lattice::LatticeGrid<S> cubic_lattice() {
  return tolvex::bench::cubic_lattice<S>(kLength, kSeed);
}

// Must be called after the timing loop, when state.iterations() is final. kIsRate divides the site
// total by the elapsed seconds and kInvert turns that into seconds per site: 32768 sites in 1 ms
// per iteration gives about 30.5 ns.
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
  // The lattice starts fully aligned; these untimed sweeps disorder it, so the loop does not time
  // the unusual acceptance rate of the ordered start.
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
  // One update flips a single cluster rather than visiting the whole lattice, so the warm-up takes
  // far more updates than the 20 sweeps of the Metropolis case.
  for (int i = 0; i < 200; ++i) monte_carlo::wolff_update(rng, beta, grid.terms, grid, workspace);
  double flipped = 0.0;
  for (auto _ : state) {
    monte_carlo::wolff_update(rng, beta, grid.terms, grid, workspace);
    // cluster_size belongs to the latest update, so it has to be added up inside the loop.
    flipped += static_cast<double>(workspace.cluster_size);
  }
  // Divides by sites flipped, not by iterations, because cluster sizes vary. Clusters of 100 and
  // 300 sites taking 4 us together give 10 ns per flipped site and a mean_cluster of 200.
  state.counters["time_per_flipped_site"] =
      benchmark::Counter(flipped, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["mean_cluster"] = flipped / static_cast<double>(state.iterations());
}

template <class S>
void BM_TotalEnergy(benchmark::State& state) {
  auto grid = cubic_lattice<S>();
  lattice::SimulationRng rng(kSeed);
  for (int i = 0; i < 5; ++i) monte_carlo::metropolis_sweep(rng, 1.0 / critical_temperature<S>(), grid);
  // DoNotOptimize keeps the otherwise unused energy alive, so the call cannot be dropped.
  for (auto _ : state) benchmark::DoNotOptimize(calculators::total_energy(grid));
  per_site(state, static_cast<double>(grid.num_sites));
}

template <class S>
void BM_RecordSample(benchmark::State& state) {
  auto grid = cubic_lattice<S>();
  lattice::SimulationRng rng(kSeed);
  for (int i = 0; i < 5; ++i) monte_carlo::metropolis_sweep(rng, 1.0 / critical_temperature<S>(), grid);
  // Every observable without groups: one energy pass and one magnetisation pass.
  const monte_carlo::ObservableSelection selection{
      {true, true, true, true, true, true, false, false, false, false}, 0};
  // No groups are passed; the last two arguments are kB and the temperature, in the order
  // run_bench.cpp passes them. The one accumulator collects over all iterations.
  monte_carlo::StatsAccumulator<S> stats(selection, {}, grid.num_sites, 1, 1.0, 1.0);
  for (auto _ : state) {
    // No sweep runs between samples, so only the sampling is timed.
    monte_carlo::record_sample(stats, grid);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(stats.sum_energy);
  per_site(state, static_cast<double>(grid.num_sites));
}

// ---- The floors: the sweeps written by hand for this one lattice (hand_written_floors.hpp). ----

void BM_HandWrittenHeisenbergSweep(benchmark::State& state) {
  // Only supplies the spins and bonds for the flat copy and the site count; the timed sweeps
  // change `flat`.
  auto grid = cubic_lattice<HeisenbergSpin>();
  tolvex::bench::FlatLattice flat = tolvex::bench::flat_copy(grid);
  lattice::SimulationRng rng(kSeed);
  const double beta = 1.0 / critical_temperature<HeisenbergSpin>();
  // The exact floor does exactly the generic kernel's work: check it once.
  {
    auto check = cubic_lattice<HeisenbergSpin>();
    lattice::SimulationRng a(kSeed), b(kSeed);
    // Copied before either side sweeps, so both start from identical spins.
    tolvex::bench::FlatLattice copy = tolvex::bench::flat_copy(check);
    for (int i = 0; i < 3; ++i) {
      monte_carlo::metropolis_sweep(a, beta, check);
      tolvex::bench::heisenberg_exact_sweep(b, beta, copy);
    }
    // The comparison has no tolerance. A draw is made only when the energy does not fall, so one
    // differing decision can shift the generator state as well as the spins. Reordering the
    // arithmetic in either sweep can therefore trip this check.
    if (!(a.state == b.state) || tolvex::bench::flat_copy(check).spins != copy.spins) {
      state.SkipWithError("the hand-written sweep differs from the generic kernel");
      return;
    }
  }
  for (auto _ : state) {
    tolvex::bench::heisenberg_exact_sweep(rng, beta, flat);
    benchmark::ClobberMemory();
  }
  per_site(state, static_cast<double>(grid.num_sites));
}

// S must match Sweep, because FlatLattice does not record its spin type. The Heisenberg sweep on
// an Ising copy would index up to 3 * 32767 + 2 = 98301 + 2 in an array of 32768 values. Passing
// the function as a template argument fixes the call target at compile time.
template <class S, void (*Sweep)(lattice::SimulationRng&, double, tolvex::bench::FlatLattice&)>
void BM_HandWrittenLocalFieldSweep(benchmark::State& state) {
  auto grid = cubic_lattice<S>();
  tolvex::bench::FlatLattice flat = tolvex::bench::flat_copy(grid);
  lattice::SimulationRng rng(kSeed);
  const double beta = 1.0 / critical_temperature<S>();
  for (auto _ : state) {
    Sweep(rng, beta, flat);
    benchmark::ClobberMemory();
  }
  per_site(state, static_cast<double>(grid.num_sites));
}

// The unit applies to the time columns only, not to the counters: at 28.2 ns per site a sweep
// shows as about 924 us.
BENCHMARK_TEMPLATE(BM_MetropolisSweep, IsingSpin)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_MetropolisSweep, XYSpin)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_MetropolisSweep, HeisenbergSpin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandWrittenHeisenbergSweep)->Unit(benchmark::kMicrosecond);
// Name replaces the generated one, which would spell out the template arguments.
BENCHMARK_TEMPLATE(BM_HandWrittenLocalFieldSweep, IsingSpin, tolvex::bench::ising_local_field_sweep)
    ->Name("BM_HandWrittenIsingLocalFieldSweep")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_HandWrittenLocalFieldSweep, HeisenbergSpin,
                   tolvex::bench::heisenberg_local_field_sweep)
    ->Name("BM_HandWrittenHeisenbergLocalFieldSweep")->Unit(benchmark::kMicrosecond);
// Time per iteration follows the cluster size here; time_per_flipped_site is the figure to compare
// between spin types.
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

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
