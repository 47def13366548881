// Writes snapshot archives for the Python archive tests.
//
//   write_archive snapshots PATH LEVEL EQUIL STEPS S D0 D1 D2
//     EQUIL and STEPS snapshots of shape (S, D0, D1, D2, 3); value k of the flat data of list
//     m (0 for equil, 1 for steps) is (m * 1000003 + k) * 0.5 - 7.25.
//   write_archive zip64-directory PATH
//     a sparse file whose central directory sits past 4 GiB and whose second member's local
//     header offset does not fit 32 bits; only its end records and directory are meaningful.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runner/output/snapshot_archive.hpp"
#include "runner/output/zip_writer.hpp"

namespace {

using tolvex::lattice::SnapshotArray;

std::vector<SnapshotArray> make_list(int list, std::size_t count, const tolvex::runner::SnapshotShape& shape) {
  std::vector<SnapshotArray> snapshots;
  std::size_t k = 0;
  const std::size_t per = shape[0] * shape[1] * shape[2] * shape[3] * shape[4];
  for (std::size_t n = 0; n < count; ++n) {
    SnapshotArray array;
    array.shape = shape;
    for (std::size_t i = 0; i < per; ++i, ++k) {
      array.data.push_back(static_cast<double>(list * 1000003 + k) * 0.5 - 7.25);
    }
    snapshots.push_back(std::move(array));
  }
  return snapshots;
}

int usage() {
  std::fprintf(stderr,
               "usage: write_archive snapshots PATH LEVEL EQUIL STEPS S D0 D1 D2\n"
               "       write_archive zip64-directory PATH\n");
  return 2;
}

std::size_t number(const char* text) { return static_cast<std::size_t>(std::strtoull(text, nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  const std::string path = argv[2];
  if (mode == "snapshots" && argc == 10) {
    const tolvex::runner::SnapshotShape shape{number(argv[6]), number(argv[7]), number(argv[8]),
                                              number(argv[9]), 3};
    const auto equil = make_list(0, number(argv[4]), shape);
    const auto steps = make_list(1, number(argv[5]), shape);
    const auto saved = tolvex::runner::save_snapshots(path, equil, steps, number(argv[3]));
    if (!saved) {
      std::fprintf(stderr, "%s\n", saved.error().message().c_str());
      return 1;
    }
    return 0;
  }
  if (mode == "zip64-directory" && argc == 3) {
    using tolvex::runner::ZipMember;
    const std::uint64_t directory_offset = 0x100000100u;
    const std::vector<ZipMember> members = {{"equil.npy", false, 0x12345678, 10, 10, 0},
                                            {"steps.npy", true, 0x9abcdef0, 5, 7, 0x100000005u}};
    const auto directory = tolvex::runner::zip_central_directory(members, directory_offset);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return 1;
    const bool ok = ::pwrite(fd, directory.data(), directory.size(),
                             static_cast<off_t>(directory_offset)) ==
                    static_cast<ssize_t>(directory.size());
    ::close(fd);
    return ok ? 0 : 1;
  }
  return usage();
}
