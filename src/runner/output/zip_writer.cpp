/*
 * Writes a ZIP archive to an open file descriptor, streaming each member and compressing it with
 * zlib unless its level is 0. The calls must come as start_member, any number of writes,
 * finish_member, and finish once at the end. start_member puts out a header with provisional CRC
 * and sizes, write updates them in current_, and finish_member goes back and fills them in.
 * position_ tracks the end of the output and supplies the offsets that the final directory
 * records.
 */
#include "runner/output/zip_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

#include "support/broken_invariant.hpp"
#include "support/posix_file.hpp"

namespace tolvex::runner {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint16_t kDosTime = 0x0000;
constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr std::uint16_t kMadeByUnix = 3 << 8;
constexpr std::uint32_t kRegularFileMode = 0100644;
constexpr std::uint32_t kAllOnes32 = 0xFFFFFFFF;
// Offset of the CRC field inside a local header: what follows it is completed in place.
constexpr std::size_t kLocalHeaderCrcOffset = 14;
constexpr std::size_t kDeflateOutputSize = 256 * 1024;
// zlib counts its input in 32-bit units.
constexpr std::size_t kDeflateInputChunk = std::size_t{1} << 30;

void put16(std::vector<unsigned char>& out, std::uint16_t value) {
  out.push_back(static_cast<unsigned char>(value & 0xFF));
  out.push_back(static_cast<unsigned char>(value >> 8));
}

// Least significant byte first, as ZIP requires: 0x04034b50 goes out as 50 4b 03 04.
void put32(std::vector<unsigned char>& out, std::uint32_t value) {
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<unsigned char>((value >> (8 * b)) & 0xFF));
}

void put64(std::vector<unsigned char>& out, std::uint64_t value) {
  for (int b = 0; b < 8; ++b) out.push_back(static_cast<unsigned char>((value >> (8 * b)) & 0xFF));
}

void put_text(std::vector<unsigned char>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

// 4.5 for the ZIP64 sizes of a local header, else 2.0 for DEFLATE and 1.0 for stored.
std::uint16_t version_needed(const ZipMember& member) {
  if (member.zip64) return 45;
  return member.deflated ? 20 : 10;
}

constexpr std::uint16_t kZip64ExtraId = 0x0001;

// A 32-bit field's value: the value, or all ones when it moves to the ZIP64 field.
std::uint32_t field32(std::uint64_t value) {
  // 0xFFFFFFFF itself also moves, since in the 32-bit field that value means the real one is in
  // the ZIP64 field.
  return value >= kAllOnes32 ? kAllOnes32 : static_cast<std::uint32_t>(value);
}

[[noreturn, gnu::cold]] void zlib_failure(const char* what, int code) {
  broken_invariant(std::string("zlib ") + what + " failed with code " + std::to_string(code));
}

}  // namespace

// Called twice per member, so its length may depend only on the name and zip64, which stay fixed
// between the calls: 30 bytes plus the name, plus 20 with ZIP64. The fields before the CRC add up
// to 4 + 5 * 2 = 14 bytes, which is kLocalHeaderCrcOffset.
std::vector<unsigned char> zip_local_header(const ZipMember& member) {
  std::vector<unsigned char> out;
  out.reserve(30 + member.name.size());
  put32(out, kLocalHeaderSignature);
  put16(out, version_needed(member));
  put16(out, 0);  // flags
  put16(out, member.deflated ? 8 : 0);
  put16(out, kDosTime);
  put16(out, kDosDate);
  put32(out, member.crc32);
  put32(out, member.zip64 ? kAllOnes32 : static_cast<std::uint32_t>(member.compressed_size));
  put32(out, member.zip64 ? kAllOnes32 : static_cast<std::uint32_t>(member.uncompressed_size));
  put16(out, static_cast<std::uint16_t>(member.name.size()));
  put16(out, member.zip64 ? 20 : 0);  // extra field length
  put_text(out, member.name);
  if (member.zip64) {
    // A local header's ZIP64 field holds both sizes, the uncompressed one first.
    put16(out, kZip64ExtraId);
    put16(out, 16);
    put64(out, member.uncompressed_size);
    put64(out, member.compressed_size);
  }
  return out;
}

std::vector<unsigned char> zip_central_directory(const std::vector<ZipMember>& members,
                                                 std::uint64_t directory_offset) {
  std::vector<unsigned char> out;
  for (const ZipMember& member : members) {
    std::vector<std::uint64_t> wide;  // the values of the ZIP64 field, in the standard's order
    for (std::uint64_t value :
         {member.uncompressed_size, member.compressed_size, member.header_offset}) {
      // Only values that do not fit are listed, and a reader tells which from the fixed fields
      // holding all ones. For a member at offset 0 with 5 GiB of data compressed to 1 GiB, wide
      // holds just the uncompressed size and extra_length is 4 + 8 = 12.
      if (value >= kAllOnes32) wide.push_back(value);
    }
    const auto extra_length = static_cast<std::uint16_t>(wide.empty() ? 0 : 4 + 8 * wide.size());
    put32(out, kCentralHeaderSignature);
    put16(out, kMadeByUnix | version_needed(member));
    put16(out, version_needed(member));
    put16(out, 0);  // flags
    put16(out, member.deflated ? 8 : 0);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, member.crc32);
    put32(out, field32(member.compressed_size));
    put32(out, field32(member.uncompressed_size));
    put16(out, static_cast<std::uint16_t>(member.name.size()));
    put16(out, extra_length);
    put16(out, 0);  // comment length
    put16(out, 0);  // disk number start
    put16(out, 0);  // internal attributes
    // The upper 16 bits of the external attributes carry the Unix mode, which goes with the
    // made-by field naming Unix.
    put32(out, kRegularFileMode << 16);
    put32(out, field32(member.header_offset));
    put_text(out, member.name);
    if (!wide.empty()) {
      put16(out, kZip64ExtraId);
      put16(out, static_cast<std::uint16_t>(8 * wide.size()));
      for (std::uint64_t value : wide) put64(out, value);
    }
  }
  // Taken here because the end records are appended to the same buffer and do not count as
  // directory.
  const std::uint64_t directory_size = out.size();
  const std::uint64_t entries = members.size();
  const bool zip64 = directory_offset >= kAllOnes32 || directory_size >= kAllOnes32 ||
                     entries >= 0xFFFF;
  if (zip64) {
    const std::uint64_t record_offset = directory_offset + directory_size;
    put32(out, kZip64EndSignature);
    // Two 16-bit, two 32-bit and four 64-bit fields follow: 4 + 8 + 32 = 44.
    put64(out, 44);  // size of the record after this field
    put16(out, kMadeByUnix | 45);
    put16(out, 45);
    put32(out, 0);  // this disk
    put32(out, 0);  // disk of the central directory
    put64(out, entries);
    put64(out, entries);
    put64(out, directory_size);
    put64(out, directory_offset);
    put32(out, kZip64LocatorSignature);
    put32(out, 0);  // disk of the ZIP64 end record
    put64(out, record_offset);
    put32(out, 1);  // total disks
  }
  const auto entries16 = static_cast<std::uint16_t>(std::min<std::uint64_t>(entries, 0xFFFF));
  put32(out, kEndSignature);
  put16(out, 0);  // this disk
  put16(out, 0);  // disk of the central directory
  put16(out, entries16);
  put16(out, entries16);
  put32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(directory_size, kAllOnes32)));
  put32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(directory_offset, kAllOnes32)));
  put16(out, 0);  // comment length
  return out;
}

// Owns one member's zlib state and output buffer. zlib keeps a pointer back to the z_stream, so
// the object must stay at one address, hence no copying and the heap allocation in start_member.
struct ZipFileWriter::Deflater {
  z_stream stream{};
  std::vector<unsigned char> output = std::vector<unsigned char>(kDeflateOutputSize);

  explicit Deflater(int level) {
    // Negative window bits select raw DEFLATE without zlib's own header and checksum, as ZIP
    // members carry their own CRC.
    const int code = deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (code != Z_OK) zlib_failure("deflateInit2", code);
  }
  ~Deflater() { deflateEnd(&stream); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

ZipFileWriter::ZipFileWriter(int fd, std::uint64_t member_size_limit)
    : fd_(fd), member_size_limit_(member_size_limit) {}

// Defined here because Deflater is an incomplete type in the header. It writes nothing, so without
// finish the file has no directory.
ZipFileWriter::~ZipFileWriter() = default;

Expected<void, ZipWriteError> ZipFileWriter::write_raw(const void* data, std::size_t size,
                                                       ZipWriteError::Kind kind) {
  std::size_t written = 0;
  const int failure = posix_file::write_all(fd_, data, size, &written);
  // Bytes of a failed write count too, so that a directory written afterwards still records where
  // it really starts.
  position_ += written;
  if (failure != 0) return unexpected(ZipWriteError{kind, failure});
  return {};
}

Expected<void, ZipWriteError> ZipFileWriter::start_member(std::string name, int level,
                                                          std::uint64_t expected_size) {
  // A failed data write leaves in_member_ set, so no further member can be started after it.
  if (in_member_ || level < 0 || level > 9) {
    broken_invariant("a ZIP member started out of order or at level " + std::to_string(level));
  }
  current_ = ZipMember{};
  current_.name = std::move(name);
  current_.deflated = level > 0;
  current_.header_offset = position_;
  current_.crc32 = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
  in_member_ = true;
  deflater_ = current_.deflated ? std::make_unique<Deflater>(level) : nullptr;
  // zlib's bound for a size beyond 2^62 could wrap around; such a member is large anyway.
  const std::uint64_t largest =
      !deflater_ || expected_size > (std::uint64_t{1} << 62)
          ? expected_size
          : std::max<std::uint64_t>(expected_size, deflateBound(&deflater_->stream, expected_size));
  // Decided on the worst case, since the header cannot grow later. DEFLATE may enlarge data:
  // 4294967290 bytes fit 32 bits, but their bound does not, so such a member gets ZIP64 fields.
  current_.zip64 = largest >= kAllOnes32;
  current_limit_ = current_.zip64 ? member_size_limit_
                                   : std::min(member_size_limit_, kZip32SizeLimit);
  const std::vector<unsigned char> header = zip_local_header(current_);
  return write_raw(header.data(), header.size(), ZipWriteError::Kind::HeaderIo);
}

Expected<void, ZipWriteError> ZipFileWriter::write_compressed(const unsigned char* data,
                                                              std::size_t size, bool finish) {
  z_stream& stream = deflater_->stream;
  stream.next_in = const_cast<unsigned char*>(data);
  stream.avail_in = static_cast<uInt>(size);
  for (;;) {
    stream.next_out = deflater_->output.data();
    stream.avail_out = static_cast<uInt>(deflater_->output.size());
    const int code = deflate(&stream, finish ? Z_FINISH : Z_NO_FLUSH);
    if (code == Z_STREAM_ERROR) zlib_failure("deflate", code);
    const std::size_t produced = deflater_->output.size() - stream.avail_out;
    if (produced > current_limit_ - current_.compressed_size) {
      return unexpected(ZipWriteError{ZipWriteError::Kind::LargeFile, 0});
    }
    TOLVEX_TRY_VOID(write_raw(deflater_->output.data(), produced, ZipWriteError::Kind::DataIo));
    current_.compressed_size += produced;
    // Without finish, a full output buffer may hide pending output, so the loop ends only when the
    // input is used up and space is left. With finish it runs until zlib reports the end of the
    // stream. Z_BUF_ERROR from a round with nothing left to do is harmless.
    if (finish ? code == Z_STREAM_END : (stream.avail_in == 0 && stream.avail_out != 0)) break;
  }
  return {};
}

Expected<void, ZipWriteError> ZipFileWriter::write(const void* data, std::size_t size) {
  // zlib reads a null buffer as a request for the initial CRC; an empty write changes nothing.
  if (size == 0) return {};
  // Subtracting from the limit avoids the overflow that adding size to the running total could
  // cause; the total never exceeds the limit, so the difference cannot wrap.
  if (size > current_limit_ - current_.uncompressed_size) {
    return unexpected(ZipWriteError{ZipWriteError::Kind::LargeFile, 0});
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  current_.crc32 = static_cast<std::uint32_t>(crc32_z(current_.crc32, bytes, size));
  current_.uncompressed_size += size;
  if (!current_.deflated) {
    TOLVEX_TRY_VOID(write_raw(bytes, size, ZipWriteError::Kind::DataIo));
    current_.compressed_size += size;
    return {};
  }
  while (size > 0) {
    const std::size_t chunk = std::min(size, kDeflateInputChunk);
    TOLVEX_TRY_VOID(write_compressed(bytes, chunk, false));
    bytes += chunk;
    size -= chunk;
  }
  return {};
}

Expected<void, ZipWriteError> ZipFileWriter::finish_member() {
  if (current_.deflated) {
    // zlib may still hold input from earlier writes; this drains it, so compressed_size is final
    // only afterwards.
    TOLVEX_TRY_VOID(write_compressed(nullptr, 0, true));
    deflater_.reset();
  }
  in_member_ = false;
  // The header again, now with its CRC and sizes: only those bytes differ from the first one.
  const std::vector<unsigned char> header = zip_local_header(current_);
  const auto at = static_cast<off_t>(current_.header_offset + kLocalHeaderCrcOffset);
  // A positional write leaves the file offset at the end, where the next member goes on. It needs
  // a seekable file.
  if (const int failure = posix_file::pwrite_all(fd_, header.data() + kLocalHeaderCrcOffset,
                                                 header.size() - kLocalHeaderCrcOffset, at);
      failure != 0) {
    return unexpected(ZipWriteError{ZipWriteError::Kind::HeaderIo, failure});
  }
  // Added only once its header is complete, so a failed member never reaches the directory.
  finished_.push_back(current_);
  return {};
}

// The directory starts at position_, which may lie after the remains of a failed member; readers
// find members by their recorded offsets, so those bytes are passed over.
Expected<void, ZipWriteError> ZipFileWriter::finish() {
  const std::vector<unsigned char> directory = zip_central_directory(finished_, position_);
  return write_raw(directory.data(), directory.size(), ZipWriteError::Kind::HeaderIo);
}

}  // namespace tolvex::runner
