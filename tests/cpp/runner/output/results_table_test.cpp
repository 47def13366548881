/*
 * Pins the exact text of the results table: single value cells, the header line for a selection of
 * observables, and the row line for a result. The formatters push their text into a sink, which
 * RecordingSink stands in for by storing each piece and failing on request. The helpers header and
 * row join the pieces, so most tests compare whole lines, padding and tabs included. Header
 * columns follow the switches of the selection while row cells follow the values present in the
 * result, so the two orders have to be kept in step.
 */
#include "runner/output/results_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tolvex::runner {
namespace {

using monte_carlo::ObservableSelection;
using monte_carlo::TemperatureResult;

// Collects what is written; optionally fails from the given write on.
struct RecordingSink {
  std::vector<std::string> pieces;
  // Counts writes from 0, and the default is a count that is never reached. A refused write is not
  // stored, so the size stays at fail_at and later writes fail as well: with 2, two pieces are
  // kept and the third is refused.
  std::size_t fail_at = static_cast<std::size_t>(-1);

  TextSink sink() {
    // The returned sink points back at this recorder, which must stay alive and in place while the
    // sink is used.
    return [this](std::string_view text) -> Expected<void> {
      if (pieces.size() == fail_at) return unexpected(RunError("sink failed"));
      pieces.emplace_back(text);
      return {};
    };
  }
  std::string text() const {
    std::string all;
    for (const auto& piece : pieces) all += piece;
    return all;
  }
};

std::string header(const ObservableSelection& selection) {
  RecordingSink recorder;
  EXPECT_TRUE(format_results_header(selection, recorder.sink()));
  return recorder.text();
}

std::string row(const TemperatureResult& result) {
  RecordingSink recorder;
  EXPECT_TRUE(format_results_row(result, recorder.sink()));
  return recorder.text();
}

TEST(ResultsTableTest, ValueCells) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::size_t width;
    const char* text;
  };
  // Zero and magnitudes from 1e-4 up to, but not including, 1e6 are written with six decimals,
  // other finite values with five decimals and an exponent. The choice is made before rounding:
  // 999999.9999996 stays fixed and becomes 1000000.000000, and 9.9999996e-5 keeps its exponent.
  // The width is a minimum, so longer text is not cut. In 1.0 / 128 = 0.0078125 the tie goes to
  // the even digit 2, and in 3.0 / 128 = 0.0234375 to 8.
  const Case cases[] = {
      {1e6, 12, "1.00000e6   "},
      {-1e6, 12, "-1.00000e6  "},
      {999999.99, 12, "999999.990000"},
      {999999.9999996, 12, "1000000.000000"},
      {1234567.0, 12, "1.23457e6   "},
      {9.9999996e6, 12, "1.00000e7   "},
      // Exact ties of the sixth significant digit go to the even digit, carries included.
      {1000005.0, 12, "1.00000e6   "},
      {1000015.0, 12, "1.00002e6   "},
      {-9999995.0, 12, "-1.00000e7  "},
      {1e100, 12, "1.00000e100 "},
      {0.0001, 12, "0.000100    "},
      {0.00009, 12, "9.00000e-5  "},
      {0.00005, 12, "5.00000e-5  "},
      {9.9999996e-5, 12, "1.00000e-4  "},
      {-2.5e-7, 12, "-2.50000e-7 "},
      {5e-324, 12, "4.94066e-324"},
      {0.0, 12, "0.000000    "},
      {-0.0, 12, "-0.000000   "},
      {-0.0, 24, "-0.000000               "},
      {std::nan(""), 12, "NaN         "},
      {-std::nan(""), 24, "NaN                     "},
      {inf, 12, "inf         "},
      {-inf, 12, "-inf        "},
      {1.0 / 128, 12, "0.007812    "},
      {3.0 / 128, 12, "0.023438    "},
      {-1.5, 12, "-1.500000   "},
      {300.0, 12, "300.000000  "},
      {123456.789, 24, "123456.789000           "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_result_value(c.value, c.width), c.text) << c.value;
  }
}

TEST(ResultsTableTest, HeaderWithEverySwitchOffIsTheTemperatureAlone) {
  EXPECT_EQ(header(ObservableSelection{}), "#T(K)       ");
  // Group switches add one column per group, so with num_groups left at its default they add none.
  ObservableSelection groups_without_count;
  groups_without_count.group_magnetization = true;
  groups_without_count.group_susceptibility_abs = true;
  EXPECT_EQ(header(groups_without_count), "#T(K)       ");
}

TEST(ResultsTableTest, HeaderOfEveryColumn) {
  // Ten switches and two groups give 15 columns: the temperature, six totals and four group
  // quantities twice. Both groups of one quantity come before the next quantity. Susceptibility
  // labels are padded to 24 characters, the others to 12, and a longer label such as that of M$_0$
  // is left unpadded.
  ObservableSelection all{{true, true, true, true, true, true, true, true, true, true}, 2};
  const std::string expected = std::string("#T(K)       ") +
                               "\tEnergy(eV)  "
                               "\t$C$(eV/K)   "
                               "\tM($\\mu_B$)  "
                               "\t$\\chi$($\\mu_B^2/eV$)    "
                               "\t|M|($\\mu_B$)"
                               "\t$|\\chi|$($\\mu_B^2/eV$)  "
                               "\tM$_0$($\\mu_B$)"
                               "\tM$_1$($\\mu_B$)"
                               "\t$\\chi_0(\\mu_B^2/eV$)    "
                               "\t$\\chi_1(\\mu_B^2/eV$)    "
                               "\t|M|_0($\\mu_B$)"
                               "\t|M|_1($\\mu_B$)"
                               "\t$|\\chi|_0(\\mu_B^2/eV$)  "
                               "\t$|\\chi|_1(\\mu_B^2/eV$)  ";
  EXPECT_EQ(header(all), expected);
}

TEST(ResultsTableTest, HeaderOfSomeColumns) {
  struct Case {
    ObservableSelection selection;
    std::string text;
  };
  ObservableSelection energy_and_chi;
  energy_and_chi.energy = true;
  energy_and_chi.susceptibility = true;
  ObservableSelection group_pair;
  group_pair.num_groups = 2;
  group_pair.group_magnetization = true;
  group_pair.group_susceptibility = true;
  ObservableSelection eleven_groups;
  eleven_groups.num_groups = 11;
  eleven_groups.group_magnetization_abs = true;
  std::string eleven = "#T(K)       ";
  // Indices run from 0 to 10 to cover a two-digit group number. Each label is at least 14
  // characters long, past the width of 12, so none is padded.
  for (int g = 0; g <= 10; ++g) {
    const std::string label = "|M|_" + std::to_string(g) + "($\\mu_B$)";
    eleven += "\t" + label;
  }
  const Case cases[] = {
      {energy_and_chi, "#T(K)       \tEnergy(eV)  \t$\\chi$($\\mu_B^2/eV$)    "},
      {group_pair,
       "#T(K)       \tM$_0$($\\mu_B$)\tM$_1$($\\mu_B$)"
       "\t$\\chi_0(\\mu_B^2/eV$)    \t$\\chi_1(\\mu_B^2/eV$)    "},
      {eleven_groups, eleven},
  };
  for (const Case& c : cases) EXPECT_EQ(header(c.selection), c.text);
}

TEST(ResultsTableTest, RowCellsFollowTheColumns) {
  TemperatureResult result;
  result.temperature = 0.0;
  // Unset quantities leave out their cell altogether, with no blank or tab in its place.
  EXPECT_EQ(row(result), "0.000000    ");

  result.temperature = 300.0;
  result.energy = -1.5;
  result.susceptibility = 2e-5;
  result.magnetization_abs = std::nan("");
  // Each group vector gives as many cells as it has elements, so these three add two, one and
  // none. Susceptibility cells are 24 wide, as in the header.
  result.group_magnetization = std::vector<double>{0.25, -0.0};
  result.group_susceptibility = std::vector<double>{1e7};
  result.group_susceptibility_abs = std::vector<double>{};
  EXPECT_EQ(row(result),
            "300.000000  \t-1.500000   \t2.00000e-5              \tNaN         "
            "\t0.250000    \t-0.000000   \t1.00000e7               ");
}

TEST(ResultsTableTest, SinkFailureStopsTheLineAndPassesTheErrorUp) {
  ObservableSelection selection;
  selection.energy = true;
  selection.magnetization = true;
  selection.heat_capacity = true;
  RecordingSink recorder;
  // The temperature and energy cells take the first two writes, so the heat capacity column meets
  // the failure. Each cell is written together with its leading tab, which is why the text ends
  // cleanly after the energy.
  recorder.fail_at = 2;
  const auto outcome = format_results_header(selection, recorder.sink());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "sink failed");
  EXPECT_EQ(recorder.text(), "#T(K)       \tEnergy(eV)  ");

  TemperatureResult result;
  result.energy = 1.0;
  result.group_magnetization = std::vector<double>{1.0, 2.0};
  RecordingSink rows;
  // In the row, the temperature and energy pass and the failure falls among the group values,
  // showing that errors are also passed up from there.
  rows.fail_at = 2;
  const auto row_outcome = format_results_row(result, rows.sink());
  ASSERT_FALSE(row_outcome);
  EXPECT_EQ(row_outcome.error().message(), "sink failed");
  EXPECT_EQ(rows.pieces.size(), 2u);
}

}  // namespace
}  // namespace tolvex::runner
