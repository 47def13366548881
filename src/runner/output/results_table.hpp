#pragma once
// The text of the results table: a header line naming the columns, then one row per
// temperature. Cells are separated by one TAB and left-aligned in their column width (12, or
// 24 for the susceptibility columns); a longer text is written whole. Lines are handed over
// without their line feed.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "support/expected.hpp"
#include "monte_carlo/observable_selection.hpp"
#include "monte_carlo/temperature_result.hpp"

namespace tolvex::runner {

// Where the table's text goes, piece by piece (the buffered results file); an error stops the
// line at once and is passed up unchanged.
using TextSink = std::function<Expected<void>(std::string_view)>;

// Width of the temperature, energy, heat-capacity and magnetisation columns.
inline constexpr std::size_t kResultColumnWidth = 12;
// Width of the four susceptibility columns.
inline constexpr std::size_t kSusceptibilityColumnWidth = 24;

// Writes the header line: "#T(K)" in 12 characters, then one label per enabled quantity, a
// group quantity with one column per group index ("M$_0$($\mu_B$)", ...).
Expected<void> format_results_header(const monte_carlo::ObservableSelection& selection,
                                     const TextSink& sink);

// Writes one row: the temperature, then every present value and every element of every
// present list, in the order of the header's columns.
Expected<void> format_results_row(const monte_carlo::TemperatureResult& result,
                                  const TextSink& sink);

// The text of one numeric cell, filled with blanks to `width`. Fixed form with six decimals
// (-0.0 gives "-0.000000", NaN gives "NaN") unless |x| >= 1e6 or 0 < |x| < 1e-4, which take
// the scientific form of six significant digits with a bare exponent: 1.23457e6, 5.00000e-5,
// inf, -inf. Every rounding is from the exact value, ties to even.
std::string format_result_value(double value, std::size_t width);

}  // namespace tolvex::runner
