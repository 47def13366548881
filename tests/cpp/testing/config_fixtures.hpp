#pragma once
// Pieces of configurations shared by the tests of the configuration and of the runner.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "lattice/exchange_bond.hpp"

namespace tolvex::testing {

// The folder of the test data files (POSCAR fixtures, golden summaries).
inline const std::string kDataDir = TOLVEX_TEST_DATA_DIR;

// A structure table with only `file` and `format` set (either may be absent).
inline config::StructureConf file_structure(std::optional<std::string> file,
                                            std::optional<std::string> format = std::nullopt) {
  config::StructureConf s;
  s.file = std::move(file);
  s.format = std::move(format);
  return s;
}

// Bonds of strength 0.01 from every site of sublattice 0 to its neighbours along the three axes.
inline const std::vector<lattice::ExchangeBond> kNearestNeighbours = {
    {0, 0, {1, 0, 0}, 0.01}, {0, 0, {0, 1, 0}, 0.01}, {0, 0, {0, 0, 1}, 0.01}};

// The same bonds as an `[[exchange]]` entry of a configuration text.
inline const std::string kNearestNeighboursToml =
    "[[exchange]]\n"
    "from_sublattice = 0\n"
    "to_sublattice = 0\n"
    "offsets = [[1, 0, 0], [0, 1, 0], [0, 0, 1]]\n"
    "strength = 0.01\n";

// The `[grid]` table of a configuration text: a periodic 3x3x2 grid of one sublattice of unit
// spins.
inline const std::string kSmallGridToml =
    "[grid]\n"
    "dimensions = [3, 3, 2]\n"
    "sublattices = 1\n"
    "spin_magnitudes = [1.0]\n"
    "periodic_boundary = [true, true, true]\n";

// A unit cube cell with sites at the given fractional positions.
inline config::StructureConf unit_cube(
    std::vector<std::array<double, 3>> positions = {{0, 0, 0}}) {
  config::StructureConf s;
  s.cell = std::array<std::array<double, 3>, 3>{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  s.positions = std::move(positions);
  return s;
}

// A periodic 2x2x2 grid of `sublattices` sublattices of unit spins at temperature 1 on one
// thread, measuring energy: no steps, bonds or structure.
inline config::Config grid_config(std::uint64_t sublattices = 1) {
  config::Config config;
  config.grid.dimensions = {2, 2, 2};
  config.grid.sublattices = sublattices;
  config.grid.spin_magnitudes.assign(sublattices, 1.0);
  config.grid.periodic_boundary = {true, true, true};
  config.simulation.temperatures = {1.0};
  config.simulation.num_threads = 1;
  config.output.energy = true;
  return config;
}

// `grid_config()` at the given temperatures and step counts, measuring heat capacity,
// magnetisation and susceptibility besides energy.
inline config::Config cube_config(std::vector<double> temperatures,
                                  std::uint64_t equilibration_steps,
                                  std::uint64_t measurement_steps, std::uint64_t stats_interval) {
  config::Config config = grid_config();
  config.simulation.equilibration_steps = equilibration_steps;
  config.simulation.measurement_steps = measurement_steps;
  config.simulation.temperatures = std::move(temperatures);
  config.output.heat_capacity = true;
  config.output.magnetization = true;
  config.output.susceptibility = true;
  config.output.stats_interval = stats_interval;
  return config;
}

}  // namespace tolvex::testing
