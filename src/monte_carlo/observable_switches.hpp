#pragma once

namespace tolvex::monte_carlo {

// The ten observable switches of the `output` section, in their order there: which values a
// run measures and the results table holds. The configuration reads them and the statistics
// obey them; both use this one record.
struct ObservableSwitches {
  bool energy = false;
  bool heat_capacity = false;
  bool magnetization = false;
  bool susceptibility = false;
  bool magnetization_abs = false;
  bool susceptibility_abs = false;
  bool group_magnetization = false;
  bool group_susceptibility = false;
  bool group_magnetization_abs = false;
  bool group_susceptibility_abs = false;

  friend bool operator==(const ObservableSwitches&, const ObservableSwitches&) = default;
};

}  // namespace tolvex::monte_carlo
