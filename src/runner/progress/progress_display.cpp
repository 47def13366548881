#include "runner/progress/progress_display.hpp"

#include <utility>

#include "support/number_text.hpp"

namespace tolvex::runner {
namespace {

// The last steps of making one bar: hidden when no bar is shown, then styled. A template that
// the facility rejects leaves the default template, still with the bar's progress characters.
void hide_and_style(const ProgressBar& bar, const ProgressSettings& progress,
                    std::string_view template_text, std::string_view chars) {
  if (!progress.show_bar) bar.set_hidden();
  ProgressStyle style = ProgressStyle::from_template(template_text).value_or(ProgressStyle());
  style.set_progress_chars(chars);
  bar.set_style(std::move(style));
}

// The sink of `output`; standard error, drawing only where it can, when none is given. All the
// bars of one call share it.
std::shared_ptr<DrawSink> sink_of(const ProgressOutput& output) {
  return output.sink ? output.sink : make_stderr_sink(stderr_draws_bars());
}

}  // namespace

ProgressBar create_sweep_bar(std::uint64_t total_sweeps, const ProgressSettings& progress,
                             const ProgressOutput& output) {
  ProgressBar bar(total_sweeps, sink_of(output), output.clock);
  hide_and_style(bar, progress, kSweepBarTemplate, kSweepBarChars);
  return bar;
}

void finish_sweep_bar(const ProgressBar& sweep_bar) { sweep_bar.finish_with_message("done"); }

IndependentBars create_independent_bars(std::uint64_t temperature_count,
                                        std::uint64_t total_sweeps, std::uint64_t slot_count,
                                        const ProgressSettings& progress,
                                        const ProgressOutput& output) {
  const std::shared_ptr<DrawSink> sink = sink_of(output);
  MultiProgress container(sink);

  ProgressBar temperature_bar(temperature_count, sink, output.clock);
  container.add(temperature_bar);
  hide_and_style(temperature_bar, progress, kTemperatureBarTemplate, kTemperatureBarChars);

  std::vector<ProgressBar> slot_bars;
  slot_bars.reserve(slot_count);
  for (std::uint64_t slot = 0; slot < slot_count; ++slot) {
    ProgressBar bar(total_sweeps, sink, output.clock);
    container.insert(slot + 1, bar);
    hide_and_style(bar, progress, kSlotBarTemplate, kSlotBarChars);
    slot_bars.push_back(std::move(bar));
  }
  return IndependentBars{
      .temperature_bar = std::move(temperature_bar),
      .container = std::move(container),
      .slot_bars = std::move(slot_bars),
  };
}

std::string slot_bar_message(double temperature) {
  return "T=" + format_fixed(temperature, 4);
}

std::string slot_bar_done_message(double temperature) {
  return slot_bar_message(temperature) + " \u2713";
}

void take_slot_bar(const ProgressBar& slot_bar, double temperature) {
  slot_bar.reset();
  slot_bar.set_message(slot_bar_message(temperature));
}

void finish_slot_bar(const ProgressBar& slot_bar, std::uint64_t total_sweeps,
                     double temperature) {
  slot_bar.set_position(total_sweeps);
  slot_bar.finish_with_message(slot_bar_done_message(temperature));
}

}  // namespace tolvex::runner
