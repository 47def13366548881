/*
 * Stacks two lists of snapshots into six-axis arrays and writes them as the two members of one ZIP
 * file. save_snapshots does the stacking first, then write_snapshot_archive takes a per-path lock,
 * truncates the file and drives a ZipFileWriter through start, write and finish for each member
 * and a final directory. Low-level failures travel up as ZipWriteError and become readable
 * messages in archive_write_error. The lock table is shared by all threads of the process.
 */
#include "runner/output/snapshot_archive.hpp"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include "runner/output/npy_writer.hpp"
#include "runner/output/zip_writer.hpp"
#include "support/broken_invariant.hpp"
#include "support/posix_file.hpp"

namespace tolvex::runner {
namespace {

// Saves to one path, one at a time. Entries exist only while a save of their path runs or
// waits, so the table stays as small as the number of concurrent saves.
class PathLocks {
  // users counts the holder and the waiters together, while busy is true only while one of them
  // holds the path.
  struct Entry {
    std::size_t users = 0;
    bool busy = false;
  };

 public:
  class Hold {
   public:
    Hold(PathLocks& locks, std::string path) : locks_(locks), path_(std::move(path)) {
      std::unique_lock lock(locks_.mutex_);
      // The element stays in place while it has users: insertions elsewhere in the table
      // move no element.
      entry_ = &locks_.entries_[path_];
      // Counting itself before the wait keeps the entry alive: the holder that leaves sees users
      // above zero and does not erase it. With one holder and one waiter users is 2, drops to 1 on
      // release, and the waiter still finds its entry_ valid.
      ++entry_->users;
      locks_.released_.wait(lock, [&] { return !entry_->busy; });
      entry_->busy = true;
    }
    ~Hold() {
      {
        std::lock_guard lock(locks_.mutex_);
        entry_->busy = false;
        if (--entry_->users == 0) locks_.entries_.erase(path_);
      }
      // One condition variable serves all paths, so everyone is woken; waking a single thread
      // could pick a waiter for another path, which would go back to sleep and leave the right one
      // waiting.
      locks_.released_.notify_all();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    PathLocks& locks_;
    std::string path_;
    Entry* entry_ = nullptr;
  };

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::unordered_map<std::string, Entry> entries_;
};

// Never destroyed, so a save still running on a worker at process exit finds it intact.
PathLocks& path_locks() {
  static PathLocks* locks = new PathLocks;
  return *locks;
}

std::string shape_text(const SnapshotShape& shape) {
  std::string text = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + ")";
}

// The cause of a failed write: the operating-system error, or a write that took no byte.
RunError write_failure(int errnum) {
  // kNoProgress marks a write that took no byte, not an operating-system error, so it has to be
  // caught before os_error.
  if (errnum == posix_file::kNoProgress) return RunError("failed to write whole buffer");
  return os_error(errnum);
}

RunError npy_write_error(std::string detail, std::optional<RunError> cause) {
  std::string message = "error writing npy file to npz archive: " + detail;
  if (cause) return RunError(std::move(message), std::move(*cause));
  return RunError(std::move(message));
}

// The values as little-endian bytes, streamed in pieces on a big-endian host.
Expected<void, ZipWriteError> write_values(ZipFileWriter& zip, const std::vector<double>& values) {
  if constexpr (std::endian::native == std::endian::little) {
    return zip.write(values.data(), values.size() * sizeof(double));
  } else {
    constexpr std::size_t kPiece = 8192;
    std::vector<std::uint64_t> piece(kPiece);
    // Each round swaps at most 8192 values, or 64 KiB; 20000 values go out as 8192, 8192 and 3616.
    for (std::size_t start = 0; start < values.size(); start += kPiece) {
      const std::size_t count = std::min(kPiece, values.size() - start);
      for (std::size_t k = 0; k < count; ++k) {
        piece[k] = __builtin_bswap64(std::bit_cast<std::uint64_t>(values[start + k]));
      }
      TOLVEX_TRY_VOID(zip.write(piece.data(), count * sizeof(std::uint64_t)));
    }
    return {};
  }
}

Expected<void, ZipWriteError> write_member(ZipFileWriter& zip, const char* name,
                                           const StackedSnapshots& array, int level) {
  const std::string prefix = npy_prefix(array.shape);
  // Stacking has checked that the value bytes fit a size_t.
  const std::uint64_t size = prefix.size() + std::uint64_t{array.data.size()} * sizeof(double);
  // The full size is announced before any data because the local header comes first in the file
  // and must already settle whether the sizes need 64 bits.
  TOLVEX_TRY_VOID(zip.start_member(name, level, size));
  TOLVEX_TRY_VOID(zip.write(prefix.data(), prefix.size()));
  TOLVEX_TRY_VOID(write_values(zip, array.data));
  return zip.finish_member();
}

Expected<void, ZipWriteError> write_members(ZipFileWriter& zip, const SnapshotArchive& archive,
                                            int level) {
  TOLVEX_TRY_VOID(write_member(zip, "equil.npy", archive.equil, level));
  return write_member(zip, "steps.npy", archive.steps, level);
}

}  // namespace

RunError archive_write_error(const ZipWriteError& error) {
  switch (error.kind) {
    case ZipWriteError::Kind::HeaderIo:
      return RunError("zip file error: i/o error", write_failure(error.errnum));
    case ZipWriteError::Kind::DataIo: {
      RunError os = write_failure(error.errnum);
      return npy_write_error("I/O error: " + os.message(), os);
    }
    case ZipWriteError::Kind::LargeFile:
      break;
  }
  // The writer reports its size limit as an I/O error of its own, without an error number.
  return npy_write_error("I/O error: Large file option has not been set", std::nullopt);
}

Expected<StackedSnapshots> stack_snapshots(std::span<const lattice::SnapshotArray> snapshots,
                                           const std::optional<SnapshotShape>& reference_shape) {
  StackedSnapshots stacked;
  if (snapshots.empty()) {
    const SnapshotShape shape = reference_shape.value_or(SnapshotShape{0, 0, 0, 0, 3});
    stacked.shape = {0, shape[0], shape[1], shape[2], shape[3], shape[4]};
    return stacked;
  }
  const SnapshotShape& shape = snapshots.front().shape;
  std::size_t per_snapshot = 1;
  // The product is checked axis by axis, so a wrapped count is never used; a shape of (2, 4, 4, 4,
  // 3) gives 384 values per snapshot.
  for (std::size_t axis : shape) {
    if (__builtin_mul_overflow(per_snapshot, axis, &per_snapshot)) {
      return unexpected(RunError("the stacked snapshot array is too large"));
    }
  }
  std::size_t total = 0;
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(per_snapshot, snapshots.size(), &total) ||
      __builtin_mul_overflow(total, sizeof(double), &bytes) ||
      total > stacked.data.max_size()) {
    return unexpected(RunError("the stacked snapshot array is too large"));
  }
  for (const lattice::SnapshotArray& snapshot : snapshots) {
    // Shape is compared before the value count, since per_snapshot was computed from the first
    // snapshot's shape and means nothing for another. Differing shapes come back as an error, but
    // a count that contradicts the snapshot's own shape is a broken invariant.
    if (snapshot.shape != shape) {
      return unexpected(RunError("snapshot arrays of one list differ in shape: " +
                                 shape_text(shape) + " and " + shape_text(snapshot.shape)));
    }
    if (snapshot.data.size() != per_snapshot) {
      broken_invariant("a snapshot array of shape " + shape_text(snapshot.shape) + " holds " +
                       std::to_string(snapshot.data.size()) + " values");
    }
  }
  stacked.shape = {snapshots.size(), shape[0], shape[1], shape[2], shape[3], shape[4]};
  stacked.data.reserve(total);
  for (const lattice::SnapshotArray& snapshot : snapshots) {
    stacked.data.insert(stacked.data.end(), snapshot.data.begin(), snapshot.data.end());
  }
  return stacked;
}

Expected<void> write_snapshot_archive(std::string_view path, const SnapshotArchive& archive,
                                      std::uint64_t compression_level) {
  if (compression_level > 9) {
    broken_invariant("compression level " + std::to_string(compression_level) +
                     " is not between 0 and 9");
  }
  // c_str() would end at the first NUL and open a different file, so such a path is refused first.
  if (posix_file::has_nul(path)) return unexpected(RunError(std::string(posix_file::kNulInPath)));
  const std::string file_name(path);
  // The lock comes before the open because O_TRUNC empties the file at once, which would ruin a
  // save still running on the same path. hold is also declared before fd, so the descriptor is
  // closed before the next save of this path may start.
  PathLocks::Hold hold(path_locks(), file_name);

  posix_file::UniqueFd fd(
      posix_file::open_retrying(file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return unexpected(os_error(errno));

  ZipFileWriter zip(fd.get());
  const int level = static_cast<int>(compression_level);
  Expected<void> outcome;
  // The first error stays the outcome. finish still runs because its directory lists only members
  // that were completed: if steps.npy fails, equil.npy can still be listed.
  if (auto members = write_members(zip, archive, level); !members) {
    outcome = unexpected(archive_write_error(members.error()));
    // Leave a readable archive of the members finished so far, if the file still takes it.
    if (auto closing = zip.finish(); !closing) {
      const RunError error = archive_write_error(closing.error());
      const RunError* cause = error.cause();
      std::fprintf(stderr, "snapshot archive left unfinished: %s (%s)", error.message().c_str(),
                   cause ? cause->message().c_str() : "");
    }
  } else if (auto finished = zip.finish(); !finished) {
    outcome = unexpected(archive_write_error(finished.error()));
  }
  (void)fd.close();
  return outcome;
}

Expected<void> save_snapshots(std::string_view path,
                              std::span<const lattice::SnapshotArray> equil_snapshots,
                              std::span<const lattice::SnapshotArray> steps_snapshots,
                              std::uint64_t compression_level) {
  // The reference matters only for an empty list: with no equilibration snapshots and steps of
  // shape (1, 4, 4, 4, 3), equil gets shape (0, 1, 4, 4, 4, 3). Two non-empty lists are never
  // compared with each other.
  std::optional<SnapshotShape> reference;
  if (!equil_snapshots.empty()) {
    reference = equil_snapshots.front().shape;
  } else if (!steps_snapshots.empty()) {
    reference = steps_snapshots.front().shape;
  }
  SnapshotArchive archive;
  TOLVEX_TRY(archive.equil, stack_snapshots(equil_snapshots, reference));
  TOLVEX_TRY(archive.steps, stack_snapshots(steps_snapshots, reference));
  return write_snapshot_archive(path, archive, compression_level);
}

}  // namespace tolvex::runner
