// Saving the snapshot archive of one temperature: 16 snapshots of a 32x32x32 Heisenberg
// lattice (one sublattice, six nearest-neighbour bonds, J = 1, kB = 1) taken one Metropolis
// sweep apart near the ordering temperature, written as the measurement list (12.6 MB of
// .npy data) at compression levels 0 (stored), 1 and 6 (DEFLATE). The rate counts the
// uncompressed .npy bytes; "ratio" is the archive size over those bytes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lattice/build_lattice.hpp"
#include "lattice/spins_to_array.hpp"
#include "monte_carlo/metropolis_sweep.hpp"
#include "runner/output/snapshot_archive.hpp"
#include "testing/nearest_neighbour_bonds.hpp"

namespace {

using namespace tolvex;
using lattice::HeisenbergSpin;

constexpr std::uint64_t kLength = 32;
constexpr std::size_t kSnapshots = 16;
constexpr lattice::uint128 kSeed = 0x13198a2e03707344ULL;

const std::vector<lattice::SnapshotArray>& heisenberg_snapshots() {
  static const std::vector<lattice::SnapshotArray> snapshots = [] {
    const std::vector<double> magnitudes{1.0};
    auto grid = lattice::build_lattice<HeisenbergSpin>(
        {kLength, kLength, kLength}, 1, magnitudes, {true, true, true},
        lattice::InitialState::Random, {}, testing::nearest_neighbour_bonds(3, 1.0), {},
        lattice::SimulationRng(kSeed));
    if (!grid) {
      std::fprintf(stderr, "%s\n", grid.error().message().c_str());
      std::abort();
    }
    lattice::SimulationRng rng(kSeed);
    const double beta = 1.0 / 1.443;
    for (int i = 0; i < 20; ++i) monte_carlo::metropolis_sweep(rng, beta, *grid);
    std::vector<lattice::SnapshotArray> list;
    for (std::size_t k = 0; k < kSnapshots; ++k) {
      monte_carlo::metropolis_sweep(rng, beta, *grid);
      list.push_back(lattice::spins_to_array(*grid));
    }
    return list;
  }();
  return snapshots;
}

void BM_SaveSnapshots(benchmark::State& state) {
  const auto level = static_cast<std::uint64_t>(state.range(0));
  const auto& steps = heisenberg_snapshots();
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("tolvex_archive_bench_" + std::to_string(::getpid()) + ".npz");
  const std::string file = path.string();
  for (auto _ : state) {
    if (auto saved = runner::save_snapshots(file, {}, steps, level); !saved) {
      state.SkipWithError(saved.error().message().c_str());
      break;
    }
  }
  // Both members' .npy bytes: the empty equilibration member is its 128-byte header.
  const double npy_bytes =
      128.0 + 128.0 + static_cast<double>(kSnapshots * steps.front().data.size() * sizeof(double));
  state.SetBytesProcessed(static_cast<std::int64_t>(npy_bytes) * state.iterations());
  std::error_code ignored;
  state.counters["ratio"] =
      static_cast<double>(std::filesystem::file_size(path, ignored)) / npy_bytes;
  std::filesystem::remove(path, ignored);
}

BENCHMARK(BM_SaveSnapshots)
    ->ArgName("level")
    ->Arg(0)
    ->Arg(1)
    ->Arg(6)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
