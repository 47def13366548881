// Whole runs of a periodic 32x32x32 Heisenberg lattice with nearest-neighbour bonds, 16
// temperatures, Metropolis sweeps, energy and magnetisation sampled after every sweep: the
// independent-temperature mode and parallel tempering (a swap step every 10 sweeps), each at
// 1 and 8 worker threads. After the benchmarks the program prints the parallel efficiency of
// each mode, the 1-thread time divided by 8 times the 8-thread time (the fastest run of
// each in rounds that run all of them in turn), and the 1-thread independent run divided by
// its bare kernel (the same sweeps with nothing sampled, nothing built), so the figures are
// read from one command:
//   build/bench/run_bench
//
// And the overhead of a temperature job over its kernels: one job on a tiny Ising lattice with
// Wolff updates, where a sweep is cheapest, against the bare loop of the same steps and samples.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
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
constexpr std::uint64_t kMeasurementSteps = 200;
constexpr std::uint64_t kTemperingInterval = 10;
constexpr std::int64_t kEfficiencyThreads = 8;

runner::RunPlan bench_plan(std::uint64_t threads, std::uint64_t pt_interval) {
  config::Config config;
  config.grid.dimensions = {32, 32, 32};
  config.grid.sublattices = 1;
  config.grid.spin_magnitudes = {1.0};
  config.grid.periodic_boundary = {true, true, true};
  config.simulation.model = config::Model::Heisenberg;
  config.simulation.algorithm = config::Algorithm::Metropolis;
  config.simulation.initial_state = config::InitialState::Random;
  config.simulation.equilibration_steps = kEquilibrationSteps;
  config.simulation.measurement_steps = kMeasurementSteps;
  config.simulation.boltzmann_constant = 1.0;
  for (int k = 0; k < 16; ++k) config.simulation.temperatures.push_back(0.8 + 0.1 * k);
  config.simulation.num_threads = threads;
  config.simulation.pt_interval = pt_interval;
  config.output.energy = true;
  config.output.magnetization = true;
  config.output.progress_bar = false;
  config.output.progress_log_interval = 0;
  std::vector<lattice::ExchangeBond> bonds;
  for (const std::array<std::int64_t, 3>& offset :
       {std::array<std::int64_t, 3>{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}) {
    bonds.push_back({0, 0, offset, 1.0});
  }
  return runner::make_run_plan(config, config.simulation.temperatures, std::move(bonds), {});
}

// Arguments: worker threads, pt_interval (0: independent temperatures).
void BM_WholeRun(benchmark::State& state) {
  const auto threads = static_cast<std::uint64_t>(state.range(0));
  const runner::RunPlan plan = bench_plan(threads, static_cast<std::uint64_t>(state.range(1)));
  auto pool = runner::ThreadPool::build(threads);
  if (!pool) std::abort();
  for (auto _ : state) {
    auto results = pool->run_blocking([&] { return runner::dispatch_model(plan, *pool); });
    if (!results) std::abort();
    benchmark::DoNotOptimize(results->data());
  }
  const double sweeps = static_cast<double>(plan.temperatures.size()) *
                        static_cast<double>(plan.total_sweeps());
  state.counters["sweeps/s"] =
      benchmark::Counter(sweeps, benchmark::Counter::kIsIterationInvariantRate);
}

// The bare kernel of the 1-thread independent run: the same 16 lattices, built untimed, each
// swept the run's number of steps with nothing sampled.
void BM_BareKernelRun(benchmark::State& state) {
  const runner::RunPlan plan = bench_plan(1, 0);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<lattice::LatticeGrid<lattice::HeisenbergSpin>> lattices;
    std::vector<monte_carlo::Replica> replicas;
    for (std::size_t t = 0; t < plan.temperatures.size(); ++t) {
      const lattice::SimulationRng seed(1000 + t);
      auto built = lattice::build_lattice<lattice::HeisenbergSpin>(
          plan.grid.dimensions, 1, plan.grid.spin_magnitudes, plan.grid.periodic_boundary,
          lattice::InitialState::Random, plan.groups, plan.exchange_bonds, {}, seed);
      if (!built) std::abort();
      lattices.push_back(std::move(*built));
      replicas.push_back(monte_carlo::Replica{
          monte_carlo::Metropolis{}, seed,
          monte_carlo::inverse_temperature(plan.boltzmann_constant, plan.temperatures[t]), {}});
    }
    state.ResumeTiming();
    for (std::size_t t = 0; t < lattices.size(); ++t) {
      for (std::uint64_t step = 0; step < plan.total_sweeps(); ++step) {
        monte_carlo::monte_carlo_step(replicas[t], lattices[t]);
      }
    }
    benchmark::DoNotOptimize(lattices.data());
  }
}

// The whole runs and their bare kernel are measured in rounds, each round running every one of
// them once, so that a slower or faster stretch of a shared machine touches all of them alike;
// the figures below take the fastest of each.
constexpr int kRounds = 3;

void register_run_rounds() {
  for (int round = 0; round < kRounds; ++round) {
    benchmark::RegisterBenchmark("BM_BareKernelRun", BM_BareKernelRun)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    for (const std::int64_t pt_interval : {std::int64_t{0}, std::int64_t{kTemperingInterval}}) {
      for (const std::int64_t threads : {std::int64_t{1}, kEfficiencyThreads}) {
        benchmark::RegisterBenchmark("BM_WholeRun", BM_WholeRun)
            ->ArgNames({"threads", "pt_interval"})
            ->Args({threads, pt_interval})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
      }
    }
  }
}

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

// The console report, keeping the fastest real time of every benchmark and argument list
// ("BM_WholeRun/threads:8/pt_interval:0") on the way.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      const std::string name = run.run_name.function_name + "/" + run.run_name.args;
      auto [at, fresh] = fastest_.emplace(name, seconds);
      if (!fresh) at->second = std::min(at->second, seconds);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The fastest time in seconds, or a negative value when it did not run.
  double fastest(const std::string& name) const {
    const auto at = fastest_.find(name);
    return at == fastest_.end() ? -1.0 : at->second;
  }

 private:
  std::map<std::string, double> fastest_;
};

void print_efficiency(const RecordingReporter& reporter, const char* mode,
                      std::uint64_t pt_interval) {
  const std::string tail = "/pt_interval:" + std::to_string(pt_interval);
  const double one = reporter.fastest("BM_WholeRun/threads:1" + tail);
  const double many =
      reporter.fastest("BM_WholeRun/threads:" + std::to_string(kEfficiencyThreads) + tail);
  if (one < 0.0 || many < 0.0) return;
  std::printf(
      "parallel efficiency on %lld threads, %s: %.3f (1 thread %.3f s, %lld threads %.3f s)\n",
      static_cast<long long>(kEfficiencyThreads), mode,
      one / (static_cast<double>(kEfficiencyThreads) * many), one,
      static_cast<long long>(kEfficiencyThreads), many);
}

// The 1-thread independent run against its bare kernel: the cost of everything a run adds to
// the sweeps (building, sampling, the job's bookkeeping).
void print_run_overhead(const RecordingReporter& reporter) {
  const double run = reporter.fastest("BM_WholeRun/threads:1/pt_interval:0");
  const double bare = reporter.fastest("BM_BareKernelRun/");
  if (run < 0.0 || bare < 0.0) return;
  std::printf("whole run at 1 thread / bare kernel: %.3f (run %.3f s, kernel %.3f s)\n",
              run / bare, run, bare);
}

}  // namespace

int main(int argc, char** argv) {
  register_run_rounds();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_efficiency(reporter, "independent temperatures", 0);
  print_efficiency(reporter, "parallel tempering", kTemperingInterval);
  print_run_overhead(reporter);
  benchmark::Shutdown();
  return 0;
}
