/*
 * Fills a config with distinct settings, hands it to make_run_plan with ready-made temperatures,
 * bonds and anisotropy, and reads the plan back piece by piece, so that a setting dropped or mixed
 * up on the way shows as a wrong value.
 */
#include "runner/run_plan.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "config/config.hpp"

namespace tolvex::runner {
namespace {

TEST(MakeRunPlan, TakesTheResolvedPiecesAndCopiesTheRest) {
  config::Config config;
  config.grid.dimensions = {2, 3, 4};
  config.grid.sublattices = 1;
  config.grid.spin_magnitudes = {1.5};
  config.simulation.model = config::Model::Xy;
  config.simulation.algorithm = config::Algorithm::Wolff;
  config.simulation.initial_state = config::InitialState::Y;
  config.simulation.equilibration_steps = 3;
  config.simulation.measurement_steps = 4;
  // Only a range is set here, no explicit list, and the plan must still hold the temperatures
  // passed as the second argument below.
  config.simulation.temperature_range = {{1.0, 2.0, 0.5}};
  config.simulation.num_threads = 3;
  config.simulation.pt_interval = 2;
  config.simulation.boltzmann_constant = 0.5;
  config.output.energy = true;
  config.output.group_susceptibility = true;
  config.output.group = {{0}, {0, 0}};
  config.output.stats_interval = 2;
  config.output.progress_bar = false;
  config.output.progress_log_interval = 7;
  config.snapshots = config::Snapshots{1, 2, 3, "snaps"};

  const RunPlan plan = make_run_plan(config, {1.0, 1.5, 2.0}, {{0, 0, {1, 0, 0}, 0.5}},
                                     {{{0, 0, 1}, 0.25}});
  EXPECT_EQ(plan.temperatures, (std::vector<double>{1.0, 1.5, 2.0}));
  // Fatal, because the next line indexes the first bond and would read past an empty vector; the
  // anisotropy is guarded likewise.
  ASSERT_EQ(plan.exchange_bonds.size(), 1u);
  EXPECT_EQ(plan.exchange_bonds[0].offset, (std::array<std::int64_t, 3>{1, 0, 0}));
  ASSERT_EQ(plan.sublattice_anisotropy.size(), 1u);
  EXPECT_EQ(plan.sublattice_anisotropy[0].strength, 0.25);
  EXPECT_EQ(plan.model, config::Model::Xy);
  EXPECT_EQ(plan.algorithm, config::Algorithm::Wolff);
  EXPECT_EQ(plan.initial_state, config::InitialState::Y);
  EXPECT_EQ(plan.grid.dimensions, (std::array<std::uint64_t, 3>{2, 3, 4}));
  EXPECT_EQ(plan.groups, config.output.group);
  // Counts groups, not their entries: {0} and {0, 0} hold three entries but make 2.
  EXPECT_EQ(plan.selection.num_groups, 2u);
  EXPECT_TRUE(plan.selection.energy);
  EXPECT_TRUE(plan.selection.group_susceptibility);
  // Left unset in the config, so an observable nobody asked for must stay off.
  EXPECT_FALSE(plan.selection.heat_capacity);
  EXPECT_EQ(plan.boltzmann_constant, 0.5);
  // 3 equilibration plus 4 measurement sweeps.
  EXPECT_EQ(plan.total_sweeps(), 7u);
  EXPECT_EQ(plan.pt_interval, 2u);
  EXPECT_EQ(plan.num_threads, 3u);
  EXPECT_EQ(plan.stats_interval, 2u);
  EXPECT_FALSE(plan.progress_bar);
  EXPECT_EQ(plan.progress_log_interval, 7u);
  ASSERT_TRUE(plan.snapshots);
  EXPECT_EQ(plan.snapshots->save_directory, "snaps");
}

}  // namespace
}  // namespace tolvex::runner
