#include "lattice/neighbors.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "support/broken_invariant.hpp"

namespace tolvex::lattice {
namespace {

using Vec3 = std::array<double, 3>;

// A cell whose volume is at most this in magnitude (2^-52) counts as degenerate.
constexpr double kDegenerateVolume = 2.220446049250313e-16;

Vec3 cross(const Vec3& u, const Vec3& v) {
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

double dot(const Vec3& u, const Vec3& v) { return (u[0] * v[0] + u[1] * v[1]) + u[2] * v[2]; }

// An integral double as a signed 64-bit integer, saturating at the type's limits; NaN gives 0.
std::int64_t saturating_to_i64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

// a + b wrapping around at the limits of the type.
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// A key whose signed order is the IEEE 754 total order of the doubles: -NaN < -inf < ... <
// -0 < +0 < ... < inf < NaN.
std::int64_t total_order_key(double value) {
  auto bits = std::bit_cast<std::int64_t>(value);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

[[noreturn, gnu::cold]] void sublattice_out_of_range(std::uint64_t i, std::uint64_t j,
                                                    std::size_t count) {
  broken_invariant("neighbour search for sublattices " + std::to_string(i) + " and " +
                   std::to_string(j) + ", but the structure has " + std::to_string(count) +
                   " positions");
}

// The inclusive image range [lo_k, hi_k] of each axis, as the search of site j seen from
// site i within rmax walks them, and d0 = pos_i - pos_j. A range with lo_k > hi_k is empty.
struct ImageRanges {
  Vec3 d0{};
  std::array<std::int64_t, 3> lo{};
  std::array<std::int64_t, 3> hi{};

  bool empty() const { return lo[0] > hi[0] || lo[1] > hi[1] || lo[2] > hi[2]; }
};

ImageRanges image_ranges(const PeriodicStructure& structure, std::uint64_t i, std::uint64_t j,
                         double rmax) {
  const std::size_t count = structure.positions.size();
  if (i >= count || j >= count) sublattice_out_of_range(i, j, count);

  const Vec3& pos_i = structure.positions[i];
  const Vec3& pos_j = structure.positions[j];
  ImageRanges ranges;
  ranges.d0 = {pos_i[0] - pos_j[0], pos_i[1] - pos_j[1], pos_i[2] - pos_j[2]};
  const Vec3& d0 = ranges.d0;
  const Vec3& a1 = structure.cell[0];
  const Vec3& a2 = structure.cell[1];
  const Vec3& a3 = structure.cell[2];

  const double volume = dot(a1, cross(a2, a3));
  if (!(std::fabs(volume) <= kDegenerateVolume)) {
    const double inv = 1.0 / volume;
    const std::array<Vec3, 3> reciprocal_unscaled = {cross(a2, a3), cross(a3, a1), cross(a1, a2)};
    for (std::size_t k = 0; k < 3; ++k) {
      if (!structure.periodic[k]) continue;
      Vec3 b = reciprocal_unscaled[k];
      for (double& component : b) component = component * inv;
      const double p = dot(d0, b);
      const double w = std::sqrt(dot(b, b)) * rmax;
      ranges.lo[k] = wrapping_add(saturating_to_i64(std::floor(p - w)), -1);
      ranges.hi[k] = wrapping_add(saturating_to_i64(std::ceil(p + w)), 1);
    }
  }
  return ranges;
}

}  // namespace

double count_pair_images(const PeriodicStructure& structure, std::uint64_t i, std::uint64_t j,
                         double rmax) {
  const ImageRanges ranges = image_ranges(structure, i, j, rmax);
  if (ranges.empty()) return 0.0;
  double images = 1.0;
  for (std::size_t k = 0; k < 3; ++k) {
    // hi - lo + 1 in double: a range can hold 2^64 integers, one more than 64 bits count.
    images *= static_cast<double>(ranges.hi[k]) - static_cast<double>(ranges.lo[k]) + 1.0;
  }
  return images;
}

std::vector<NeighborCandidate> find_pair_neighbors(const PeriodicStructure& structure,
                                                   std::uint64_t i, std::uint64_t j, double rmin,
                                                   double rmax) {
  const ImageRanges ranges = image_ranges(structure, i, j, rmax);
  std::vector<NeighborCandidate> result;
  if (ranges.empty()) return result;
  const auto& [d0, lo, hi] = ranges;
  const Vec3& a1 = structure.cell[0];
  const Vec3& a2 = structure.cell[1];
  const Vec3& a3 = structure.cell[2];

  const double lower = rmin - structure.tolerance;
  const double upper = rmax + structure.tolerance;
  // Each loop runs from lo to hi inclusive and stops on reaching hi, so a bound at the
  // type's limit cannot overflow the counter.
  for (std::int64_t m1 = lo[0];; ++m1) {
    const double f1 = static_cast<double>(m1);
    for (std::int64_t m2 = lo[1];; ++m2) {
      const double f2 = static_cast<double>(m2);
      for (std::int64_t m3 = lo[2];; ++m3) {
        if (!(i == j && m1 == 0 && m2 == 0 && m3 == 0)) {
          const double f3 = static_cast<double>(m3);
          Vec3 d;
          for (std::size_t c = 0; c < 3; ++c) {
            const double t = (f1 * a1[c] + f2 * a2[c]) + f3 * a3[c];
            d[c] = d0[c] - t;
          }
          const double distance = std::sqrt(dot(d, d));
          if (lower <= distance && distance <= upper) {
            result.push_back({i, j, {m1, m2, m3}, distance});
          }
        }
        if (m3 == hi[2]) break;
      }
      if (m2 == hi[1]) break;
    }
    if (m1 == hi[0]) break;
  }
  return result;
}

std::vector<NeighborCandidate> find_all_pair_neighbors(const PeriodicStructure& structure,
                                                       double rmin, double rmax) {
  std::vector<NeighborCandidate> result;
  const std::uint64_t count = structure.positions.size();
  for (std::uint64_t i = 0; i < count; ++i) {
    for (std::uint64_t j = 0; j < count; ++j) {
      std::vector<NeighborCandidate> pair = find_pair_neighbors(structure, i, j, rmin, rmax);
      result.insert(result.end(), pair.begin(), pair.end());
    }
  }
  return result;
}

std::vector<ShellNeighbor> select_shell(std::vector<NeighborCandidate> candidates,
                                        std::uint64_t order, double tolerance) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const NeighborCandidate& a, const NeighborCandidate& b) {
                     return total_order_key(a.distance) < total_order_key(b.distance);
                   });
  std::vector<ShellNeighbor> result;
  double reference = 0.0;
  std::uint64_t shell = 0;
  for (const NeighborCandidate& candidate : candidates) {
    if (std::fabs(candidate.distance - reference) > tolerance) {
      ++shell;
      reference = candidate.distance;
    }
    if (shell == order) result.push_back({candidate.i, candidate.j, candidate.image});
    if (shell > order) break;
  }
  return result;
}

}  // namespace tolvex::lattice
