#pragma once

#include <cstdint>

namespace tolvex::monte_carlo {

// Which observables a run measures: the switches of the `output` section, and the number of
// configured output groups (counted whether or not a group switch is on). Built once per run,
// read-only afterwards, copied into every accumulator.
struct ObservableSelection {
  std::uint64_t num_groups = 0;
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

  friend bool operator==(const ObservableSelection&, const ObservableSelection&) = default;
};

}  // namespace tolvex::monte_carlo
