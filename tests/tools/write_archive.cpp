// Writes snapshot archives for the Python archive tests.
//
//   write_archive snapshots PATH LEVEL EQUIL STEPS S D0 D1 D2
//     EQUIL and STEPS snapshots of shape (S, D0, D1, D2, 3); value k of the flat data of list
//     m (0 for equil, 1 for steps) is (m * 1000003 + k) * 0.5 - 7.25.
//   write_archive zip64-directory PATH
//     a sparse file whose central directory sits past 4 GiB and whose second member's local
//     header offset does not fit 32 bits; only its end records and directory are meaningful.
//   write_archive zip64-sizes PATH
//     one snapshot in each member, both started as members that may reach 4 GiB, so that their
//     local headers carry ZIP64 sizes.
//   write_archive zip64-member PATH
//     a sparse archive, built from the writer's header records, whose stored member "equil.npy"
//     is a zero array of (1, 1, 178956971, 1, 1, 3) values, 4 GiB and 136 bytes long, followed
//     by a member "steps.npy" past 4 GiB holding one value list of the "snapshots" form.

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runner/output/npy_writer.hpp"
#include "runner/output/snapshot_archive.hpp"
#include "runner/output/zip_writer.hpp"

namespace {

using tolvex::lattice::SnapshotArray;

std::vector<SnapshotArray> make_list(std::size_t list, std::size_t count, const tolvex::runner::SnapshotShape& shape) {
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
               "       write_archive zip64-directory PATH\n"
               "       write_archive zip64-sizes PATH\n"
               "       write_archive zip64-member PATH\n");
  return 2;
}

// The .npy bytes of a stacked list, little-endian host assumed (as the tests' hosts are).
std::string npy_bytes(const std::vector<SnapshotArray>& list) {
  const auto& shape = list.front().shape;
  const std::array<std::size_t, 6> stacked{list.size(), shape[0], shape[1], shape[2], shape[3], shape[4]};
  std::string bytes = tolvex::runner::npy_prefix(stacked);
  for (const auto& array : list) {
    bytes.append(reinterpret_cast<const char*>(array.data.data()), array.data.size() * sizeof(double));
  }
  return bytes;
}

bool put(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  return ::pwrite(fd, data, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// The CRC-32 of `crc`'s bytes followed by `count` zero bytes.
uLong crc_with_zeros(uLong crc, std::uint64_t count) {
  const unsigned char zero = 0;
  uLong power = crc32(0, &zero, 1);  // the CRC of 2^k zero bytes, k = 0, 1, ...
  for (std::uint64_t length = 1; count != 0; length *= 2, count /= 2) {
    if (count & 1) crc = crc32_combine64(crc, power, static_cast<z_off64_t>(length));
    power = crc32_combine64(power, power, static_cast<z_off64_t>(length));
  }
  return crc;
}

int zip64_sizes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return 1;
  tolvex::runner::ZipFileWriter zip(fd);
  const tolvex::runner::SnapshotShape shape{1, 2, 2, 1, 3};
  bool ok = true;
  for (std::size_t list = 0; list < 2; ++list) {
    const std::string bytes = npy_bytes(make_list(list, 1, shape));
    ok = ok && zip.start_member(list == 0 ? "equil.npy" : "steps.npy", list == 0 ? 0 : 9,
                                std::uint64_t{5} << 30) &&
         zip.write(bytes.data(), bytes.size()) && zip.finish_member();
  }
  ok = ok && zip.finish();
  ::close(fd);
  return ok ? 0 : 1;
}

int zip64_member(const std::string& path) {
  using tolvex::runner::ZipMember;
  constexpr std::size_t kValues = 3 * std::size_t{178956971};
  const std::string prefix = tolvex::runner::npy_prefix(std::array<std::size_t, 6>{1, 1, 178956971, 1, 1, 3});
  ZipMember big{"equil.npy", false, 0, 0, 0, 0, true};
  big.uncompressed_size = big.compressed_size = prefix.size() + kValues * sizeof(double);
  const uLong prefix_crc = crc32(0, reinterpret_cast<const Bytef*>(prefix.data()), static_cast<uInt>(prefix.size()));
  big.crc32 = static_cast<std::uint32_t>(crc_with_zeros(prefix_crc, kValues * sizeof(double)));
  const auto big_header = tolvex::runner::zip_local_header(big);

  const std::string small_bytes = npy_bytes(make_list(1, 1, {1, 1, 2, 1, 3}));
  ZipMember small{"steps.npy", false, 0, small_bytes.size(), small_bytes.size(),
                  big_header.size() + big.compressed_size};
  small.crc32 = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(small_bytes.data()), static_cast<uInt>(small_bytes.size())));
  const auto small_header = tolvex::runner::zip_local_header(small);
  const std::uint64_t directory_offset = small.header_offset + small_header.size() + small_bytes.size();
  const auto directory = tolvex::runner::zip_central_directory({big, small}, directory_offset);

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return 1;
  const bool ok = put(fd, big_header.data(), big_header.size(), 0) &&
                  put(fd, prefix.data(), prefix.size(), big_header.size()) &&
                  put(fd, small_header.data(), small_header.size(), small.header_offset) &&
                  put(fd, small_bytes.data(), small_bytes.size(), small.header_offset + small_header.size()) &&
                  put(fd, directory.data(), directory.size(), directory_offset);
  ::close(fd);
  return ok ? 0 : 1;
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
  if (mode == "zip64-sizes" && argc == 3) return zip64_sizes(path);
  if (mode == "zip64-member" && argc == 3) return zip64_member(path);
  return usage();
}
