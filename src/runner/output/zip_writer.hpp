#pragma once
// A ZIP archive writer for a file descriptor: members stored or raw DEFLATE (zlib), dated
// 1980-01-01 00:00:00, Unix mode 0o100644, no data descriptors. Each local header is written
// with zeros in its CRC and size fields and completed in place once the member's data is
// written. ZIP64 records appear only where a value does not fit its 32-bit field: a member
// that may reach 4 GiB carries the ZIP64 sizes in its local header (version needed 4.5), and
// the central directory moves each size or offset at or above 0xFFFFFFFF into the ZIP64
// extended-information field, followed by the ZIP64 end record and locator where the
// directory's offset, size or entry count needs them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/expected.hpp"

namespace tolvex::runner {

// A member as its headers record it.
struct ZipMember {
  std::string name;
  bool deflated = false;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t header_offset = 0;
  // The local header holds the ZIP64 field with both sizes, its 32-bit size fields all ones.
  bool zip64 = false;
};

// The local file header of `member` (its CRC and sizes as they stand) followed by its name.
std::vector<unsigned char> zip_local_header(const ZipMember& member);

// The central directory of `members`, starting at `directory_offset` in the file, followed by
// the ZIP64 end record and locator when the directory's offset or size does not fit below
// 0xFFFFFFFF (or its entry count below 0xFFFF), and the end-of-central-directory record. An
// entry's sizes and offset that do not fit below 0xFFFFFFFF go, in that order, into its ZIP64
// extended-information field.
std::vector<unsigned char> zip_central_directory(const std::vector<ZipMember>& members,
                                                 std::uint64_t directory_offset);

// Why a ZIP write failed; `errnum` holds the operating-system error of an I/O failure.
struct ZipWriteError {
  enum class Kind {
    HeaderIo,    // a local header, its completion, the central directory or the end record
    DataIo,      // the bytes of a member
    LargeFile,   // a member past the writer's limit, or past 32 bits without ZIP64 sizes
  };
  Kind kind;
  int errnum = 0;  // or posix_file::kNoProgress for a write that took no byte
};

// The largest size a member without ZIP64 sizes in its local header may reach.
inline constexpr std::uint64_t kZip32SizeLimit = 0xFFFFFFFE;
// No limit beyond the 64-bit sizes of ZIP64.
inline constexpr std::uint64_t kNoMemberSizeLimit = ~std::uint64_t{0};

class ZipFileWriter {
 public:
  // Writes at the start of `fd`, which stays owned by the caller. `member_size_limit` is the
  // largest size a member may reach (tests lower it).
  explicit ZipFileWriter(int fd, std::uint64_t member_size_limit = kNoMemberSizeLimit);
  ~ZipFileWriter();
  ZipFileWriter(const ZipFileWriter&) = delete;
  ZipFileWriter& operator=(const ZipFileWriter&) = delete;

  // Begins a member: stored at level 0, DEFLATE at levels 1 to 9. Writes its local header,
  // with ZIP64 sizes when the member may reach 0xFFFFFFFF bytes: when `expected_size`, the
  // uncompressed size it will have, or for DEFLATE the encoder's bound for that size, does.
  // A member without them fails with LargeFile once a size passes kZip32SizeLimit.
  Expected<void, ZipWriteError> start_member(std::string name, int level,
                                             std::uint64_t expected_size = 0);
  // Appends uncompressed bytes to the member begun last.
  Expected<void, ZipWriteError> write(const void* data, std::size_t size);
  // Ends the member: flushes its compressed tail and completes its local header. Only members
  // that got here are listed in the central directory.
  Expected<void, ZipWriteError> finish_member();
  // Writes the central directory and the end record for the finished members, after
  // everything written so far.
  Expected<void, ZipWriteError> finish();

  // The members finished so far.
  const std::vector<ZipMember>& members() const noexcept { return finished_; }

 private:
  struct Deflater;

  Expected<void, ZipWriteError> write_raw(const void* data, std::size_t size,
                                          ZipWriteError::Kind kind);
  Expected<void, ZipWriteError> write_compressed(const unsigned char* data, std::size_t size,
                                                 bool finish);

  int fd_;
  std::uint64_t member_size_limit_;
  std::uint64_t current_limit_ = 0;
  std::uint64_t position_ = 0;
  ZipMember current_;
  bool in_member_ = false;
  std::unique_ptr<Deflater> deflater_;
  std::vector<ZipMember> finished_;
};

}  // namespace tolvex::runner
