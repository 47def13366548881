/*
 * Turns simulation results into tab-separated text and passes it piece by piece to a sink supplied
 * by the caller. The header side picks its columns from the selection's flags, while the row side
 * looks only at which optionals of the result are filled, so the two line up only when both
 * describe the same quantities. Both walk the quantities in one fixed order, single values before
 * group lists, and stop at the first error from the sink.
 */
#include "runner/output/results_table.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include "support/number_text.hpp"

namespace tolvex::runner {
namespace {

Expected<void> write_cell(const TextSink& sink, std::string_view text, std::size_t width) {
  return sink("\t" + pad_right(text, width));
}

Expected<void> write_value(const TextSink& sink, const std::optional<double>& value,
                           std::size_t width) {
  // An absent value leaves out the TAB as well as the text, so the cells after it move one column
  // to the left instead of facing a blank.
  if (!value) return {};
  return sink("\t" + format_result_value(*value, width));
}

Expected<void> write_values(const TextSink& sink, const std::optional<std::vector<double>>& values,
                            std::size_t width) {
  if (!values) return {};
  for (double value : *values) TOLVEX_TRY_VOID(sink("\t" + format_result_value(value, width)));
  return {};
}

// A group label: `before` and `after` around the group index.
Expected<void> write_group_labels(const TextSink& sink, bool enabled, std::uint64_t groups,
                                  std::string_view before, std::string_view after,
                                  std::size_t width) {
  if (!enabled) return {};
  // Zero groups add no label, just as an empty list adds no cell in write_values.
  for (std::uint64_t g = 0; g < groups; ++g) {
    std::string label(before);
    label += std::to_string(g);
    label += after;
    TOLVEX_TRY_VOID(write_cell(sink, label, width));
  }
  return {};
}

}  // namespace

std::string format_result_value(double value, std::size_t width) {
  const double magnitude = std::fabs(value);
  // The form is chosen on the unrounded value: 999999.9999999 stays fixed and prints as
  // 1000000.000000, while 1e6 prints as 1.00000e6. Zero needs its own test because its magnitude
  // is below 1e-4, and NaN falls through to the fixed form because it fails both size comparisons.
  const bool scientific = magnitude >= 1e6 || (value != 0.0 && magnitude < 1e-4);
  return pad_right(scientific ? format_exponent(value, 5) : format_fixed(value, 6), width);
}

Expected<void> format_results_header(const monte_carlo::ObservableSelection& selection,
                                     const TextSink& sink) {
  constexpr std::size_t narrow = kResultColumnWidth;
  constexpr std::size_t wide = kSusceptibilityColumnWidth;
  TOLVEX_TRY_VOID(sink(pad_right("#T(K)", narrow)));
  struct Plain {
    bool enabled;
    std::string_view label;
    std::size_t width;
  };
  // The array order is the column order and has to match the sequence of calls in
  // format_results_row; a new quantity goes at the same place in both.
  const Plain plain[] = {
      {selection.energy, "Energy(eV)", narrow},
      {selection.heat_capacity, "$C$(eV/K)", narrow},
      {selection.magnetization, "M($\\mu_B$)", narrow},
      {selection.susceptibility, "$\\chi$($\\mu_B^2/eV$)", wide},
      {selection.magnetization_abs, "|M|($\\mu_B$)", narrow},
      {selection.susceptibility_abs, "$|\\chi|$($\\mu_B^2/eV$)", wide},
  };
  for (const Plain& column : plain) {
    if (column.enabled) TOLVEX_TRY_VOID(write_cell(sink, column.label, column.width));
  }
  const std::uint64_t groups = selection.num_groups;
  TOLVEX_TRY_VOID(write_group_labels(sink, selection.group_magnetization, groups, "M$_",
                                     "$($\\mu_B$)", narrow));
  TOLVEX_TRY_VOID(write_group_labels(sink, selection.group_susceptibility, groups, "$\\chi_",
                                     "(\\mu_B^2/eV$)", wide));
  TOLVEX_TRY_VOID(write_group_labels(sink, selection.group_magnetization_abs, groups, "|M|_",
                                     "($\\mu_B$)", narrow));
  TOLVEX_TRY_VOID(write_group_labels(sink, selection.group_susceptibility_abs, groups,
                                     "$|\\chi|_", "(\\mu_B^2/eV$)", wide));
  return {};
}

Expected<void> format_results_row(const monte_carlo::TemperatureResult& result,
                                  const TextSink& sink) {
  constexpr std::size_t narrow = kResultColumnWidth;
  constexpr std::size_t wide = kSusceptibilityColumnWidth;
  // The temperature goes out without a leading TAB, as every later cell brings its own in front.
  TOLVEX_TRY_VOID(sink(format_result_value(result.temperature, narrow)));
  TOLVEX_TRY_VOID(write_value(sink, result.energy, narrow));
  TOLVEX_TRY_VOID(write_value(sink, result.heat_capacity, narrow));
  TOLVEX_TRY_VOID(write_value(sink, result.magnetization, narrow));
  TOLVEX_TRY_VOID(write_value(sink, result.susceptibility, wide));
  TOLVEX_TRY_VOID(write_value(sink, result.magnetization_abs, narrow));
  TOLVEX_TRY_VOID(write_value(sink, result.susceptibility_abs, wide));
  TOLVEX_TRY_VOID(write_values(sink, result.group_magnetization, narrow));
  TOLVEX_TRY_VOID(write_values(sink, result.group_susceptibility, wide));
  TOLVEX_TRY_VOID(write_values(sink, result.group_magnetization_abs, narrow));
  TOLVEX_TRY_VOID(write_values(sink, result.group_susceptibility_abs, wide));
  return {};
}

}  // namespace tolvex::runner
