#pragma once

namespace tolvex::lattice {

// Which energy terms a lattice has. `exchange` is on exactly when the builder was given any
// exchange bond (even if none survived for any site); `anisotropy` exactly when it was given
// any anisotropy entry. The calculators skip a term whose switch is off.
struct HamiltonianTerms {
  bool exchange = false;
  bool anisotropy = false;

  friend bool operator==(const HamiltonianTerms&, const HamiltonianTerms&) = default;
};

}  // namespace tolvex::lattice
