#pragma once
// The checks the numbers of a crystal must pass before the neighbour search sees them, the
// same for a cell and positions given inline and for a structure loaded from a file: a cell
// or position that is not a number, or a cell without volume, would make the search find no
// neighbours at all instead of an error.

#include <array>
#include <vector>

#include "config/structure.hpp"
#include "support/expected.hpp"

namespace tolvex::runner {

// Fails at the first entry, rows r and then columns c ascending, that is not finite:
// "cell[{r}][{c}] ({value}) must be finite"; then, when the determinant (expanded along the
// first row) is at most 2^-52 in magnitude: "cell vectors must define a non-zero volume".
Expected<void> check_cell(const std::array<std::array<double, 3>, 3>& cell);

// Fails at the first component, positions p and then components k ascending, that is not
// finite: "positions[{p}][{k}] ({value}) must be finite".
Expected<void> check_positions(const std::vector<std::array<double, 3>>& positions);

// check_cell, then check_positions, on a loaded structure (its magnetic positions).
Expected<void> check_loaded_structure(const config::Structure& structure);

}  // namespace tolvex::runner
