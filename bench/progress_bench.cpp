// The per-sweep cost of a progress bar: every job sets its slot bar's position after every
// sweep, so set_position runs in the sweep loop. Measured on a hidden bar (the bars of a run
// without bars shown), on a bar whose target is not live (standard error a terminal with
// `TERM` "dumb") and on a drawn bar whose frames go to memory, each on the steady clock; a
// plain relaxed atomic store is the floor. The drawn bar lets about one update per
// millisecond through to its lock and to drawing, so its figure includes that share.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "runner/progress/progress_bar.hpp"
#include "runner/progress/progress_display.hpp"

namespace {

using namespace tolvex::runner;

constexpr std::uint64_t kLength = 1'000'000'000;

void BM_AtomicStore(benchmark::State& state) {
  std::atomic<std::uint64_t> position{0};
  std::uint64_t sweep = 0;
  for (auto _ : state) {
    position.store(++sweep, std::memory_order_relaxed);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AtomicStore);

void BM_SetPositionHidden(benchmark::State& state) {
  const ProgressBar bar = ProgressBar::hidden(kLength);
  std::uint64_t sweep = 0;
  for (auto _ : state) bar.set_position(++sweep);
  benchmark::DoNotOptimize(bar.position());
}
BENCHMARK(BM_SetPositionHidden);

// A slot bar as the independent mode makes it when no bar is shown.
void BM_SetPositionHiddenSlotBar(benchmark::State& state) {
  const IndependentBars bars =
      create_independent_bars(1, kLength, 1, ProgressSettings{.log_interval = 0, .show_bar = false},
                              {std::make_shared<MemorySink>(), nullptr});
  const ProgressBar& bar = bars.slot_bars[0];
  std::uint64_t sweep = 0;
  for (auto _ : state) bar.set_position(++sweep);
  benchmark::DoNotOptimize(bar.position());
}
BENCHMARK(BM_SetPositionHiddenSlotBar);

void BM_SetPositionNotLive(benchmark::State& state) {
  const ProgressBar bar(kLength, std::make_shared<MemorySink>(/*live=*/false));
  bar.set_style(ProgressStyle::from_template(kSlotBarTemplate).value_or(ProgressStyle()));
  std::uint64_t sweep = 0;
  for (auto _ : state) bar.set_position(++sweep);
  benchmark::DoNotOptimize(bar.position());
}
BENCHMARK(BM_SetPositionNotLive);

void BM_SetPositionDrawn(benchmark::State& state) {
  const auto sink = std::make_shared<MemorySink>();
  {
    const ProgressBar bar(kLength, sink);
    bar.set_style(ProgressStyle::from_template(kSlotBarTemplate).value_or(ProgressStyle()));
    std::uint64_t sweep = 0;
    for (auto _ : state) bar.set_position(++sweep);
  }
  state.counters["frames"] = static_cast<double>(sink->frames().size());
}
BENCHMARK(BM_SetPositionDrawn);

}  // namespace

BENCHMARK_MAIN();
