#pragma once

#include <cstdint>

#include "monte_carlo/observable_switches.hpp"

namespace tolvex::monte_carlo {

// Which observables a run measures: the switches of the `output` section, and the number of
// configured output groups (counted whether or not a group switch is on). Built once per run,
// read-only afterwards, copied into every accumulator.
// Built from its parts only (no list of eleven values), so that no positional initialisation
// can put the group count among the switches.
struct ObservableSelection : ObservableSwitches {
  ObservableSelection() = default;
  explicit ObservableSelection(const ObservableSwitches& switches, std::uint64_t groups = 0)
      : ObservableSwitches(switches), num_groups(groups) {}

  std::uint64_t num_groups = 0;

  friend bool operator==(const ObservableSelection&, const ObservableSelection&) = default;
};

}  // namespace tolvex::monte_carlo
