#pragma once
// Structure loading: the `structure` table of the configuration turned into the crystal the
// neighbour search and the summary read, from an inline cell with Cartesian positions or from
// a POSCAR/CONTCAR/VASP file, keeping the atoms `magnetic_indices` names in its order.
//
// Nothing is cached: every load starts from the configuration and reads the file anew, so a
// file that changes during a run is seen differently by later loads.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "support/expected.hpp"

namespace tolvex::config {

// The loaded crystal.
struct Structure {
  // The configured `tolerance`, unchanged; absent when the key is (the neighbour search then
  // uses 1e-4).
  std::optional<double> tolerance;
  // The Cartesian positions of the magnetic sites: entry k is the site of sublattice k.
  std::vector<std::array<double, 3>> positions;
  // The cell vectors a1, a2, a3 as rows; for a file, after its scale factors.
  std::array<std::array<double, 3>, 3> cell{};
};

// Loads the structure the table describes. The keys `file`, `cell`, `positions` and `format`
// must form one of two combinations: `file` (with or without `format`) and neither of the
// others, or `cell` and `positions` without `format`; a key counts as present whatever its
// value. An inline cell and positions are taken unchanged; a file is read at its path exactly
// as configured (relative to the current directory) when `check_structure_format` accepts
// it, and parsed by `parse_poscar`. Then, when `magnetic_indices` is given, only the listed
// atoms are kept, in list order.
//
// Errors, as their outermost messages: the six key-combination messages ("cannot specify both
// `file` and `cell`", ...), "now only support vasp format", "failed to open POSCAR `{path}`"
// and "failed to read POSCAR `{path}`" (the operating-system error, or "stream did not
// contain valid UTF-8", as cause), the reader's messages unchanged, and the index messages:
// "magnetic_indices contains index {i} which is out of range, only {n} atoms provided"
// (inline input) or "..., file has only {n} atoms" (file input), and
// "magnetic_indices contains duplicate index {i}".
Expected<Structure> load_structure(const StructureConf& conf);

// Whether a structure file may be read. With a `format`, it must be "vasp", "poscar" or
// "contcar" ignoring ASCII letter case (no blanks around it); the file name is not looked at.
// Without one, the file name (the last component of `file` split at "/", skipping empty and
// "." components; none when that is ".." or nothing remains) must have the extension "vasp"
// ignoring ASCII case, or the stem "poscar" or "contcar" ignoring ASCII case: POSCAR,
// Contcar, POSCAR.relax, Si.VASP and ..vasp are read; vasp, .vasp, VASP.txt and
// structure.poscar are not.
bool check_structure_format(std::string_view file, std::optional<std::string_view> format);

// The index check alone, for validation when no structure is loaded: walks the indices in
// order and fails at the first one that repeats an earlier index ("magnetic_indices contains
// duplicate index {i}") or, when `count` is given, is not below it ("magnetic_indices contains
// index {i} which is out of range, only {count} atoms provided").
Expected<void> check_magnetic_indices(std::span<const std::uint64_t> indices,
                                      std::optional<std::uint64_t> count);

}  // namespace tolvex::config
