#pragma once
// Pieces of configurations shared by the tests of the configuration and of the runner.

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

// A periodic 2x2x2 grid of one sublattice of unit spins, without bonds, at the given
// temperatures, measuring energy, heat capacity, magnetisation and susceptibility.
inline config::Config cube_config(std::vector<double> temperatures,
                                  std::uint64_t equilibration_steps,
                                  std::uint64_t measurement_steps, std::uint64_t stats_interval) {
  config::Config config;
  config.grid.dimensions = {2, 2, 2};
  config.grid.sublattices = 1;
  config.grid.spin_magnitudes = {1.0};
  config.grid.periodic_boundary = {true, true, true};
  config.simulation.equilibration_steps = equilibration_steps;
  config.simulation.measurement_steps = measurement_steps;
  config.simulation.temperatures = std::move(temperatures);
  config.output.energy = true;
  config.output.heat_capacity = true;
  config.output.magnetization = true;
  config.output.susceptibility = true;
  config.output.stats_interval = stats_interval;
  return config;
}

}  // namespace tolvex::testing
