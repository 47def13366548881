// Seeded whole runs whose every number is pinned by a digest recorded from the plain kernels:
// the spins and the generator after every step, every dE, bond weight, join and dE_A the kernel
// computed, the total energy, every sum of the statistics after every sample, and the finished
// results. Any change of floating-point order, grouping or draw order changes a digest.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "testing/built.hpp"
#include "calculators/total_energy.hpp"
#include "lattice/build_lattice.hpp"
#include "monte_carlo/metropolis_sweep.hpp"
#include "monte_carlo/monte_carlo_step.hpp"
#include "monte_carlo/stats_accumulator.hpp"
#include "monte_carlo/wolff_update.hpp"
#include "testing/nearest_neighbour_bonds.hpp"

namespace tolvex::monte_carlo {
namespace {

using lattice::ExchangeBond;
using lattice::HeisenbergSpin;
using lattice::InitialState;
using lattice::IsingSpin;
using lattice::LatticeGrid;
using lattice::SimulationRng;
using lattice::XYSpin;

// FNV-1a over the bytes of every value added.
class Digest {
 public:
  // Each byte is mixed in before the multiplication, so the result depends on the order of the
  // values as well as on the values themselves. Doubles enter as their raw bits: 0.0 and -0.0 give
  // different digests, and the recorded digests hold only for the byte order they were made with.
  void add_bytes(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) hash_ = (hash_ ^ bytes[i]) * 0x100000001b3ULL;
  }
  void add(double x) { add_bytes(&x, sizeof x); }
  void add(std::uint64_t x) { add_bytes(&x, sizeof x); }
  // Widened to eight bytes, so a flag is hashed as the integer 0 or 1.
  void add(bool x) { add(std::uint64_t{x}); }
  void add(const std::optional<double>& x) {
    // The presence flag goes in first, so a missing result differs from a present 0.0.
    add(x.has_value());
    if (x) add(*x);
  }
  void add(const std::optional<std::vector<double>>& x) {
    add(x.has_value());
    if (x)
      for (const double v : *x) add(v);
  }
  template <class S>
  void add_spins(const std::vector<S>& spins) {
    // Hashes the spins' memory directly, which is only repeatable while S has no padding bytes, as
    // their contents are unspecified.
    add_bytes(spins.data(), spins.size() * sizeof(S));
  }
  std::uint64_t value() const { return hash_; }

 private:
  // The standard 64-bit FNV offset basis. Changing it would invalidate all recorded digests at
  // once.
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

enum class Kind { Mixed, Cubic };

// Mixed: two sublattices of magnitudes 1 and 1.5 on a 4x3x3 box that is open along axis 2 (so
// bond counts differ between sites), ferro- and antiferromagnetic bonds, some listed at one
// site only, tilted anisotropy axes and three output groups. Cubic: a periodic 6x6x6 simple
// cubic lattice with J = 1 and no anisotropy, one group.
template <class S>
LatticeGrid<S> golden_lattice(Kind kind) {
  // 4 * 3 * 3 cells with two sublattices give 72 sites. The magnitudes, groups and anisotropy
  // entries are indexed by sublattice number.
  if (kind == Kind::Mixed) {
    const std::vector<double> magnitudes{1.0, 1.5};
    const std::vector<std::vector<std::uint64_t>> groups{{0}, {1}, {0, 1}};
    // The first eight entries form four pairs of a bond and its reverse, with opposite offsets and
    // equal J. The last one, 0.11 along axis 2, has no reverse entry and is therefore the bond
    // listed at one site only.
    const std::vector<ExchangeBond> bonds{
        {0, 1, {0, 0, 0}, 1.0},  {1, 0, {0, 0, 0}, 1.0},   {0, 0, {1, 0, 0}, 0.7},
        {0, 0, {-1, 0, 0}, 0.7}, {1, 1, {0, 1, 0}, -0.4},  {1, 1, {0, -1, 0}, -0.4},
        {0, 1, {0, 0, 1}, 0.3},  {1, 0, {0, 0, -1}, 0.3},  {0, 0, {0, 0, 1}, 0.11}};
    // Both axes have unit length; the second is tilted in the xz plane, with 0.36 + 0.64 = 1. The
    // two strengths have opposite signs.
    const std::vector<lattice::SublatticeAnisotropy> anisotropy{{{0.0, 0.0, 1.0}, 0.5},
                                                               {{0.6, 0.0, 0.8}, -0.25}};
    // The starting spins come from a generator of their own with a fixed seed, so they don't use
    // up draws of the run's generator.
    auto grid = lattice::build_lattice<S>({4, 3, 3}, 2, magnitudes, {true, true, false},
                                          InitialState::Random, groups, bonds, anisotropy,
                                          SimulationRng(0x9e3779b97f4a7c15ULL));
    return tolvex::testing::built(std::move(grid));
  }
  const std::vector<double> magnitudes{1.0};
  const std::vector<std::vector<std::uint64_t>> groups{{0}};
  auto grid = lattice::build_lattice<S>({6, 6, 6}, 1, magnitudes, {true, true, true},
                                        InitialState::Random, groups,
                                        tolvex::testing::nearest_neighbour_bonds(3, 1.0), {},
                                        SimulationRng(0x2545f4914f6cdd1dULL));
  return tolvex::testing::built(std::move(grid));
}

// The sums are cumulative and hashed after every sample, so a rounding difference in one sample
// enters the digest at once. The order of the additions here is part of the recorded digests:
// moving a line changes them all.
template <class S>
void add_stats(Digest& digest, const StatsAccumulator<S>& stats) {
  for (const S& v : stats.group_sum) digest.add_bytes(&v, sizeof v);
  for (const double v : stats.group_sum_sq) digest.add(v);
  for (const double v : stats.group_abs_sum) digest.add(v);
  digest.add(stats.sum_energy);
  digest.add(stats.sum_energy_sq);
  digest.add_bytes(&stats.sum_magnetization, sizeof(S));
  digest.add(stats.sum_magnetization_sq);
  digest.add(stats.sum_abs_magnetization);
  digest.add(stats.samples);
}

void add_trace(Digest& digest, const KernelTrace& trace) {
  // energy_changes and accepted are parallel lists, so each energy change is hashed together with
  // its own decision.
  for (std::size_t k = 0; k < trace.energy_changes.size(); ++k) {
    digest.add(trace.energy_changes[k]);
    // bool{} makes the element a plain bool, so the bool overload of add is chosen.
    digest.add(bool{trace.accepted[k]});
  }
  for (const KernelTrace::Bond& bond : trace.bonds) {
    digest.add(bond.neighbor);
    digest.add(bond.x);
    digest.add(bond.joined);
  }
  // No list length is hashed, so a list left empty by the kernel in use contributes nothing.
  for (const double d : trace.cluster_energy_changes) digest.add(d);
}

// The run: `steps` steps through monte_carlo_step, a sample of every observable after each;
// the traced kernel runs alongside on a second lattice and must agree with the run's spins
// and generator at every step.
template <class S>
std::uint64_t golden_digest(Kind kind, bool wolff, double beta, int steps) {
  // Both calls build the same lattice from the same seed, so the plain and traced runs start from
  // identical spins.
  auto grid = golden_lattice<S>(kind);
  auto traced = golden_lattice<S>(kind);
  // Selects all ten observables, so every sum that add_stats hashes is really accumulated.
  const ObservableSelection all{{true, true, true, true, true, true, true, true, true, true},
                                grid.groups.size()};
  // Has to repeat the groups used in golden_lattice for the same kind; the two lists are kept in
  // step by hand.
  std::vector<std::vector<std::uint64_t>> configured_groups =
      kind == Kind::Mixed ? std::vector<std::vector<std::uint64_t>>{{0}, {1}, {0, 1}}
                          : std::vector<std::vector<std::uint64_t>>{{0}};
  // The last argument is the temperature. An infinite beta turns it into exactly 0.
  StatsAccumulator<S> stats(all, configured_groups, grid.num_sites, grid.sublattices, 1.0,
                            1.0 / beta);
  Replica replica{wolff ? UpdateAlgorithm{Wolff{grid.terms}} : UpdateAlgorithm{Metropolis{}},
                  SimulationRng(0x5eed5eed), beta, {}};
  // Must have the same seed as the replica's generator, or the comparisons in the loop fail from
  // the first step.
  SimulationRng traced_rng(0x5eed5eed);
  // Kept across steps, so any state left over from one cluster update would show up as a mismatch
  // in a later one.
  WolffWorkspace workspace;
  Digest digest;
  for (int step = 0; step < steps; ++step) {
    // A new trace for each step, so the digest receives the records of this step alone and none
    // are counted twice.
    KernelTrace trace;
    monte_carlo_step(replica, grid);
    if (wolff) {
      // Advances the second lattice with its own terms and generator, so the two runs share no
      // mutable state and agreement means that tracing changes neither the physics nor the draws.
      wolff_update(traced_rng, beta, traced.terms, traced, workspace, trace);
    } else {
      metropolis_sweep(traced_rng, beta, traced, trace);
    }
    // EXPECT and not ASSERT, which couldn't be used in a function returning a value. After a first
    // mismatch the later steps usually report too, so the lowest step number is the one to look
    // at.
    EXPECT_TRUE(grid.spins == traced.spins) << "step " << step;
    EXPECT_TRUE(replica.rng.state == traced_rng.state) << "step " << step;
    record_sample(stats, grid);
    digest.add_spins(grid.spins);
    // The 128-bit state is split into its low and high 64 bits, in that order, to fit the integer
    // overload of add.
    digest.add(static_cast<std::uint64_t>(replica.rng.state));
    digest.add(static_cast<std::uint64_t>(replica.rng.state >> 64));
    add_trace(digest, trace);
    // Computed from the whole lattice and not from the accumulated energy changes, so it ties the
    // digest to the energy of the actual spins.
    digest.add(calculators::total_energy(grid));
    add_stats(digest, stats);
  }
  // Runs once after the last sample. The results are optional, and whether each is present is
  // hashed along with its value.
  const TemperatureResult result = finalize_temperature(stats);
  digest.add(result.energy);
  digest.add(result.heat_capacity);
  digest.add(result.magnetization);
  digest.add(result.susceptibility);
  digest.add(result.magnetization_abs);
  digest.add(result.susceptibility_abs);
  digest.add(result.group_magnetization);
  digest.add(result.group_susceptibility);
  digest.add(result.group_magnetization_abs);
  digest.add(result.group_susceptibility_abs);
  return digest.value();
}

// An infinite beta stands for T = 0, since 1.0 / beta is then 0. It drives the kernels through
// products such as beta * dE with an infinite factor.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct GoldenCase {
  const char* name;
  // Points to golden_digest for one spin type. All instantiations share this signature, so runs of
  // different types fit in one table.
  std::uint64_t (*run)(Kind, bool, double, int);
  Kind kind;
  bool wolff;
  double beta;
  int steps;
  std::uint64_t digest;
};

// Each digest belongs to its exact beta and step count, so changing either means recording a new
// digest. For the same lattice and temperature the Wolff runs take twice as many steps as the
// Metropolis runs.
const GoldenCase kGoldenCases[] = {
    // clang-format off
    {"Ising, mixed, Metropolis, beta 0.9",        golden_digest<IsingSpin>,      Kind::Mixed, false, 0.9,       40, 0x1c7b0c94b098c2da},
    {"Ising, mixed, Metropolis, T = 0",           golden_digest<IsingSpin>,      Kind::Mixed, false, kInfinity, 10, 0x0396c8cec90b0e0e},
    {"Ising, mixed, Wolff, beta 0.9",             golden_digest<IsingSpin>,      Kind::Mixed, true,  0.9,       80, 0x85186366e7d49554},
    {"Ising, mixed, Wolff, T = 0",                golden_digest<IsingSpin>,      Kind::Mixed, true,  kInfinity, 20, 0xd8065623f82c657c},
    {"Ising, cubic, Metropolis, T = 4.51",        golden_digest<IsingSpin>,      Kind::Cubic, false, 1 / 4.51,  40, 0x94548b6d8c7a012b},
    {"Ising, cubic, Metropolis, T = 0",           golden_digest<IsingSpin>,      Kind::Cubic, false, kInfinity, 10, 0x20605cb94cc6919d},
    {"Ising, cubic, Wolff, T = 4.51",             golden_digest<IsingSpin>,      Kind::Cubic, true,  1 / 4.51,  80, 0x0cabc2618eda828c},
    {"Ising, cubic, Wolff, T = 0",                golden_digest<IsingSpin>,      Kind::Cubic, true,  kInfinity, 20, 0x4e31efd5e3b9967d},
    {"XY, mixed, Metropolis, beta 0.9",           golden_digest<XYSpin>,         Kind::Mixed, false, 0.9,       40, 0x79821ce2fc33db90},
    {"XY, mixed, Metropolis, T = 0",              golden_digest<XYSpin>,         Kind::Mixed, false, kInfinity, 10, 0x190bb9215d183fcf},
    {"XY, mixed, Wolff, beta 0.9",                golden_digest<XYSpin>,         Kind::Mixed, true,  0.9,       80, 0x8d326861d8a976fa},
    {"XY, mixed, Wolff, T = 0",                   golden_digest<XYSpin>,         Kind::Mixed, true,  kInfinity, 20, 0xe867ed8a22656398},
    {"XY, cubic, Metropolis, T = 2.2",            golden_digest<XYSpin>,         Kind::Cubic, false, 1 / 2.2,   40, 0xde27861e876a4be8},
    {"XY, cubic, Wolff, T = 2.2",                 golden_digest<XYSpin>,         Kind::Cubic, true,  1 / 2.2,   80, 0xc68e04c7fb686dff},
    {"Heisenberg, mixed, Metropolis, beta 0.9",   golden_digest<HeisenbergSpin>, Kind::Mixed, false, 0.9,       40, 0x20997a0597f0ed1a},
    {"Heisenberg, mixed, Metropolis, T = 0",      golden_digest<HeisenbergSpin>, Kind::Mixed, false, kInfinity, 10, 0xf02ce04bf73f7378},
    {"Heisenberg, mixed, Wolff, beta 0.9",        golden_digest<HeisenbergSpin>, Kind::Mixed, true,  0.9,       80, 0x26da9ac82773d451},
    {"Heisenberg, mixed, Wolff, T = 0",           golden_digest<HeisenbergSpin>, Kind::Mixed, true,  kInfinity, 20, 0xc3871d3f2063faa5},
    {"Heisenberg, cubic, Metropolis, T = 1.443",  golden_digest<HeisenbergSpin>, Kind::Cubic, false, 1 / 1.443, 40, 0x39a35dcd16a49624},
    {"Heisenberg, cubic, Wolff, T = 1.443",       golden_digest<HeisenbergSpin>, Kind::Cubic, true,  1 / 1.443, 80, 0x4a6ad3844a30ba78},
    // clang-format on
};

TEST(GoldenRunTest, EveryNumberOfSeededRunsIsUnchanged) {
  for (const GoldenCase& c : kGoldenCases) {
    const std::uint64_t digest = c.run(c.kind, c.wolff, c.beta, c.steps);
    char text[24];
    // Prints in the table's own form, zero-padded to 16 digits, so it can be compared directly.
    // "0x", 16 digits and the terminator need 19 of the 24 characters.
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(digest));
    // A mismatch doesn't stop the loop, so one run lists every case whose digest changed. The
    // pattern of names hints at the cause: failures in one spin type or one algorithm point there.
    EXPECT_EQ(digest, c.digest) << c.name << ": digest " << text;
  }
}

}  // namespace
}  // namespace tolvex::monte_carlo
