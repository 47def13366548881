#pragma once
// The VASP POSCAR/CONTCAR reader: the whole text of a structure file to the three scaled
// lattice vectors and the Cartesian positions of all atoms, in file order.
//
// The reader is strict about the header lines and lenient after the numbers it needs: it reads
// exactly the scale, the lattice vectors, the optional element symbols, the atom counts, the
// mode line (with selective dynamics) and the first three numbers of each coordinate line,
// and ignores the rest of each coordinate line and everything after the last atom
// (velocities and the like). It checks no number for being finite and neither the cell volume
// nor the distances between atoms. Numbers follow one fixed grammar, independent of the
// locale: an optional sign, then digits with at most one decimal point and an optional
// "e"/"E" exponent, or inf, infinity or nan in any letter case; no "d" exponents.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "support/expected.hpp"

namespace tolvex::config {

// A parsed structure file.
struct ParsedPoscar {
  // The lattice vectors a1, a2, a3 as rows, multiplied by the scale factors.
  std::array<std::array<double, 3>, 3> cell{};
  // One Cartesian position per atom, in the order of the coordinate lines.
  std::vector<std::array<double, 3>> positions;
};

// Parses the whole text of a structure file. `path` is the file's path as configured; it
// appears, unchanged, in every message, as in "POSCAR `run/POSCAR` has insufficient
// coordinate lines". Lines end at a line feed (a carriage return before it is part of the
// ending); tokens are the runs of characters that are not Unicode white space. The first
// fault in line order decides the error.
Expected<ParsedPoscar> parse_poscar(std::string_view text, std::string_view path);

// The atom counts of one line, in token order (none for a line without tokens). A count is
// an optional "+" and ASCII digits, at most 2^64 - 1; the first other token fails with
// "invalid atom count in POSCAR `{path}`: '{token}'".
Expected<std::vector<std::uint64_t>> parse_atom_counts(std::string_view line,
                                                       std::string_view path);

}  // namespace tolvex::config
