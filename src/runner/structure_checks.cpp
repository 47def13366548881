/*
 * Rejects non-finite cell and position entries, naming the first one found, and cells whose three
 * rows span almost no volume. A loaded structure goes through the same two checks, cell before
 * positions.
 */
#include "runner/structure_checks.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "support/number_text.hpp"

namespace tolvex::runner {
namespace {

[[gnu::cold]] Unexpected<RunError> fail(std::string message) {
  return unexpected(RunError(std::move(message)));
}

// The determinant of the cell rows, expanded along the first row.
double cell_determinant(const std::array<std::array<double, 3>, 3>& c) {
  return (c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) -
          c[0][1] * (c[1][0] * c[2][2] - c[1][2] * c[2][0])) +
         c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0]);
}

}  // namespace

Expected<void> check_cell(const std::array<std::array<double, 3>, 3>& cell) {
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (!std::isfinite(cell[r][c])) {
        return fail("cell[" + std::to_string(r) + "][" + std::to_string(c) + "] (" +
                    format_plain(cell[r][c]) + ") must be finite");
      }
    }
  }
  // Finiteness has to be settled first, because a NaN determinant would compare false here and
  // pass. The magnitude is used so that left-handed cells, whose determinant is negative, are
  // accepted. The bound is absolute: a cube of edge 1e-6 has determinant 1e-18 and is refused.
  if (std::fabs(cell_determinant(cell)) <= std::numeric_limits<double>::epsilon()) {
    return fail("cell vectors must define a non-zero volume");
  }
  return {};
}

// An empty list passes, since it has no component to fail.
Expected<void> check_positions(const std::vector<std::array<double, 3>>& positions) {
  for (std::size_t p = 0; p < positions.size(); ++p) {
    for (std::size_t k = 0; k < 3; ++k) {
      if (!std::isfinite(positions[p][k])) {
        return fail("positions[" + std::to_string(p) + "][" + std::to_string(k) + "] (" +
                    format_plain(positions[p][k]) + ") must be finite");
      }
    }
  }
  return {};
}

Expected<void> check_loaded_structure(const config::Structure& structure) {
  TOLVEX_TRY_VOID(check_cell(structure.cell));
  return check_positions(structure.positions);
}

}  // namespace tolvex::runner
