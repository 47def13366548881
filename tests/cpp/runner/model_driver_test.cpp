/*
 * Runs small simulations through dispatch_model and checks what comes back: one result per
 * temperature in list order, an error with its exact text, or the lines logged on the way. Each
 * test starts from driver_plan, changes a field or two where it needs to, and passes the plan to
 * drive, which builds a thread pool for that single run. The log tests go through driver_log,
 * which makes the same drive call in a child process and keeps the messages instead of the
 * results. Their expected line counts depend on the step counts set in driver_plan.
 */
#include "runner/model_driver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing/child_process.hpp"
#include "replica_records.hpp"
#include "runner_log.hpp"

namespace tolvex::runner {
namespace {

using monte_carlo::ObservableSelection;

// Two sublattices on a 2x2x1 grid with explicit nearest-neighbour bonds, energy and both
// magnetisations on, at the given temperatures.
RunPlan driver_plan(config::Model model, std::vector<double> temperatures) {
  config::Config config;
  config.grid.dimensions = {2, 2, 1};
  config.grid.sublattices = 2;
  config.grid.spin_magnitudes = {1.0, 0.5};
  config.grid.periodic_boundary = {true, true, false};
  config.simulation.model = model;
  config.simulation.initial_state = config::InitialState::Random;
  // Two equilibration and three measurement steps make the 5 sweeps per temperature that the log
  // tests expect, both in "sweep=5/5" and in their line counts.
  config.simulation.equilibration_steps = 2;
  config.simulation.measurement_steps = 3;
  config.simulation.temperatures = std::move(temperatures);
  config.simulation.num_threads = 2;
  config.output.energy = true;
  config.output.magnetization = true;
  config.output.magnetization_abs = true;
  config.output.group_magnetization = true;
  // The one group holds sublattice 1 alone, whose magnitude is 0.5, so a result carries a single
  // group value with that bound and not the 1.0 of sublattice 0.
  config.output.group = {{1}};
  config.output.progress_bar = false;
  // With the bar off, 0 selects the automatic interval, which the log tests count on.
  config.output.progress_log_interval = 0;
  // The last bond steps one cell along the second axis, which is periodic with length 2.
  // DuplicateNeighboursFailTheRun relies on that offset and length for its collision.
  return testing::plan_of(config, {{0, 1, {0, 0, 0}, 0.02},
                                   {1, 0, {1, 0, 0}, 0.02},
                                   {0, 0, {0, 1, 0}, -0.01}});
}

Expected<std::vector<monte_carlo::TemperatureResult>> drive(const RunPlan& plan) {
  auto pool = ThreadPool::build(plan.num_threads);
  // ASSERT macros only work in functions returning void, so a pool that cannot be built ends the
  // test program here.
  if (!pool) std::abort();
  return pool->run_blocking([&] { return dispatch_model(plan, *pool); });
}

TEST(ModelDriver, EveryModelGivesOneResultPerTemperatureInListOrder) {
  for (const config::Model model : config::kModels) {
    for (const config::Algorithm algorithm : config::kAlgorithms) {
      SCOPED_TRACE(std::string(config::toml_name(model)) + " " +
                   std::string(config::toml_name(algorithm)));
      // The list is unsorted, repeats 2.0 and contains 0.0. Matching by position below thus shows
      // that results are neither reordered nor merged, and that zero temperature still gives a
      // finite energy.
      auto plan = driver_plan(model, {2.0, 0.0, 150.0, 2.0});
      plan.algorithm = algorithm;
      const auto results = drive(plan);
      ASSERT_TRUE(results) << results.error().message();
      ASSERT_EQ(results->size(), 4u);
      for (std::size_t i = 0; i < 4; ++i) {
        const auto& result = (*results)[i];
        EXPECT_EQ(result.temperature, plan.temperatures[i]);
        ASSERT_TRUE(result.energy && result.magnetization && result.magnetization_abs);
        EXPECT_TRUE(std::isfinite(*result.energy));
        // driver_plan leaves heat capacity switched off, and a quantity that was not asked for has
        // to stay empty.
        EXPECT_FALSE(result.heat_capacity);
        ASSERT_TRUE(result.group_magnetization);
        EXPECT_EQ(result.group_magnetization->size(), 1u);
        // A spin of the group has magnitude 0.5, so its mean magnetisation cannot exceed it.
        EXPECT_LE(result.group_magnetization->front(), 0.5 + 1e-12);
      }
    }
  }
}

TEST(ModelDriver, EqualTemperaturesGetSeedsOfTheirOwn) {
  // Random continuous spins from one seed would evolve alike and give equal results.
  const auto results = drive(driver_plan(config::Model::Heisenberg, {2.0, 2.0, 2.0}));
  ASSERT_TRUE(results) << results.error().message();
  ASSERT_EQ(results->size(), 3u);
  // Compares the pairs (0,1), (0,2) and (1,2). The three entries share model, temperature and
  // settings, so only their random numbers can set them apart.
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = i + 1; j < 3; ++j) {
      EXPECT_NE((*results)[i].magnetization, (*results)[j].magnetization) << i << " " << j;
    }
  }
}

TEST(ModelDriver, InitialStateTheSpinTypeLacksFailsTheRun) {
  struct Case {
    config::Model model;
    config::InitialState state;
    std::string message;
  };
  const Case cases[] = {
      {config::Model::Ising, config::InitialState::X,
       "IsingSpin does not support creating spins along the x-axis"},
      {config::Model::Ising, config::InitialState::Y,
       "IsingSpin does not support creating spins along the y-axis"},
      {config::Model::Xy, config::InitialState::Z,
       "XYSpin does not support creating spins along the z-axis"},
  };
  for (const Case& c : cases) {
    // Two temperatures are asked for, yet the outcome is one error in place of the list, with no
    // partial results.
    auto plan = driver_plan(c.model, {1.0, 2.0});
    plan.initial_state = c.state;
    const auto results = drive(plan);
    ASSERT_FALSE(results);
    EXPECT_EQ(results.error().message(), c.message);
  }
}

TEST(ModelDriver, DuplicateNeighboursFailTheRun) {
  auto plan = driver_plan(config::Model::Heisenberg, {1.0});
  plan.exchange_bonds.push_back({0, 0, {0, -1, 0}, 0.5});  // the same site as +1 on length 2
  const auto results = drive(plan);
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().message(),
            "Duplicate neighbor indices found in your exchange coupling configuration. Please "
            "ensure all neighbor indices are unique.");
}

TEST(ModelDriver, ParallelTemperingGivesOneResultPerTemperatureInListOrder) {
  auto plan = driver_plan(config::Model::Xy, {1.0, 0.0, 2.0});
  // An interval of 1 allows a swap after every sweep. Results must still follow the unsorted list
  // 1.0, 0.0, 2.0, wherever the configurations have moved.
  plan.pt_interval = 1;
  const auto results = drive(plan);
  ASSERT_TRUE(results) << results.error().message();
  ASSERT_EQ(results->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*results)[i].temperature, plan.temperatures[i]);
  }
}

// The messages the runner logs while the driver runs `plan` in a child process.
std::vector<std::string> driver_log(const RunPlan& plan) {
  // The outcome of drive is dropped, so a failed run shows here only in what it did or did not
  // log.
  return testing::runner_log([&] {
    (void)drive(plan);
    return 0;
  });
}

TEST(ModelDriver, LogsTheModeLine) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "starts worker threads in a forked child";
#endif
  auto plan = driver_plan(config::Model::Ising, {1.0, 2.0});
  plan.initial_state = config::InitialState::Z;
  const auto independent = driver_log(plan);
  ASSERT_FALSE(independent.empty());
  EXPECT_EQ(independent.front(), "Non-PT mode, independent temperatures");
  // Two temperatures of 5 sweeps give 10 progress lines, and the mode line makes 11.
  EXPECT_EQ(independent.size(), 11u);  // and a progress line per sweep of each temperature

  plan.pt_interval = 10;
  // The run's 5 sweeps are fewer than the swap interval of 10, and one progress line for the whole
  // run is expected, not one per temperature.
  EXPECT_EQ(driver_log(plan), (std::vector<std::string>{
                                  "PT enabled, swap every 10 sweeps",
                                  "Progress: parallel_tempering sweep=5/5, 100.0%"}));

  // Ising spins cannot start along x, so this run fails. The empty log shows that the failure
  // comes before the mode line is written.
  plan.initial_state = config::InitialState::X;
  EXPECT_EQ(driver_log(plan), std::vector<std::string>{});
}

TEST(ModelDriver, AutomaticProgressIntervalWithoutBars) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "starts worker threads in a forked child";
#endif
  // Without bars the automatic interval is max(1, total / 20): total 5 gives a line per sweep.
  auto plan = driver_plan(config::Model::Heisenberg, {1.0});
  const auto messages = driver_log(plan);
  // One mode line and 5 progress lines: 5 / 20 is 0 in whole numbers, which the lower bound lifts
  // to an interval of 1. Index 5 is therefore the last sweep.
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[0], "Non-PT mode, independent temperatures");
  EXPECT_EQ(messages[5],
            "Progress: temperature=1/1, T=1.0000, phase=measurement, sweep=5/5, 100.0%");
}

}  // namespace
}  // namespace tolvex::runner
