/*
 * Compares replica exchange, the chunked sweeps and the complete tempering run with sequential
 * replays that must agree exactly. tempering_plan and make_ensemble prepare the state, temper runs
 * the mode on a thread pool, and replay or temper_by_hand work out the expected outcome from an
 * equal ensemble. A swap moves beta and accumulator between replicas while the lattices stay, so
 * the data of temperature k is found through replica_of_temperature, or through permutation_of
 * after a run. Sampling and snapshots follow sweep numbers counted over the whole run,
 * equilibration included. Further tests cover progress output, archives, failures and a run from a
 * TOML text to its table.
 */
#include "runner/parallel_tempering.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.hpp"
#include "testing/config_fixtures.hpp"
#include "testing/temp_dir.hpp"
#include "testing/archive_members.hpp"
#include "calculators/total_energy.hpp"
#include "lattice/build_lattice.hpp"
#include "lattice/spins_to_array.hpp"
#include "monte_carlo/monte_carlo_step.hpp"
#include "monte_carlo/replica_exchange.hpp"
#include "testing/progress_frames.hpp"
#include "replica_records.hpp"
#include "runner/run_simulation.hpp"
#include "runner/temperature_jobs.hpp"
#include "runner_log.hpp"

namespace tolvex::runner {
namespace {

using lattice::HeisenbergSpin;
using lattice::IsingSpin;
using lattice::SimulationRng;
using lattice::SnapshotArray;
using monte_carlo::Replica;
using monte_carlo::TemperatureResult;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using monte_carlo::Ensemble;
using testing::make_ensemble;
using testing::member_shape;
using testing::read_file;
using testing::TempDir;
using testing::progress_frames::SteppingClock;

// A 2x2x2 periodic lattice of one sublattice measured with energy and both magnetisations.
// Without bonds every lattice has the total energy -0.0, so every attempted swap between
// finite betas is accepted and the permutation follows from the swap steps alone.
RunPlan tempering_plan(std::vector<double> temperatures, std::uint64_t equilibration_steps,
                         std::uint64_t measurement_steps, std::uint64_t pt_interval,
                         std::uint64_t stats_interval = 1, bool bonds = false) {
  config::Config config = testing::cube_config(std::move(temperatures), equilibration_steps,
                                               measurement_steps, stats_interval);
  config.simulation.pt_interval = pt_interval;
  // temper builds its pool from this value. Tests that need another number of workers change the
  // plan or build their own pool.
  config.simulation.num_threads = 2;
  config.output.magnetization_abs = true;
  return testing::plan_of(config, bonds ? testing::kNearestNeighbours
                                        : std::vector<lattice::ExchangeBond>{});
}

// A random initial state gives every site of a sublattice the same spin; a few sweeps at a
// high temperature (on a copy of each replica) spread the lattices over distinct states.
template <lattice::Spin S>
void scramble(Ensemble<S>& ensemble) {
  for (std::size_t i = 0; i < ensemble.size(); ++i) {
    // The copy carries its own generator and beta, so the real replica keeps both as they were.
    // Two ensembles made from the same plan are therefore scrambled identically, which the order
    // test needs for its expected ensemble.
    Replica hot = ensemble[i].replica;
    hot.beta = 1.0;
    for (int sweep = 0; sweep < 3; ++sweep) monte_carlo::monte_carlo_step(hot, ensemble[i].lattice);
  }
}

// Gives Ising lattice i the first i + 1 sites up and the others down: patterns that stay
// distinct, also up to a sign, as long as there are no bonds.
void distinguish(Ensemble<IsingSpin>& ensemble) {
  for (std::size_t i = 0; i < ensemble.size(); ++i) {
    auto& spins = ensemble[i].lattice.spins;
    // On the 8 sites lattice 0 has 1 spin up, lattice 1 has 2 and lattice 2 has 3, so a snapshot
    // shows which replica it came from.
    for (std::size_t j = 0; j < spins.size(); ++j) spins[j].value = j <= i ? 1.0 : -1.0;
  }
}

// A function that returns a value cannot use gtest's ASSERT macros, and without a pool no test
// could go on, so a failure ends the test program.
ThreadPool make_pool(std::uint64_t workers) {
  auto pool = ThreadPool::build(workers);
  if (!pool) std::abort();
  return std::move(*pool);
}

template <lattice::Spin S>
Expected<std::vector<TemperatureResult>> temper(const RunPlan& plan, Ensemble<S>& ensemble,
                                                std::uint64_t log_interval = 0) {
  // The mode is started from inside the pool through run_blocking and also receives the pool
  // itself. The pool is local, so its threads do not outlive the call. A log interval of 0 turns
  // the progress lines off.
  ThreadPool pool = make_pool(plan.num_threads);
  return pool.run_blocking([&] {
    return run_parallel_tempering<S>(plan, ensemble,
                                     ProgressSettings{log_interval, false},
                                     ProgressBar::hidden(plan.equilibration_steps +
                                                         plan.measurement_steps),
                                     pool);
  });
}

// replica_of_temperature as the replicas' betas tell it (the temperatures must be distinct).
template <lattice::Spin S>
std::vector<std::uint64_t> permutation_of(const RunPlan& plan, const Ensemble<S>& ensemble) {
  // Element k is the index of the replica that now carries temperature k. After a run this is the
  // one way for a test to learn the order, because the mode keeps its own list internal.
  std::vector<std::uint64_t> permutation;
  for (const double temperature : plan.temperatures) {
    const double beta =
        monte_carlo::inverse_temperature(plan.boltzmann_constant, temperature);
    // The ensemble size serves as "not found": it differs from every valid index, so the
    // comparison with an expected permutation fails.
    std::uint64_t found = ensemble.size();
    for (std::size_t i = 0; i < ensemble.size(); ++i) {
      // Exact equality is intended, as swaps hand betas on unchanged. With equal temperatures the
      // last match would win, hence the demand for distinct ones.
      if (ensemble[i].replica.beta == beta) found = i;
    }
    permutation.push_back(found);
  }
  return permutation;
}

// Two missing values are equal, and so are two NaNs, which plain == would reject. NaN is a regular
// result here: a run without samples gives a NaN energy.
bool same_value(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return (std::isnan(*a) && std::isnan(*b)) || *a == *b;
}

void expect_same_result(const TemperatureResult& actual, const TemperatureResult& expected) {
  EXPECT_EQ(actual.temperature, expected.temperature);
  EXPECT_TRUE(same_value(actual.energy, expected.energy));
  EXPECT_TRUE(same_value(actual.heat_capacity, expected.heat_capacity));
  EXPECT_TRUE(same_value(actual.magnetization, expected.magnetization));
  EXPECT_TRUE(same_value(actual.magnetization_abs, expected.magnetization_abs));
  EXPECT_TRUE(same_value(actual.susceptibility, expected.susceptibility));
}

// Step s tries the pairs (k, k + 1) with k = s % 2, s % 2 + 2 and so on. Neighbouring pairs thus
// alternate from step to step, and a temperature without a partner stays where it is.
TEST(ReplicaExchangeStep, PairsStartAtTheParityOfTheStep) {
  struct Case {
    std::size_t count;
    std::uint64_t step;
    std::vector<std::uint64_t> permutation;
  };
  // With 5 temperatures, step 3 is odd and starts at 1, so the pairs (1, 2) and (3, 4) swap and
  // give 0, 2, 1, 4, 3. With 2 temperatures an odd step has no pair at all.
  const Case cases[] = {
      {2, 1, {0, 1}},       {2, 2, {1, 0}},          {2, 3, {0, 1}},
      {3, 1, {0, 2, 1}},    {3, 2, {1, 0, 2}},       {4, 1, {0, 2, 1, 3}},
      {4, 4, {1, 0, 3, 2}}, {5, 2, {1, 0, 3, 2, 4}}, {5, 3, {0, 2, 1, 4, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " temperatures, step " << c.step);
    std::vector<double> temperatures;
    for (std::size_t i = 0; i < c.count; ++i) temperatures.push_back(1.0 + i);
    const auto plan = tempering_plan(temperatures, 1, 1, 1);
    auto ensemble = make_ensemble<IsingSpin>(plan);
    // The sample counts serve as labels: after the step they show where each accumulator has gone.
    for (std::size_t i = 0; i < c.count; ++i) ensemble[i].accumulator.samples = 10 + i;
    const auto spins_before = ensemble[0].lattice.spins;
    std::vector<std::uint64_t> replica_of_temperature(c.count);
    for (std::size_t i = 0; i < c.count; ++i) replica_of_temperature[i] = i;
    SimulationRng rng(12345);
    // Copied before the step, to be advanced by hand and compared with the generator that was
    // used.
    SimulationRng expected_rng = rng;

    monte_carlo::replica_exchange_step<IsingSpin>(c.step, ensemble, replica_of_temperature, rng);

    EXPECT_EQ(replica_of_temperature, c.permutation);
    std::size_t pairs = 0;
    for (std::size_t k = 0; k < c.count; ++k) {
      const std::uint64_t replica = c.permutation[k];
      // Counts displaced positions, not pairs. Each swap displaces two, which is why the count is
      // halved below.
      if (replica != k) ++pairs;
      // The temperature at position k moved to replica permutation[k] with its beta and its
      // whole accumulator; the lattices stayed where they were.
      EXPECT_EQ(ensemble[replica].replica.beta, 1.0 / (plan.boltzmann_constant * (1.0 + k)));
      EXPECT_EQ(ensemble[replica].accumulator.temperature, 1.0 + k);
      EXPECT_EQ(ensemble[replica].accumulator.samples, 10 + k);
    }
    EXPECT_EQ(ensemble[0].lattice.spins, spins_before);
    // Without bonds every attempted pair is accepted, so the number of swaps equals the number of
    // attempts and of draws.
    for (std::size_t draw = 0; draw < pairs / 2; ++draw) expected_rng.uniform01();
    EXPECT_EQ(rng.state, expected_rng.state) << "one uniform per attempted pair";
  }
}

TEST(ReplicaExchangeStep, ZeroTemperaturePairsFollowTheEnergies) {
  struct Case {
    double t_k, t_k1;
    bool low_energy_first;
    bool swapped;
  };
  // A zero temperature takes the state of lower energy. At T = 0 and 5 the pair swaps if the lower
  // energy sits at 5, and stays if it is already at 0. Two zero temperatures do not swap in either
  // order, and -0.0 counts as zero.
  const Case cases[] = {
      {0.0, 5.0, false, true},  {0.0, 5.0, true, false},  {5.0, 0.0, true, true},
      {5.0, 0.0, false, false}, {0.0, 0.0, true, false},  {0.0, 0.0, false, false},
      {-0.0, 5.0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "T = " << c.t_k << ", " << c.t_k1 << ", low first "
                                      << c.low_energy_first);
    const auto plan = tempering_plan({c.t_k, c.t_k1}, 1, 1, 1, 1, true);
    // The ferromagnetic ground state and a state one flipped spin above it.
    auto ground = make_ensemble<IsingSpin>(plan, 1, lattice::InitialState::Z);
    auto excited = make_ensemble<IsingSpin>(plan, 3, lattice::InitialState::Z);
    // With the bonds of this plan, turning one spin of the aligned state breaks its bonds and
    // raises the energy; the ASSERTs below confirm it.
    for (auto& member : excited) member.lattice.spins[0].value = -1.0;
    Ensemble<IsingSpin>& at0 = c.low_energy_first ? ground : excited;
    Ensemble<IsingSpin>& at1 = c.low_energy_first ? excited : ground;
    Ensemble<IsingSpin> ensemble;
    // Member 0 comes from one ensemble and member 1 from the other, so both keep the temperature
    // belonging to their position while the energies are chosen freely.
    ensemble.push_back(std::move(at0[0]));
    ensemble.push_back(std::move(at1[1]));
    const double energy_0 = calculators::total_energy(ensemble[0].lattice);
    const double energy_1 = calculators::total_energy(ensemble[1].lattice);
    ASSERT_EQ(energy_0 < energy_1, c.low_energy_first);
    ASSERT_NE(energy_0, energy_1);
    std::vector<std::uint64_t> replica_of_temperature = {0, 1};
    SimulationRng rng(99);
    SimulationRng expected_rng = rng;
    // One draw is expected in every case, including those where zero temperatures settle the
    // outcome. The generator's later values then do not depend on what was accepted.
    expected_rng.uniform01();

    // Step 2 is even, so it tries the pair (0, 1). An odd step would leave two replicas alone.
    monte_carlo::replica_exchange_step<IsingSpin>(2, ensemble, replica_of_temperature, rng);

    const std::vector<std::uint64_t> expected =
        c.swapped ? std::vector<std::uint64_t>{1, 0} : std::vector<std::uint64_t>{0, 1};
    EXPECT_EQ(replica_of_temperature, expected);
    EXPECT_EQ(ensemble[replica_of_temperature[0]].accumulator.temperature, c.t_k);
    EXPECT_EQ(rng.state, expected_rng.state) << "a uniform is drawn whatever the outcome";
  }
}

TEST(ReplicaExchangeStep, EachPairUsesItsOwnDrawInPairOrder) {
  // Bonds are on here, so energies differ and swaps can be refused; without them every pair would
  // be accepted and the draws would not matter.
  const auto plan =
      tempering_plan({100.0, 150.0, 200.0, 300.0, 400.0, 600.0}, 1, 1, 1, 1, true);
  int accepted = 0;
  int rejected = 0;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    auto ensemble = make_ensemble<HeisenbergSpin>(plan, seed * 10);
    scramble(ensemble);
    std::vector<std::uint64_t> replica_of_temperature = {0, 1, 2, 3, 4, 5};
    SimulationRng rng(seed * 2 + 1);
    SimulationRng draws = rng;
    std::vector<std::uint64_t> expected = replica_of_temperature;
    // Step 4 is even, so the pairs are (0, 1), (2, 3) and (4, 5). They do not overlap, so deciding
    // all of them before the real step gives the same answers as deciding them during it.
    for (std::size_t k = 0; k + 1 < 6; k += 2) {
      // The draw is taken even for a pair that ends up rejected. Handing the draws out in another
      // order would change decisions and show up in the permutation.
      const double u = draws.uniform01();
      if (monte_carlo::swap_accepted(calculators::total_energy(ensemble[k].lattice),
                                   calculators::total_energy(ensemble[k + 1].lattice),
                                   ensemble[k].replica.beta, ensemble[k + 1].replica.beta, u)) {
        std::swap(expected[k], expected[k + 1]);
        ++accepted;
      } else {
        ++rejected;
      }
    }
    monte_carlo::replica_exchange_step<HeisenbergSpin>(4, ensemble, replica_of_temperature, rng);
    EXPECT_EQ(replica_of_temperature, expected) << "seed " << seed;
    EXPECT_EQ(rng.state, draws.state);
  }
  // Both outcomes have to occur over the 20 seeds, otherwise the comparison would say little about
  // how a draw is used.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(rejected, 0);
}

// The accumulators of a replay by hand: every replica swept `total` times on its own, sampled
// after the 0-based run sweeps in `sample_sweeps`.
template <lattice::Spin S>
Ensemble<S> replay(const RunPlan& plan, const std::set<std::uint64_t>& sample_sweeps) {
  Ensemble<S> ensemble = make_ensemble<S>(plan);
  const std::uint64_t total =
      plan.equilibration_steps + plan.measurement_steps;
  // Each replica runs from start to end before the next one begins. That equals any interleaving,
  // since a sweep uses nothing but the replica's own generator and lattice.
  for (std::size_t i = 0; i < ensemble.size(); ++i) {
    for (std::uint64_t s = 0; s < total; ++s) {
      monte_carlo::monte_carlo_step(ensemble[i].replica, ensemble[i].lattice);
      // Sampled after the sweep, so index 0 stands for the state following the first sweep.
      if (sample_sweeps.count(s)) monte_carlo::record_sample(ensemble[i].accumulator, ensemble[i].lattice);
    }
  }
  return ensemble;
}

template <class S>
class SweepChunk : public ::testing::Test {};
using SpinTypes = ::testing::Types<lattice::IsingSpin, lattice::XYSpin, lattice::HeisenbergSpin>;
TYPED_TEST_SUITE(SweepChunk, SpinTypes);

TYPED_TEST(SweepChunk, SamplesFollowGlobalSweepIndices) {
  using S = TypeParam;
  struct Case {
    std::uint64_t equilibration, measurement, stats_interval, chunk;
    std::set<std::uint64_t> sample_sweeps;  // 0-based over the whole run
  };
  // A sweep is sampled if its index over the whole run is at least the equilibration length and
  // divisible by the interval. For 5, 5 and 2 the measuring sweeps are 5 to 9, which leaves 6 and
  // 8. With chunks of 3, counting from the start of each chunk would wrongly take sweep 5 as well,
  // since it is the third of its chunk.
  const Case cases[] = {
      {5, 5, 2, 10, {6, 8}},
      {5, 5, 2, 3, {6, 8}},
      {5, 1, 2, 2, {}},
      {0, 4, 3, 2, {0, 3}},
      {3, 4, 1, 4, {3, 4, 5, 6}},
      {4, 5, 3, 1, {6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "E=" << c.equilibration << " M=" << c.measurement
                                      << " S=" << c.stats_interval << " chunk=" << c.chunk);
    const auto plan = tempering_plan({1.0, 2.0, 3.0, 4.0}, c.equilibration, c.measurement, 1,
                                         c.stats_interval, true);
    Ensemble<S> ensemble = make_ensemble<S>(plan);
    // Three workers for four replicas, so the work cannot be split evenly.
    ThreadPool pool = make_pool(3);
    const std::uint64_t total = c.equilibration + c.measurement;
    pool.run_blocking([&] {
      // The last chunk is cut to what remains. With 10 sweeps and chunks of 3, the final call runs
      // a single sweep, number 9.
      for (std::uint64_t start = 0; start < total; start += c.chunk) {
        run_sweep_chunk<S>(ensemble, start,
                           std::min(c.chunk, total - start), c.equilibration, c.stats_interval,
                           pool);
      }
    });
    const Ensemble<S> expected = replay<S>(plan, c.sample_sweeps);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(ensemble[i].accumulator.samples, c.sample_sweeps.size());
      // Sums of doubles are compared exactly. That holds only if the samples are added in the same
      // order as in the replay, so a replica's samples must not be summed in separate parts.
      EXPECT_EQ(ensemble[i].accumulator.sum_energy, expected[i].accumulator.sum_energy);
      EXPECT_EQ(ensemble[i].accumulator.sum_magnetization, expected[i].accumulator.sum_magnetization);
      EXPECT_EQ(ensemble[i].lattice.spins, expected[i].lattice.spins);
      EXPECT_EQ(ensemble[i].replica.rng.state, expected[i].replica.rng.state);
    }
  }
}

// The energies the workers leave for a swap step are exactly the total energies of the lattices
// after the chunk, for the members asked for and no other.
TYPED_TEST(SweepChunk, LeavesTheSwapEnergiesOfTheMembersAskedFor) {
  using S = TypeParam;
  const auto plan = tempering_plan({1.0, 2.0, 3.0, 4.0, 5.0}, 2, 3, 1, 1, true);
  Ensemble<S> ensemble = make_ensemble<S>(plan);
  scramble(ensemble);
  ThreadPool pool = make_pool(3);
  // The flags mark the members whose energy a following swap step needs; here members 1, 2 and 4.
  const std::vector<std::uint8_t> due = {0, 1, 1, 0, 1};
  // A marker value that shows whether an entry was written at all.
  const double untouched = -12345.0;
  std::vector<double> energies(5, untouched);
  pool.run_blocking([&] {
    // Runs sweeps 0 to 2 with an equilibration of 2 and sampling at every sweep, so the last sweep
    // also takes a sample. Energies and sampling therefore have to work side by side.
    run_sweep_chunk<S>(ensemble, 0, 3, 2, 1, pool, SwapEnergies{due, energies});
  });
  for (std::size_t i = 0; i < 5; ++i) {
    const double expected = due[i] ? calculators::total_energy(ensemble[i].lattice) : untouched;
    // Comparing bit patterns also tells -0.0 from 0.0, which == would treat as equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(energies[i]), std::bit_cast<std::uint64_t>(expected))
        << "member " << i;
  }
}

TEST(ParallelTempering, ChunkEndsSwapStepsAndSamples) {
  struct Case {
    std::vector<double> temperatures;
    std::uint64_t equilibration, measurement, pt_interval, stats_interval;
    std::vector<std::uint64_t> permutation;  // replica_of_temperature at the end
    std::uint64_t samples;
  };
  // In the case of four temperatures the chunks end at 3, 6, 9 and 10. Step 1 swaps (1, 2) to 0,
  // 2, 1, 3; step 2 swaps (0, 1) and (2, 3) to 2, 0, 3, 1; step 3 swaps (1, 2) to 2, 3, 0, 1. The
  // end at 10 closes the run and brings no further step.
  const Case cases[] = {
      // Chunks end at 10, 20 and 25; swap steps 1 and 2, none after the last chunk.
      {{1.0, 2.0, 3.0}, 5, 20, 10, 1, {2, 0, 1}, 20},
      {{1.0, 2.0, 3.0}, 10, 20, 10, 1, {2, 0, 1}, 20},
      {{1.0, 2.0, 3.0}, 10, 21, 10, 1, {2, 1, 0}, 21},
      {{1.0, 2.0, 3.0}, 3, 7, 10, 1, {0, 1, 2}, 7},
      {{1.0, 2.0, 3.0}, 3, 2, 10, 1, {0, 1, 2}, 2},
      // Two temperatures swap only in even steps.
      {{1.0, 2.0}, 0, 20, 10, 1, {0, 1}, 20},
      {{1.0, 2.0}, 0, 21, 10, 1, {1, 0}, 21},
      {{1.0, 2.0}, 0, 4, 1, 1, {1, 0}, 4},  // steps 1, 2 and 3: only step 2 swaps
      // Samples after the sweeps with 0-based indices 6 and 8; none at all for 5/1/2.
      {{1.0, 2.0, 3.0, 4.0}, 5, 5, 3, 2, {2, 3, 0, 1}, 2},
      {{1.0, 2.0, 3.0}, 5, 1, 2, 2, {2, 0, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.temperatures.size() << " temperatures, E="
                                      << c.equilibration << " M=" << c.measurement
                                      << " pt=" << c.pt_interval);
    const auto plan = tempering_plan(c.temperatures, c.equilibration, c.measurement,
                                         c.pt_interval, c.stats_interval);
    auto ensemble = make_ensemble<HeisenbergSpin>(plan);
    const auto results = temper(plan, ensemble);
    ASSERT_TRUE(results);
    const auto permutation = permutation_of(plan, ensemble);
    EXPECT_EQ(permutation, c.permutation);
    ASSERT_EQ(results->size(), c.temperatures.size());
    for (std::size_t k = 0; k < c.temperatures.size(); ++k) {
      // The accumulator has travelled with its temperature, so it is looked up through the
      // permutation and not by position.
      const auto& accumulator = ensemble[permutation[k]].accumulator;
      EXPECT_EQ(accumulator.temperature, c.temperatures[k]);
      // Every temperature collects the full number of samples, although several lattices may have
      // contributed to them.
      EXPECT_EQ(accumulator.samples, c.samples);
      EXPECT_EQ((*results)[k].temperature, c.temperatures[k]);
      expect_same_result((*results)[k], monte_carlo::finalize_temperature(accumulator));
      // Without samples the mean is undefined: energy is still present, since the plan asks for
      // it, but it is NaN.
      EXPECT_EQ(std::isnan(*(*results)[k].energy), c.samples == 0);
    }
  }
}

// The mode done by hand in chunk order, one replica after another: the chunk's sweeps and
// samples, the swap step with the generators of `exchange_rngs` taken in step order, the
// snapshots of every position, and the archives saved into `save_directory`. Returns the
// results and counts the accepted and rejected pairs.
template <lattice::Spin S>
std::vector<TemperatureResult> temper_by_hand(const RunPlan& plan, Ensemble<S>& ensemble,
                                              std::vector<SimulationRng> exchange_rngs,
                                              const std::string& save_directory, int& accepted,
                                              int& rejected) {
  const std::size_t count = ensemble.size();
  const std::uint64_t total = plan.total_sweeps();
  // Position k holds the replica at temperature k. At the start that is replica k, and from then
  // on the swap steps alone change the list.
  std::vector<std::uint64_t> replica_of_temperature(count);
  for (std::size_t k = 0; k < count; ++k) replica_of_temperature[k] = k;
  std::vector<std::vector<SnapshotArray>> equil(count), steps(count);
  std::size_t next_rng = 0;
  for (std::uint64_t done = 0; done < total;) {
    // A chunk covers pt_interval sweeps, or fewer at the end of the run. The minimum also handles
    // a pt_interval larger than the whole run.
    const std::uint64_t end = std::min(done + plan.pt_interval, total);
    for (auto& member : ensemble) {
      for (std::uint64_t s = done; s < end; ++s) {
        monte_carlo::monte_carlo_step(member.replica, member.lattice);
        // s counts from the start of the run, so sampling does not depend on where chunks are cut.
        if (s >= plan.equilibration_steps && s % plan.stats_interval == 0) {
          monte_carlo::record_sample(member.accumulator, member.lattice);
        }
      }
    }
    // After the last chunk no sweep would follow a swap, so none is made and no generator is used
    // up.
    if (end < total) {
      const auto before = replica_of_temperature;
      // Before the last chunk every end is a multiple of pt_interval, so the division gives the
      // step number, counted from 1. at() throws if more steps come up than generators were
      // supplied.
      monte_carlo::replica_exchange_step<S>(end / plan.pt_interval, ensemble,
                                            replica_of_temperature, exchange_rngs.at(next_rng++));
      // Goes over the pairs this step has tried. The pairs do not overlap, so a pair was accepted
      // exactly when its first position now holds another replica.
      for (std::size_t k = (end / plan.pt_interval) % 2; k + 1 < count; k += 2) {
        ++(before[k] == replica_of_temperature[k] ? rejected : accepted);
      }
    }
    // A chunk that ends right at the equilibration boundary still belongs to equilibration. One
    // that crosses it counts as measurement, even though its first sweeps were not.
    const bool measuring = end > plan.equilibration_steps;
    const std::uint64_t interval = measuring ? plan.snapshots->measurement_interval
                                             : plan.snapshots->equilibration_interval;
    // The interval is tested first because 0 means no snapshots and would otherwise be a division
    // by zero. Captures come after the swap step, so position k gets the lattice that has just
    // arrived at temperature k.
    if (interval != 0 && end % interval == 0) {
      for (std::size_t k = 0; k < count; ++k) {
        (measuring ? steps : equil)[k].push_back(
            lattice::spins_to_array(ensemble[replica_of_temperature[k]].lattice));
      }
    }
    done = end;
  }
  EXPECT_EQ(next_rng, exchange_rngs.size()) << "one generator per swap step";
  config::Snapshots snapshots = *plan.snapshots;
  // Intervals and compression level stay the same as in the plan, so the archives can be compared
  // byte for byte; just the target directory differs.
  snapshots.save_directory = save_directory;
  EXPECT_TRUE(create_snapshot_directory(save_directory).has_value());
  std::vector<TemperatureResult> results;
  for (std::size_t k = 0; k < count; ++k) {
    save_temperature_snapshots(snapshots, plan.temperatures[k], equil[k], steps[k]);
    results.push_back(
        monte_carlo::finalize_temperature(ensemble[replica_of_temperature[k]].accumulator));
  }
  return results;
}

template <class S>
class TemperingOrder : public ::testing::Test {};
TYPED_TEST_SUITE(TemperingOrder, SpinTypes);

// Replicas that do not wait for each other at chunk ends still end bit for bit where the chunk
// by chunk order takes them: spins, generators, betas, accumulators, results and archives,
// with accepted and rejected swaps, any number of workers and short last chunks.
TYPED_TEST(TemperingOrder, MatchesTheChunkByChunkOrder) {
  using S = TypeParam;
  struct Case {
    std::size_t temperatures;
    std::uint64_t workers, equilibration, measurement, pt_interval, stats_interval;
    std::uint64_t equilibration_interval, measurement_interval;
  };
  // The cases vary replicas against workers, from 16 replicas on 8 workers to 2 on 6, with short
  // last chunks: 23 + 4 sweeps in chunks of 2 leave one over.
  const Case cases[] = {
      {2, 2, 3, 20, 1, 1, 2, 3},   {5, 3, 4, 23, 2, 2, 1, 2},  {8, 8, 6, 30, 3, 1, 3, 1},
      {9, 4, 0, 40, 1, 3, 0, 4},   {16, 8, 10, 31, 2, 1, 5, 6}, {7, 1, 2, 9, 4, 1, 2, 1},
      {3, 8, 5, 5, 10, 1, 5, 5},
      // Two replicas on more workers: swaps in even steps only, then a short last chunk.
      {2, 5, 0, 9, 2, 1, 0, 3},
      // pt_interval beyond the run: one chunk and no swap step at all.
      {2, 6, 1, 4, 50, 1, 5, 1},
  };
  // Spaced so that neighbouring temperatures both accept and reject swaps; the counts at the end
  // of the test check this. Each case takes as many as it needs from the front.
  const double temperatures[] = {40, 55, 70, 90, 110, 130, 160, 190, 230,
                                 270, 320, 380, 450, 530, 620, 720};
  int accepted = 0;
  int rejected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.temperatures << " temperatures on " << c.workers
                                      << " workers, E=" << c.equilibration << " M="
                                      << c.measurement << " pt=" << c.pt_interval);
    TempDir dir;
    auto plan = tempering_plan(std::vector<double>(temperatures, temperatures + c.temperatures),
                               c.equilibration, c.measurement, c.pt_interval, c.stats_interval,
                               true);
    plan.num_threads = c.workers;
    // Level 0 stores the data uncompressed. Both runs get a directory of their own under the same
    // temporary one.
    plan.snapshots =
        config::Snapshots{c.equilibration_interval, c.measurement_interval, 0, dir / "mode"};
    // The last chunk end has no swap step, which the - 1 takes care of: 9 sweeps in chunks of 2
    // end at 2, 4, 6, 8 and 9 and give 8 / 2 = 4 steps. When pt_interval exceeds the run the
    // result is 0.
    const std::uint64_t steps = (plan.total_sweeps() - 1) / c.pt_interval;
    std::vector<SimulationRng> exchange_rngs;
    // Each step has a generator with a seed of its own, so using them in the wrong order would
    // change which swaps are accepted.
    for (std::uint64_t m = 0; m < steps; ++m) exchange_rngs.emplace_back(7919 * (m + 1));

    auto ensemble = make_ensemble<S>(plan);
    scramble(ensemble);
    // The second ensemble starts equal to the first, because both come from the same plan and
    // scrambling draws from copies of equal generators.
    auto expected = make_ensemble<S>(plan);
    scramble(expected);
    const auto expected_results =
        temper_by_hand<S>(plan, expected, exchange_rngs, dir / "by-hand", accepted, rejected);

    std::size_t next_rng = 0;
    ThreadPool pool = make_pool(c.workers);
    // The lambda replaces the mode's own source of exchange generators and is expected to be
    // called once per step, in step order. next_rng is a plain counter without locking, so these
    // calls must not overlap.
    const auto results = pool.run_blocking([&] {
      return run_parallel_tempering<S>(plan, ensemble, ProgressSettings{0, false},
                                       ProgressBar::hidden(plan.total_sweeps()), pool,
                                       [&] { return exchange_rngs.at(next_rng++); });
    });
    ASSERT_TRUE(results);
    EXPECT_EQ(next_rng, steps);
    ASSERT_EQ(results->size(), c.temperatures);
    for (std::size_t k = 0; k < c.temperatures; ++k) {
      SCOPED_TRACE(::testing::Message() << "position " << k);
      expect_same_result((*results)[k], expected_results[k]);
    }
    for (std::size_t i = 0; i < c.temperatures; ++i) {
      SCOPED_TRACE(::testing::Message() << "replica " << i);
      EXPECT_EQ(ensemble[i].lattice.spins, expected[i].lattice.spins);
      EXPECT_EQ(ensemble[i].replica.rng.state, expected[i].replica.rng.state);
      // Betas and energy sums are compared by bit pattern, so even a sum whose sign of zero
      // differs would be noticed.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(ensemble[i].replica.beta),
                std::bit_cast<std::uint64_t>(expected[i].replica.beta));
      const auto& a = ensemble[i].accumulator;
      const auto& b = expected[i].accumulator;
      EXPECT_EQ(a.temperature, b.temperature);
      EXPECT_EQ(a.samples, b.samples);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(a.sum_energy), std::bit_cast<std::uint64_t>(b.sum_energy));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(a.sum_energy_sq),
                std::bit_cast<std::uint64_t>(b.sum_energy_sq));
      EXPECT_EQ(a.sum_magnetization, b.sum_magnetization);
      EXPECT_EQ(a.group_sum, b.group_sum);
    }
    // The archives show what the accumulators cannot: that each snapshot was taken from the right
    // replica after the right sweep, even when other replicas were further ahead.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "by-hand")) {
      const std::string name = entry.path().filename();
      EXPECT_EQ(read_file(dir / "mode/" + name), read_file(entry.path())) << name;
    }
  }
  // Each spin type must see more than ten swaps of both kinds over its cases, so that agreement is
  // not just the result of replicas that hardly interact.
  EXPECT_GT(accepted, 10);
  EXPECT_GT(rejected, 10);
}

TEST(ParallelTempering, SweepBarTakesEveryChunkEndAndIsFinishedWithDone) {
  struct Case {
    std::uint64_t equilibration, measurement, pt_interval;
    std::vector<std::string> frames;
  };
  // The template shows position and message, and while the message is empty a blank follows the
  // number. From the second frame on, a carriage return and an erase sequence remove the old one.
  // The bar moves to 10, 20 and 25, never to sweeps inside a chunk, and is then redrawn with
  // "done".
  const Case cases[] = {
      {5, 20, 10, {"10 ", "\r\x1b[J20 ", "\r\x1b[J25 ", "\r\x1b[J25 done\n"}},
      {0, 3, 5, {"3 ", "\r\x1b[J3 done\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "E=" << c.equilibration << " M=" << c.measurement
                                      << " pt=" << c.pt_interval);
    const auto plan = tempering_plan({1.0, 2.0, 3.0}, c.equilibration, c.measurement,
                                         c.pt_interval);
    auto ensemble = make_ensemble<IsingSpin>(plan);
    // The bar receives a pointer to the clock, so the clock is declared first and outlives it.
    SteppingClock clock;
    const auto sink = std::make_shared<MemorySink>();
    const ProgressBar bar(c.equilibration + c.measurement, sink, &clock);
    bar.set_style(ProgressStyle::from_template("{pos} {msg}").value());
    ThreadPool pool = make_pool(2);
    const auto results = pool.run_blocking([&] {
      return run_parallel_tempering<IsingSpin>(plan, ensemble, ProgressSettings{0, true}, bar,
                                               pool);
    });
    ASSERT_TRUE(results);
    EXPECT_EQ(sink->frames(), c.frames);
    EXPECT_TRUE(bar.is_finished());
  }
}

TEST(ParallelTempering, WithoutSwapsEachReplicaRunsAsAlone) {
  // One chunk (pt_interval >= total) or one temperature: nothing moves between replicas.
  for (const std::uint64_t pt_interval : {9u, 100u}) {
    // The run has 9 sweeps. With pt_interval 9 the first chunk end is also the last, so no swap
    // step takes place, just as with 100. The zero temperature checks that this holds for an
    // infinitely cold replica too.
    const auto plan = tempering_plan({1.5, 40.0, 0.0}, 4, 5, pt_interval, 2, true);
    auto ensemble = make_ensemble<HeisenbergSpin>(plan);
    const auto results = temper(plan, ensemble);
    ASSERT_TRUE(results);
    // Measuring sweeps are 4 to 8, and an interval of 2 picks 4, 6 and 8.
    const auto expected = replay<HeisenbergSpin>(plan, {4, 6, 8});
    for (std::size_t k = 0; k < 3; ++k) {
      expect_same_result((*results)[k], monte_carlo::finalize_temperature(expected[k].accumulator));
    }
  }
  // Here pt_interval is 2, so the run is cut into chunks, but a single temperature has no partner
  // and the outcome must equal an uncut run.
  const auto single = tempering_plan({2.5}, 4, 5, 2, 2, true);
  auto ensemble = make_ensemble<HeisenbergSpin>(single);
  const auto results = temper(single, ensemble);
  ASSERT_TRUE(results);
  const auto expected = replay<HeisenbergSpin>(single, {4, 6, 8});
  expect_same_result((*results)[0], monte_carlo::finalize_temperature(expected[0].accumulator));
}

// The raw memory of the doubles matches the '<f8' data in an archive on a little-endian host.
std::string array_bytes(const SnapshotArray& snapshot) {
  return std::string(reinterpret_cast<const char*>(snapshot.data.data()),
                     snapshot.data.size() * sizeof(double));
}

TEST(ParallelTempering, SnapshotsOnlyAtChunkEnds) {
  struct Case {
    const char* name;
    std::uint64_t equilibration, measurement, pt_interval, equilibration_interval,
        measurement_interval;
    std::string equil_shape, steps_shape;
  };
  // A capture needs a chunk end divisible by the interval of its phase. In the first case the ends
  // are 10, 20, 30 and 40, and of these only 30 is divisible by 3. In the short chunk case the end
  // at 10 is equilibration, while 20 and 25 are measurement and divisible by 5, which gives two
  // captures.
  const Case cases[] = {
      {"interval 3 with pt_interval 10: first capture at 30", 0, 40, 10, 0, 3,
       "(0, 1, 2, 2, 2, 3)", "(1, 1, 2, 2, 2, 3)"},
      {"chunk ending at the boundary is equilibration", 10, 10, 10, 5, 20,
       "(1, 1, 2, 2, 2, 3)", "(1, 1, 2, 2, 2, 3)"},
      {"chunk crossing the boundary is measurement", 5, 15, 10, 5, 20,
       "(0, 1, 2, 2, 2, 3)", "(1, 1, 2, 2, 2, 3)"},
      {"short last chunk", 10, 15, 10, 1, 5, "(1, 1, 2, 2, 2, 3)", "(2, 1, 2, 2, 2, 3)"},
      {"both intervals 0", 10, 20, 10, 0, 0, "(0, 0, 0, 0, 0, 3)", "(0, 0, 0, 0, 0, 3)"},
  };
  const std::vector<std::string> names = {"T_1.0000.npz", "T_2.0000.npz", "T_3.0000.npz"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto plan = tempering_plan({1.0, 2.0, 3.0}, c.equilibration, c.measurement,
                                   c.pt_interval);
    plan.snapshots = config::Snapshots{c.equilibration_interval, c.measurement_interval, 0,
                                         dir / "new/snaps"};
    auto ensemble = make_ensemble<IsingSpin>(plan);
    // Distinct lattices are needed here, as otherwise the final search could succeed with the
    // wrong replica's data.
    distinguish(ensemble);
    ASSERT_TRUE(temper(plan, ensemble));
    const auto permutation = permutation_of(plan, ensemble);
    // If every temperature were back at its first replica, saving by replica instead of by
    // temperature would go unnoticed.
    EXPECT_NE(permutation, (std::vector<std::uint64_t>{0, 1, 2}));
    for (std::size_t k = 0; k < 3; ++k) {
      const std::string archive = read_file(dir / "new/snaps/" + names[k]);
      ASSERT_FALSE(archive.empty()) << names[k];
      EXPECT_EQ(member_shape(archive, 0), c.equil_shape) << names[k];
      EXPECT_EQ(member_shape(archive, 1), c.steps_shape) << names[k];
      // The shape is tested first: the all-zero case has a measurement interval of 0, and the
      // short circuit keeps the remainder from dividing by it.
      if (c.steps_shape != "(0, 0, 0, 0, 0, 3)" &&
          (c.equilibration + c.measurement) % c.measurement_interval == 0) {
        // The capture after the last chunk is the final state of the lattice now at T_k,
        // the last data of the "steps" member.
        const SnapshotArray last = lattice::spins_to_array(ensemble[permutation[k]].lattice);
        // PK 01 02 starts the first central directory entry. The data is stored uncompressed and
        // the directory follows the last member directly, so finding both together proves that
        // this lattice is the final capture.
        EXPECT_NE(archive.find(array_bytes(last) + "PK\x01\x02"), std::string::npos) << names[k];
      }
    }
  }
}

TEST(ParallelTempering, SnapshotDirectoryFailureEndsTheModeAfterTheSweeps) {
  TempDir dir;
  const std::string file = dir / "plain-file";
  // A plain file stands where the directory should be created. The temporary stream closes at the
  // end of the statement, so its content is on disk before the run.
  std::ofstream(file) << "x";
  auto plan = tempering_plan({1.0, 2.0}, 2, 3, 2);
  plan.snapshots = config::Snapshots{1, 1, 0, file};
  auto ensemble = make_ensemble<IsingSpin>(plan);
  const auto results = temper(plan, ensemble);
  ASSERT_FALSE(results);
  // The outer message names the path, and the system's reason is kept as the cause, where 17 is
  // EEXIST on Linux.
  EXPECT_EQ(results.error().message(), "Failed to create snapshot directory: " + file);
  ASSERT_NE(results.error().cause(), nullptr);
  EXPECT_EQ(results.error().cause()->message(), "File exists (os error 17)");
  EXPECT_EQ(ensemble[0].accumulator.samples, 3u);  // every sweep ran
  // The failed attempt must not replace or empty the file that is in the way.
  EXPECT_EQ(read_file(file), "x");
}

TEST(ProgressLines, TemperingText) {
  // 70 / 150 is 46.67 percent, shown with one decimal.
  EXPECT_EQ(format_tempering_progress(70, 150), "Progress: parallel_tempering sweep=70/150, 46.7%");
  EXPECT_EQ(format_tempering_progress(150, 150),
            "Progress: parallel_tempering sweep=150/150, 100.0%");
  EXPECT_EQ(format_tempering_progress(1, 3), "Progress: parallel_tempering sweep=1/3, 33.3%");
  // 0.25 and 0.75 are exact ties: they go to the even digit.
  EXPECT_EQ(format_tempering_progress(1, 400), "Progress: parallel_tempering sweep=1/400, 0.2%");
  EXPECT_EQ(format_tempering_progress(3, 400), "Progress: parallel_tempering sweep=3/400, 0.8%");
}

// Runs the mode in a child process with the logger installed and returns its log messages.
std::vector<std::string> tempering_log(const RunPlan& plan, std::uint64_t log_interval) {
  return testing::runner_log([&] {
    auto ensemble = make_ensemble<IsingSpin>(plan);
    // The child hands success or failure back as its exit status, since results in its memory are
    // lost to the parent.
    return temper(plan, ensemble, log_interval) ? 0 : 1;
  });
}

TEST(ParallelTempering, LogsProgressAtChunkEnds) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "starts worker threads in a forked child";
#endif
  const auto plan = tempering_plan({1.0, 2.0}, 50, 100, 10);
  // Lines appear at chunk ends divisible by the log interval, and at the end of the run. Among 10,
  // 20 up to 150, the multiples of 7 are 70 and 140, and 150 is added as the last one.
  EXPECT_EQ(tempering_log(plan, 7), (std::vector<std::string>{
                                          "Progress: parallel_tempering sweep=70/150, 46.7%",
                                          "Progress: parallel_tempering sweep=140/150, 93.3%",
                                          "Progress: parallel_tempering sweep=150/150, 100.0%",
                                      }));
  EXPECT_EQ(tempering_log(plan, 0), std::vector<std::string>{});
  // 150 is both a multiple of 30 and the end of the run, and it must be logged once, not twice.
  EXPECT_EQ(tempering_log(plan, 30), (std::vector<std::string>{
                                           "Progress: parallel_tempering sweep=30/150, 20.0%",
                                           "Progress: parallel_tempering sweep=60/150, 40.0%",
                                           "Progress: parallel_tempering sweep=90/150, 60.0%",
                                           "Progress: parallel_tempering sweep=120/150, 80.0%",
                                           "Progress: parallel_tempering sweep=150/150, 100.0%",
                                       }));
}

TEST(ParallelTempering, LogsEverySaveInTemperatureOrder) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "starts worker threads in a forked child";
#endif
  TempDir dir;
  // 300 and 300.00001 share one archive path; a directory in the place of T_2's archive makes
  // that save fail, and the mode still succeeds.
  auto plan = tempering_plan({300.0, 2.0, 300.00001}, 2, 2, 2);
  // Equilibration snapshots are off. The chunks end at 2 and 4, so each temperature has one
  // measurement capture, from the end at 4.
  plan.snapshots = config::Snapshots{0, 1, 0, dir.path()};
  std::filesystem::create_directory(dir / "T_2.0000.npz");
  // File names carry four decimals, so the first and third temperature both become T_300.0000 and
  // the later save replaces the earlier one. The lines follow the order of the plan, not sorted
  // temperatures, and the failed save in the middle does not stop the one after it.
  EXPECT_EQ(tempering_log(plan, 4), (std::vector<std::string>{
                "Progress: parallel_tempering sweep=4/4, 100.0%",
                "Saved snapshots to file " + (dir / "T_300.0000.npz") + " successfully",
                "Failed to save snapshots to file " + (dir / "T_2.0000.npz") +
                    " because Is a directory (os error 21)",
                "Saved snapshots to file " + (dir / "T_300.0000.npz") + " successfully",
            }));
}

TEST(ParallelTempering, WholeRunThroughThePipeline) {
  struct Case {
    const char* model;
    const char* algorithm;
  };
  // Three spin models and two algorithms, so the mode is reached through each model's branch of
  // the pipeline.
  const Case cases[] = {{"ising", "metropolis"}, {"xy", "wolff"}, {"heisenberg", "metropolis"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.algorithm);
    TempDir dir;
    const std::string savefile = dir / "pt.txt";
    const std::string text =
        testing::kSmallGridToml +
        "[simulation]\n"
        "initial_state = \"random\"\n"
        "model = \"" + std::string(c.model) + "\"\n"
        "algorithm = \"" + std::string(c.algorithm) + "\"\n"
        "equilibration_steps = 5\n"
        "measurement_steps = 10\n"
        "pt_interval = 2\n"
        "temperatures = [300.0, 0.5, 2.0, 0.0]\n"
        "num_threads = 3\n"
        "[output]\n"
        "savefile = \"" + savefile + "\"\n"
        "energy = true\n"
        "magnetization = true\n"
        "progress_bar = false\n"
        "[snapshots]\n"
        "measurement_interval = 4\n"
        "compression_level = 6\n"
        "save_directory = \"" + (dir / "snaps") + "\"\n" + testing::kNearestNeighboursToml;
    const auto run = run_simulation(text);
    ASSERT_TRUE(run) << run.error().message();
    std::istringstream table(read_file(savefile));
    std::vector<std::string> first_cells;
    // Keeps the text before the first tab of each line, the temperature column, with its padding.
    for (std::string line; std::getline(table, line);) {
      first_cells.push_back(line.substr(0, line.find('\t')));
    }
    // Rows must come in the order of the configuration, unsorted and with T = 0 last, even though
    // swaps have moved the temperatures between replicas.
    EXPECT_EQ(first_cells, (std::vector<std::string>{"#T(K)       ", "300.000000  ",
                                                     "0.500000    ", "2.000000    ",
                                                     "0.000000    "}));
    for (const char* name : {"T_300.0000.npz", "T_0.5000.npz", "T_2.0000.npz", "T_0.0000.npz"}) {
      const std::string archive = read_file(dir / "snaps/" + name);
      // PK 03 04 opens a local header, so each temperature, zero included, has an archive that
      // starts with a member.
      EXPECT_EQ(archive.substr(0, 4), "PK\x03\x04") << name;
    }
  }
}

}  // namespace
}  // namespace tolvex::runner
