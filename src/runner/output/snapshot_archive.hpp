#pragma once
// The snapshot archive of one temperature: a ZIP file in the NumPy `.npz` convention whose
// members "equil.npy" and "steps.npy" hold the snapshots captured during equilibration and
// during measurement, each list stacked into one six-axis array
// (snapshot, sublattice, d0, d1, d2, component) of little-endian f64 in C order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "support/expected.hpp"
#include "lattice/snapshot_array.hpp"

namespace tolvex::runner {

struct ZipWriteError;

// The five axis lengths of one snapshot array.
using SnapshotShape = std::array<std::size_t, 5>;

// One snapshot list stacked into a new array that owns a copy of the values: entry k of the
// first axis is the k-th snapshot of the list.
struct StackedSnapshots {
  std::array<std::size_t, 6> shape{};
  std::vector<double> data;
};

// The two members of one archive.
struct SnapshotArchive {
  StackedSnapshots equil;
  StackedSnapshots steps;
};

// Stacks `snapshots`, which must all have the shape of the first. An empty list gives shape
// (0, reference shape...), or (0, 0, 0, 0, 0, 3) without a reference shape. Fails for
// differing shapes and for a stacked size that overflows.
Expected<StackedSnapshots> stack_snapshots(std::span<const lattice::SnapshotArray> snapshots,
                                           const std::optional<SnapshotShape>& reference_shape);

// Writes the archive of one temperature at `path` (created or truncated with permission bits
// 0o666 before the file-creation mask): both lists stacked, the reference shape taken from
// the first equilibration snapshot, else the first measurement snapshot; members stored at
// `compression_level` 0 and DEFLATE at levels 1 to 9; a member of 4 GiB or more gets the ZIP64
// records it needs, smaller ones none. Stacking errors come before the file is touched. Saves
// to one path are serialised within the process, so concurrent saves to one path leave one
// whole archive. The outermost message of an error is the one to log:
// "No such file or directory (os error 2)", "zip file error: i/o error",
// "error writing npy file to npz archive: I/O error: No space left on device (os error 28)".
Expected<void> save_snapshots(std::string_view path,
                              std::span<const lattice::SnapshotArray> equil_snapshots,
                              std::span<const lattice::SnapshotArray> steps_snapshots,
                              std::uint64_t compression_level);

// The error of a failed archive write, worded as save_snapshots reports it.
RunError archive_write_error(const ZipWriteError& error);

// Writes an archive of already stacked members, as save_snapshots does after stacking.
Expected<void> write_snapshot_archive(std::string_view path, const SnapshotArchive& archive,
                                      std::uint64_t compression_level);

}  // namespace tolvex::runner
