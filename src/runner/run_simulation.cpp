#include "runner/run_simulation.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "config/config_reader.hpp"
#include "config/config_summary.hpp"
#include "support/logging.hpp"
#include "monte_carlo/observable_selection.hpp"
#include "monte_carlo/temperature_result.hpp"
#include "runner/model_driver.hpp"
#include "runner/exchange_resolution.hpp"
#include "runner/output/results_file.hpp"
#include "runner/run_plan.hpp"
#include "runner/validate_config.hpp"
#include "support/thread_pool.hpp"

namespace tolvex::runner {
namespace {

constexpr std::string_view kLogTarget = "tolvex::runner";

Expected<config::Config> read_configuration(std::string_view text) {
  auto config = config::read_config(text);
  if (!config) return unexpected(RunError(config.error().text()));
  return std::move(*config);
}

}  // namespace

Expected<void> run_simulation(std::string_view text) {
  TOLVEX_TRY(const config::Config config, read_configuration(text));
  TOLVEX_TRY(std::vector<double> temperatures, validate_config(config));
  TOLVEX_TRY(std::vector<lattice::ExchangeBond> bonds, resolve_exchange_bonds(config));
  TOLVEX_TRY(std::vector<lattice::SublatticeAnisotropy> anisotropy, normalize_anisotropy(config));
  // A savefile that cannot be written fails the run now, not after every sweep; the errors of
  // reading, validating and resolving the configuration still come first.
  TOLVEX_TRY_VOID(check_results_file(config.output.savefile));
  const RunPlan plan =
      make_run_plan(config, std::move(temperatures), std::move(bonds), std::move(anisotropy));
  // The summary loads the structure once more; skip it when the line would not be written.
  if (log_enabled(LogLevel::Info)) {
    log_info(kLogTarget,
             config::format_config_summary(config, plan.temperatures, plan.exchange_bonds,
                                           plan.sublattice_anisotropy));
  }
  const monte_carlo::ObservableSelection& selection = plan.selection;

  // Declared in this order so that every exit drops the results first, then tears the pool
  // down, without waiting for its workers.
  TOLVEX_TRY(ThreadPool pool, ThreadPool::build(plan.num_threads));
  TOLVEX_TRY(std::vector<monte_carlo::TemperatureResult> results,
             pool.run_blocking([&] { return dispatch_model(plan, pool); }));

  const std::string& savefile = config.output.savefile;
  TOLVEX_TRY_VOID(save_results_table(savefile, selection, results));
  log_info(kLogTarget, "Simulation completed. Results saved to file: " + savefile);
  return {};
}

}  // namespace tolvex::runner
