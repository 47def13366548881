// A whole independent-temperature run: 8 temperatures of a periodic 24x24x24 Heisenberg
// lattice with nearest-neighbour bonds, Metropolis sweeps, at 1, 2, 4 and 8 worker threads: the
// speed-up with the thread count. The driver builds the lattices one after another before the
// jobs start (about 5 ms each here), which bounds the speed-up of short runs.
//
// And the overhead of a temperature job over its kernels: one job on a tiny Ising lattice with
// Wolff updates, where a sweep is cheapest, against the bare loop of the same steps and samples.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "config/config.hpp"
#include "lattice/build_lattice.hpp"
#include "monte_carlo/ensemble.hpp"
#include "monte_carlo/monte_carlo_step.hpp"
#include "monte_carlo/observable_selection.hpp"
#include "monte_carlo/replica.hpp"
#include "monte_carlo/stats_accumulator.hpp"
#include "runner/model_driver.hpp"
#include "runner/run_plan.hpp"
#include "runner/temperature_jobs.hpp"
#include "support/thread_pool.hpp"

namespace {

using namespace tolvex;

constexpr std::uint64_t kEquilibrationSteps = 50;
constexpr std::uint64_t kMeasurementSteps = 250;

runner::RunPlan bench_plan(std::uint64_t threads) {
  config::Config config;
  config.grid.dimensions = {24, 24, 24};
  config.grid.sublattices = 1;
  config.grid.spin_magnitudes = {1.0};
  config.grid.periodic_boundary = {true, true, true};
  config.simulation.model = config::Model::Heisenberg;
  config.simulation.algorithm = config::Algorithm::Metropolis;
  config.simulation.initial_state = config::InitialState::Random;
  config.simulation.equilibration_steps = kEquilibrationSteps;
  config.simulation.measurement_steps = kMeasurementSteps;
  config.simulation.temperatures = {50.0, 100.0, 150.0, 200.0, 250.0, 300.0, 350.0, 400.0};
  config.simulation.num_threads = threads;
  config.output.energy = true;
  config.output.heat_capacity = true;
  config.output.magnetization = true;
  config.output.susceptibility = true;
  config.output.progress_bar = false;
  config.output.progress_log_interval = 0;
  std::vector<lattice::ExchangeBond> bonds;
  for (const std::array<std::int64_t, 3>& offset :
       {std::array<std::int64_t, 3>{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}) {
    bonds.push_back({0, 0, offset, 0.01});
  }
  return runner::make_run_plan(config, config.simulation.temperatures, std::move(bonds), {});
}

void BM_IndependentTemperatureRun(benchmark::State& state) {
  const auto threads = static_cast<std::uint64_t>(state.range(0));
  const runner::RunPlan plan = bench_plan(threads);
  auto pool = runner::ThreadPool::build(threads);
  if (!pool) std::abort();
  for (auto _ : state) {
    auto results = pool->run_blocking([&] { return runner::dispatch_model(plan, *pool); });
    if (!results) std::abort();
    benchmark::DoNotOptimize(results->data());
  }
  const double sweeps = static_cast<double>(plan.temperatures.size()) *
                        static_cast<double>(kEquilibrationSteps + kMeasurementSteps);
  state.counters["sweeps/s"] =
      benchmark::Counter(sweeps, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_IndependentTemperatureRun)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// One temperature of a 4x4x4 Ising lattice, Wolff updates: the sweeps are so cheap that any
// per-sweep cost of the job shows.
constexpr std::uint64_t kJobEquilibration = 2000;
constexpr std::uint64_t kJobMeasurement = 8000;
constexpr std::uint64_t kJobStatsInterval = 10;

runner::RunPlan job_plan() {
  config::Config config;
  config.grid.dimensions = {4, 4, 4};
  config.grid.sublattices = 1;
  config.grid.spin_magnitudes = {1.0};
  config.grid.periodic_boundary = {true, true, true};
  config.simulation.model = config::Model::Ising;
  config.simulation.algorithm = config::Algorithm::Wolff;
  config.simulation.equilibration_steps = kJobEquilibration;
  config.simulation.measurement_steps = kJobMeasurement;
  config.simulation.temperatures = {20.0};
  config.simulation.num_threads = 1;
  config.output.energy = true;
  config.output.stats_interval = kJobStatsInterval;
  std::vector<lattice::ExchangeBond> bonds;
  for (const std::array<std::int64_t, 3>& offset :
       {std::array<std::int64_t, 3>{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}) {
    bonds.push_back({0, 0, offset, 0.01});
  }
  return runner::make_run_plan(config, config.simulation.temperatures, std::move(bonds), {});
}

using JobRecords = monte_carlo::EnsembleMember<lattice::IsingSpin>;

JobRecords job_records(const runner::RunPlan& plan) {
  const lattice::SimulationRng seed(12345);
  auto lattice = lattice::build_lattice<lattice::IsingSpin>(
      plan.grid.dimensions, 1, plan.grid.spin_magnitudes, plan.grid.periodic_boundary,
      lattice::InitialState::Random, plan.groups, plan.exchange_bonds, {}, seed);
  if (!lattice) std::abort();
  monte_carlo::ObservableSelection selection;
  selection.energy = true;
  monte_carlo::StatsAccumulator<lattice::IsingSpin> accumulator(
      selection, plan.groups, lattice->num_sites, 1, plan.boltzmann_constant,
      plan.temperatures[0]);
  const double beta =
      monte_carlo::inverse_temperature(plan.boltzmann_constant, plan.temperatures[0]);
  monte_carlo::Replica replica{monte_carlo::Wolff{lattice->terms}, seed, beta, {}};
  return {std::move(*lattice), std::move(replica), std::move(accumulator)};
}

void BM_TemperatureJob(benchmark::State& state) {
  const runner::RunPlan plan = job_plan();
  const std::vector<runner::ProgressBar> slot_bars{
      runner::ProgressBar::hidden(plan.total_sweeps())};
  const runner::TemperatureJobContext context =
      runner::make_temperature_job_context(plan, runner::ProgressSettings{0, false}, slot_bars);
  for (auto _ : state) {
    state.PauseTiming();
    JobRecords records = job_records(plan);
    state.ResumeTiming();
    auto result = runner::run_temperature_job<lattice::IsingSpin>(
        context, 0, std::move(records));
    benchmark::DoNotOptimize(result);
  }
}

void BM_BareSweepLoop(benchmark::State& state) {
  const runner::RunPlan plan = job_plan();
  for (auto _ : state) {
    state.PauseTiming();
    JobRecords records = job_records(plan);
    state.ResumeTiming();
    for (std::uint64_t j = 0; j < kJobEquilibration; ++j) {
      monte_carlo::monte_carlo_step(records.replica, records.lattice);
    }
    for (std::uint64_t j = 0; j < kJobMeasurement; ++j) {
      monte_carlo::monte_carlo_step(records.replica, records.lattice);
      if (j % kJobStatsInterval == 0) monte_carlo::record_sample(records.accumulator, records.lattice);
    }
    auto result = monte_carlo::finalize_temperature(records.accumulator);
    benchmark::DoNotOptimize(result);
  }
}

BENCHMARK(BM_TemperatureJob)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSweepLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
