#pragma once
// The neighbour-shell search: the periodic images of one magnetic site seen from another in a
// crystal that repeats along some of its cell axes, with their distances, and the selection of
// the n-th shell of equal distances. The exchange resolution turns the results into bonds: each
// names a pair of sublattices and the integer cell offset of the neighbour's image.
//
// Pure computation on the caller's values: no state, no logging, no failure other than a
// broken precondition (a sublattice index not below the number of positions), which aborts.

#include <array>
#include <cstdint>
#include <vector>

namespace tolvex::lattice {

// The input of a search, built by the caller for each search and never changed here.
struct PeriodicStructure {
  // Cartesian position of each magnetic site of the unit cell; entry k is sublattice k.
  std::vector<std::array<double, 3>> positions;
  // The cell vectors a1, a2, a3 as rows, in the frame of `positions`.
  std::array<std::array<double, 3>, 3> cell{};
  // Widens the distance window and separates shells.
  double tolerance = 1e-4;
  // Whether the crystal repeats along a1, a2, a3.
  std::array<bool, 3> periodic{};
};

// One image found by a search: the site of sublattice `i` in cell c sees the site of
// sublattice `j` in cell c + image at `distance`, the length of
// pos_j + m1·a1 + m2·a2 + m3·a3 − pos_i.
struct NeighborCandidate {
  std::uint64_t i = 0;
  std::uint64_t j = 0;
  std::array<std::int64_t, 3> image{};
  double distance = 0.0;
};

// A member of a selected shell: a `NeighborCandidate` without its distance.
struct ShellNeighbor {
  std::uint64_t i = 0;
  std::uint64_t j = 0;
  std::array<std::int64_t, 3> image{};
};

// The images of site j seen from site i whose distance lies in
// [rmin − tolerance, rmax + tolerance] (both ends inclusive), in the order m1 (outermost),
// m2, m3 (innermost), each ascending. Site i is never its own neighbour (the home image of
// i = j is skipped). The images examined along a periodic axis k span the fractional
// coordinate of pos_i − pos_j plus and minus rmax·|b_k| (b_k the reciprocal vector), widened
// by one cell on each side; a non-periodic axis, and every axis of a cell whose volume is at
// most 2^−52 in magnitude, examines only the home cell.
//
// Example: one site at the origin of a unit cube periodic along all axes, window (0, 1):
// the images (−1,0,0), (0,−1,0), (0,0,−1), (0,0,1), (0,1,0), (1,0,0), each at distance 1.
//
// Precondition: i and j are below positions.size().
std::vector<NeighborCandidate> find_pair_neighbors(const PeriodicStructure& structure,
                                                   std::uint64_t i, std::uint64_t j, double rmin,
                                                   double rmax);

// The number of images find_pair_neighbors(structure, i, j, rmin, rmax) examines, whatever
// rmin: the product of the three image ranges, 0 when one is empty. A double, since the count
// can pass 64 bits (exact up to 2^53). The caller bounds the work of a search with it before
// searching; every candidate kept is one of these images.
//
// Precondition: i and j are below positions.size().
double count_pair_images(const PeriodicStructure& structure, std::uint64_t i, std::uint64_t j,
                         double rmax);

// find_pair_neighbors for every ordered pair, i outer and j inner (i = j included),
// concatenated in that order.
std::vector<NeighborCandidate> find_all_pair_neighbors(const PeriodicStructure& structure,
                                                       double rmin, double rmax);

// The members of the `order`-th distance shell (order >= 1) among `candidates`, in ascending
// distance, or an empty list when the candidates hold fewer shells. The candidates are sorted
// stably by distance (IEEE total order), so equal distances keep their search order. A shell
// is the run of sorted candidates within `tolerance` of the shell's first distance (not of
// the previous candidate); candidates within `tolerance` of 0 form shell 0, never selected.
std::vector<ShellNeighbor> select_shell(std::vector<NeighborCandidate> candidates,
                                        std::uint64_t order, double tolerance);

}  // namespace tolvex::lattice
