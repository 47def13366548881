#pragma once

#include <string_view>

#include "support/run_error.hpp"

namespace tolvex::lattice {

// The initial direction of every spin of a lattice, in the configuration's variant order:
// "random", "x", "y", "z".
enum class InitialState { Random, X, Y, Z };

// The refusal of a spin type to be created along an axis it does not have, e.g.
// "IsingSpin does not support creating spins along the x-axis". `axis` is X, Y or Z.
[[gnu::cold]] RunError unsupported_initial_state(std::string_view spin_type, InitialState axis);

}  // namespace tolvex::lattice
