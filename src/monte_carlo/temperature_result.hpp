#pragma once

#include <optional>
#include <vector>

namespace tolvex::monte_carlo {

// The finished values of one temperature, the only input of a results-table row. A value or
// list is present exactly when its observable switch is on; a present list has one entry per
// configured group, in group order. Energies and magnetisations are per site (per group site
// for the group forms); NaN when no sample was recorded.
struct TemperatureResult {
  std::optional<double> energy;
  std::optional<double> heat_capacity;
  std::optional<double> magnetization;
  std::optional<double> susceptibility;
  std::optional<double> magnetization_abs;
  std::optional<double> susceptibility_abs;
  std::optional<std::vector<double>> group_magnetization;
  std::optional<std::vector<double>> group_susceptibility;
  std::optional<std::vector<double>> group_magnetization_abs;
  std::optional<std::vector<double>> group_susceptibility_abs;
  double temperature = 0.0;
};

}  // namespace tolvex::monte_carlo
