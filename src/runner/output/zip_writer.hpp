#pragma once
// A ZIP archive writer for a file descriptor: members stored or raw DEFLATE (zlib), dated
// 1980-01-01 00:00:00, Unix mode 0o100644, no data descriptors. Each local header is written
// with zeros in its CRC and size fields and completed in place once the member's data is
// written; ZIP64 records appear only where an offset does not fit its 32-bit field.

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
};

// The local file header of `member` (its CRC and sizes as they stand) followed by its name.
std::vector<unsigned char> zip_local_header(const ZipMember& member);

// The central directory of `members`, starting at `directory_offset` in the file, followed by
// the ZIP64 end record and locator when the directory offset does not fit below 0xFFFFFFFF,
// and the end-of-central-directory record.
std::vector<unsigned char> zip_central_directory(const std::vector<ZipMember>& members,
                                                 std::uint64_t directory_offset);

// Why a ZIP write failed; `errnum` holds the operating-system error of an I/O failure.
struct ZipWriteError {
  enum class Kind {
    HeaderIo,    // a local header, its completion, the central directory or the end record
    DataIo,      // the bytes of a member
    LargeFile,   // a member whose size does not fit 32 bits without the large-file option
  };
  Kind kind;
  int errnum = 0;
};

// Members larger than this need the large-file (ZIP64) option, which this writer never sets.
inline constexpr std::uint64_t kZipMemberSizeLimit = 0xFFFFFFFF;

class ZipFileWriter {
 public:
  // Writes at the start of `fd`, which stays owned by the caller. `member_size_limit` is the
  // largest size a member may reach (tests lower it).
  explicit ZipFileWriter(int fd, std::uint64_t member_size_limit = kZipMemberSizeLimit);
  ~ZipFileWriter();
  ZipFileWriter(const ZipFileWriter&) = delete;
  ZipFileWriter& operator=(const ZipFileWriter&) = delete;

  // Begins a member: stored at level 0, DEFLATE at levels 1 to 9. Writes its local header.
  Expected<void, ZipWriteError> start_member(std::string name, int level);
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
  std::uint64_t position_ = 0;
  ZipMember current_;
  bool in_member_ = false;
  std::unique_ptr<Deflater> deflater_;
  std::vector<ZipMember> finished_;
};

}  // namespace tolvex::runner
