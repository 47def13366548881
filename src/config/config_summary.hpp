#pragma once
// The configuration summary: the multi-line account of the configuration as the run will use
// it, logged once before the simulation starts. The text begins with a line feed, so in the
// log the first section starts on the line after the log line's prefix.

#include <span>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "lattice/exchange_bond.hpp"
#include "lattice/sublattice_anisotropy.hpp"

namespace tolvex::config {

// The whole summary of a validated configuration with what the run resolved from it (the
// temperature list, the exchange bonds and the normalised anisotropy): the grid section, the
// structure section (only with a `structure` table), the simulation and output sections, each
// followed by "\n"; then the exchange table (only with bonds), the anisotropy table (only with
// entries) and the snapshots section (only with a `snapshots` table, followed by "\n"). It
// never fails: the structure is loaded once more for it, and a load that fails becomes the
// line "  [Failed to parse: {message}]" in place of the cell and positions.
std::string format_config_summary(const Config& config, std::span<const double> temperatures,
                                  std::span<const lattice::ExchangeBond> exchange_bonds,
                                  std::span<const lattice::SublatticeAnisotropy> anisotropy);

// Each section appends its lines to `out`, beginning with a line feed:
// "\nGrid:\n  Dimensions: [4, 4, 1]\n  Periodic Boundary: [true, true, false]\n  ..."
void format_grid_summary(std::string& out, const Grid& grid);
// "\n Structure:\n", the mode (from file, with the File and Format lines, or direct input),
// then the loaded cell rows ("    {:.8}  {:.8}  {:.8}") and positions ("    {:.8} {:.8} {:.8}").
void format_structure_summary(std::string& out, const StructureConf& structure);
// The choices, step counts, kB, threads, the parallel-tempering line and the line of the run's
// temperatures ("  1.5000   300.0000   \n").
void format_simulation_summary(std::string& out, const Simulation& simulation,
                               std::span<const double> temperatures);
// The results file, intervals, the ten observable switches and, when a group switch is on,
// the groups.
void format_output_summary(std::string& out, const Output& output);
void format_snapshots_summary(std::string& out, const Snapshots& snapshots);

// One exchange-table row, without its line feed:
// "  0    | 1   |   1   0  -1  | 0.010000000000".
std::string format_exchange_row(const lattice::ExchangeBond& bond);
// The part of an anisotropy-table row after "  ion{k:<4}| ", with its line feed:
// "   0    0    1 | 0.001000000000\n".
std::string format_anisotropy_row(const lattice::SublatticeAnisotropy& entry);

// The display names of the choices: "Random", "X", "Y", "Z"; "Ising", "Xy", "Heisenberg";
// "Metropolis", "Wolff".
std::string_view initial_state_name(InitialState state);
std::string_view model_name(Model model);
std::string_view algorithm_name(Algorithm algorithm);

}  // namespace tolvex::config
