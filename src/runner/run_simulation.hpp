#pragma once

#include <string_view>

#include "support/expected.hpp"

namespace tolvex::runner {

// Runs a whole configuration text end to end: reading, validation, resolution, the summary,
// the simulation on a worker pool built for this run, and the results table. Returns the one
// error that ended the run.
Expected<void> run_simulation(std::string_view text);

}  // namespace tolvex::runner
