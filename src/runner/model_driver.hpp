#pragma once
// The model driver: turns a run plan into one result per temperature. It builds the ensemble
// (one lattice, replica and accumulator per temperature), logs the run mode, settles the
// progress settings and hands the ensemble to the run mode the plan asks for. Written once
// over the spin type; `dispatch_model` picks the instance for `model`.

#include <vector>

#include "lattice/spin_types.hpp"
#include "monte_carlo/temperature_result.hpp"
#include "runner/run_plan.hpp"
#include "support/expected.hpp"
#include "support/thread_pool.hpp"

namespace tolvex::runner {

// The body of the job the pipeline hands to `pool`: run_model for the spin type of
// the plan's `model` (Ising: IsingSpin, Xy: XYSpin, Heisenberg: HeisenbergSpin). Meant to run on
// a worker of `pool`, the driver thread, whose parallel work runs on the same pool.
Expected<std::vector<monte_carlo::TemperatureResult>> dispatch_model(const RunPlan& plan,
                                                                    ThreadPool& pool);

// For each temperature in list order a fresh seed from the calling thread's generator; then,
// on the pool's workers, each temperature's member: the lattice built from its seed, the
// accumulator and the replica (the configured algorithm, a generator started at the lattice's
// seed, beta = 1/(kB*T), +infinity at T = 0). The first failed build in temperature order ends
// the driver, before anything is logged. Then the INFO line "PT enabled, swap every {}
// sweeps" or "Non-PT mode, independent temperatures", the progress settings, and the mode.
// Returns the results in temperature-list order.
template <lattice::Spin S>
Expected<std::vector<monte_carlo::TemperatureResult>> run_model(const RunPlan& plan,
                                                               ThreadPool& pool);

#define TOLVEX_DECLARE_RUN_MODEL(S)                                              \
  extern template Expected<std::vector<monte_carlo::TemperatureResult>>          \
  run_model<S>(const RunPlan&, ThreadPool&);
TOLVEX_FOR_EACH_SPIN(TOLVEX_DECLARE_RUN_MODEL)
#undef TOLVEX_DECLARE_RUN_MODEL

}  // namespace tolvex::runner
