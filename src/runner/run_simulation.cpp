#include "runner/run_simulation.hpp"

namespace tolvex::runner {

// Placeholder until the pipeline lands.
Expected<void> run_simulation(std::string_view) {
  return unexpected(RunError("the run pipeline is not built yet"));
}

}  // namespace tolvex::runner
