#pragma once
// The run configuration: `Config` and its sections, as read from the TOML text. The records
// are plain data; the field order of each record is the order of its keys when a section is
// written as an array by position (`Output` says its own order), and the member initialisers
// of the keys that have a default are those defaults (a default-constructed `Output` or
// `Snapshots` is an empty table).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lattice/initial_state.hpp"
#include "monte_carlo/observable_switches.hpp"

namespace tolvex::config {

// The spin model; selects the spin type and the per-model driver.
enum class Model { Ising, Xy, Heisenberg };
// The update algorithm of every replica.
enum class Algorithm { Metropolis, Wolff };
// The initial direction of all spins (the lattice builder's own choice type).
using InitialState = lattice::InitialState;

inline constexpr std::array<Model, 3> kModels{Model::Ising, Model::Xy, Model::Heisenberg};
inline constexpr std::array<Algorithm, 2> kAlgorithms{Algorithm::Metropolis, Algorithm::Wolff};
inline constexpr std::array<InitialState, 4> kInitialStates{InitialState::Random, InitialState::X,
                                                            InitialState::Y, InitialState::Z};

// The text that selects a variant in TOML ("ising", "wolff", "z"); matched exactly.
constexpr std::string_view toml_name(Model model) {
  switch (model) {
    case Model::Ising: return "ising";
    case Model::Xy: return "xy";
    case Model::Heisenberg: return "heisenberg";
  }
  return "";
}
constexpr std::string_view toml_name(Algorithm algorithm) {
  return algorithm == Algorithm::Metropolis ? "metropolis" : "wolff";
}
constexpr std::string_view toml_name(InitialState state) {
  switch (state) {
    case InitialState::Random: return "random";
    case InitialState::X: return "x";
    case InitialState::Y: return "y";
    case InitialState::Z: return "z";
  }
  return "";
}

// The variant name the configuration summary prints ("Ising", "Xy", "Wolff", "Z").
constexpr std::string_view display_name(Model model) {
  switch (model) {
    case Model::Ising: return "Ising";
    case Model::Xy: return "Xy";
    case Model::Heisenberg: return "Heisenberg";
  }
  return "";
}
constexpr std::string_view display_name(Algorithm algorithm) {
  return algorithm == Algorithm::Metropolis ? "Metropolis" : "Wolff";
}
constexpr std::string_view display_name(InitialState state) {
  switch (state) {
    case InitialState::Random: return "Random";
    case InitialState::X: return "X";
    case InitialState::Y: return "Y";
    case InitialState::Z: return "Z";
  }
  return "";
}

// Table `grid`: the supercell and its sites.
struct Grid {
  std::array<std::uint64_t, 3> dimensions{};  // unit cells along the three cell axes
  std::uint64_t sublattices = 0;              // magnetic sites per unit cell
  std::vector<double> spin_magnitudes;        // per sublattice, in Bohr magnetons
  std::array<bool, 3> periodic_boundary{};    // per cell axis
};

// One element of `simulation.temperature_range`: start, then t += step while t <= end + 1e-8.
struct TemperatureRange {
  double start = 0.0;
  double end = 0.0;
  double step = 0.0;
};

// Table `simulation`.
struct Simulation {
  InitialState initial_state = InitialState::Random;
  Model model = Model::Ising;
  std::uint64_t equilibration_steps = 0;
  std::uint64_t measurement_steps = 0;
  std::vector<double> temperatures;  // in K; empty counts as not given
  std::vector<TemperatureRange> temperature_range;
  std::uint64_t num_threads = 0;
  std::uint64_t pt_interval = 0;  // sweeps between exchange attempts; 0: no parallel tempering
  Algorithm algorithm = Algorithm::Metropolis;
  double boltzmann_constant = 8.617333262145e-05;  // eV/K
};

// Table `structure`: a structure file, or an inline cell with Cartesian positions.
struct StructureConf {
  std::optional<std::string> file;
  std::optional<std::string> format;
  std::optional<std::array<std::array<double, 3>, 3>> cell;  // cell vectors as rows
  std::optional<std::vector<std::array<double, 3>>> positions;
  std::optional<double> tolerance;  // of the neighbour-shell search
  std::optional<std::vector<std::uint64_t>> magnetic_indices;
};

// Table `output`: the results table and the observables it holds. Its keys in order are
// `savefile`, the ten observable switches (the statistics' own switches record, whose fields
// this table shares), then the members below.
struct Output : monte_carlo::ObservableSwitches {
  std::string savefile = "result.txt";
  std::vector<std::vector<std::uint64_t>> group;  // each inner list: sublattice numbers
  std::uint64_t stats_interval = 1;
  bool progress_bar = true;
  std::uint64_t progress_log_interval = 0;  // 0: automatic
};

// Table `snapshots`; its presence alone switches snapshots on.
struct Snapshots {
  std::uint64_t equilibration_interval = 0;  // 0: none during equilibration
  std::uint64_t measurement_interval = 0;    // 0: none during measurement
  std::uint64_t compression_level = 0;       // 0: stored entries
  std::string save_directory = "snapshots";
};

// One element of `exchange`: a coupling J between sublattices, by explicit cell offsets, by
// the n-th distance shell or by a distance window.
struct Exchange {
  std::optional<std::uint64_t> from_sublattice;
  std::optional<std::uint64_t> to_sublattice;
  std::optional<std::vector<std::array<std::int64_t, 3>>> offsets;
  std::optional<std::uint64_t> neighbor_order;
  std::optional<std::array<double, 2>> distance_range;  // [min, max]
  double strength = 0.0;                                // J in eV
};

// Table `anisotropy`: per-sublattice axes (not yet normalised) and constants K in eV.
struct Anisotropy {
  std::vector<std::array<double, 3>> axis;
  std::vector<double> strength;
};

// The whole configuration, as read; nothing changes it afterwards (what a run resolves from it
// is the runner's own record).
struct Config {
  Grid grid;
  Simulation simulation;
  std::optional<StructureConf> structure;
  Output output;
  std::optional<Snapshots> snapshots;
  std::vector<Exchange> exchange;
  std::optional<Anisotropy> anisotropy;
};

}  // namespace tolvex::config
