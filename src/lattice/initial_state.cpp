/*
 * Words the error for a spin type asked to start along an axis it lacks.
 */
#include "lattice/initial_state.hpp"

#include <string>

namespace tolvex::lattice {

RunError unsupported_initial_state(std::string_view spin_type, InitialState axis) {
  // Random would also be named "z", so callers pass only an axis.
  const char* name = axis == InitialState::X ? "x" : axis == InitialState::Y ? "y" : "z";
  std::string message(spin_type);
  message += " does not support creating spins along the ";
  message += name;
  message += "-axis";
  return RunError(std::move(message));
}

}  // namespace tolvex::lattice
