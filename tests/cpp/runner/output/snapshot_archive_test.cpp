/*
 * Checks snapshot archives byte by byte against the ZIP and .npy layouts, with small readers of
 * its own in place of the writer's code. The bytes of a saved archive go to parse_archive, which
 * walks from the end record through the central directory to each local header, decodes numbers
 * with le, inflates members with inflate_raw and compares CRCs. Expected contents come from
 * snapshot, concatenated and npy_bytes, whose prefix is taken from npy_prefix and tested
 * separately. Tests that write files use the fixture's directory, while the ZIP64 tests mostly
 * build headers in memory, so offsets past 4 GiB need no large files.
 */
#include "runner/output/snapshot_archive.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runner/output/npy_writer.hpp"
#include "runner/output/zip_writer.hpp"
#include "testing/temp_dir.hpp"

namespace tolvex::runner {
namespace {

namespace fs = std::filesystem;
using lattice::SnapshotArray;
using Bytes = std::vector<unsigned char>;

// A fresh directory per test, removed afterwards.
class SnapshotArchiveTest : public ::testing::Test {
 protected:
  // The directory name joins the test name and the process id, so tests running at the same time
  // in separate processes do not share files. Removing it first clears what an earlier process
  // with the same id may have left.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("tolvex_archive_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Builds a name inside the test directory without creating anything, so a test can also name
  // files and directories that must not exist.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// The conversion to unsigned char matters to le: a signed byte such as 0x81 would be sign-extended
// when it is combined into a wider number.
Bytes read_file(const std::string& path) {
  const std::string text = testing::read_file(path);
  return Bytes(text.begin(), text.end());
}

// Reads a little-endian number of up to 8 bytes, starting with the highest byte and shifting it
// up. The bytes 50 4b 05 06 give 0x06054b50. The access through at() throws beyond the end, so a
// truncated archive fails the test instead of reading foreign memory.
std::uint64_t le(const Bytes& bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t b = width; b-- > 0;) value = (value << 8) | bytes.at(at + b);
  return value;
}

// Unlike le, this does no bounds check: at + length must lie within bytes.
std::string text_at(const Bytes& bytes, std::size_t at, std::size_t length) {
  const unsigned char* begin = bytes.data() + at;
  return std::string(begin, begin + length);
}

// A snapshot whose values are `base`, `base` + 0.25, ... in C order.
SnapshotArray snapshot(std::array<std::size_t, 5> shape, double base) {
  SnapshotArray array;
  array.shape = shape;
  // An extent of 0 makes the product 0 and leaves the data empty. Shape {1, 4, 4, 1, 3} gives 48
  // values, the last one being base + 11.75.
  const std::size_t count = shape[0] * shape[1] * shape[2] * shape[3] * shape[4];
  for (std::size_t k = 0; k < count; ++k) array.data.push_back(base + 0.25 * k);
  return array;
}

// The .npy bytes a member should hold.
Bytes npy_bytes(std::array<std::size_t, 6> shape, const std::vector<double>& values) {
  const std::string prefix = npy_prefix(shape);
  Bytes bytes(prefix.begin(), prefix.end());
  for (double value : values) {
    // Copying the bit pattern and emitting it from the lowest byte up gives the '<f8' layout
    // whatever the host's byte order, and it keeps details such as the sign of a zero.
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<unsigned char>(bits >> (8 * b)));
  }
  return bytes;
}

// Stacking along a new first axis in C order is plain concatenation, so this is the expected data
// of a stacked list.
std::vector<double> concatenated(const std::vector<SnapshotArray>& list) {
  std::vector<double> values;
  for (const auto& s : list) values.insert(values.end(), s.data.begin(), s.data.end());
  return values;
}

// Decodes one member in a single call. A negative window size tells zlib to expect bare DEFLATE
// data without its own header and checksum, which is how ZIP stores it.
Bytes inflate_raw(const unsigned char* data, std::size_t size, std::size_t expected_size) {
  // The spare byte exposes output that is too long: one extra byte makes total_out exceed
  // expected_size, and more than that keeps inflate from reaching Z_STREAM_END.
  Bytes out(expected_size + 1);
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
  // zlib declares next_in without const by default, although inflate does not write through it.
  stream.next_in = const_cast<unsigned char*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  // Input left over would mean that the compressed size in the headers covers more than the
  // DEFLATE stream.
  EXPECT_EQ(stream.avail_in, 0u);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

// What the tests need from one archive member. The first three values are read from the central
// directory, and offset is where the member's local header starts in the file.
struct ParsedMember {
  std::string name;
  std::uint64_t method = 0;
  std::uint64_t offset = 0;
  Bytes content;  // uncompressed
};

// Walks the archive from its end record and checks every fixed field of both header kinds.
std::vector<ParsedMember> parse_archive(const Bytes& file, bool deflated) {
  std::vector<ParsedMember> members;
  // gtest's ASSERT macros need a function returning void, so the size is checked once for the
  // report and once more to leave before end would wrap below zero.
  EXPECT_GE(file.size(), 22u);
  if (file.size() < 22) return members;
  // An end record without a comment is exactly 22 bytes, so it can be found by counting back from
  // the end of the file. The check of the comment length at end + 20 confirms that assumption.
  const std::size_t end = file.size() - 22;
  EXPECT_EQ(le(file, end, 4), 0x06054b50u);
  EXPECT_EQ(le(file, end + 4, 2), 0u);
  EXPECT_EQ(le(file, end + 6, 2), 0u);
  // The record holds the entry count twice, for this disk and for the whole archive. In a
  // single-file archive they must agree.
  const std::uint64_t entries = le(file, end + 8, 2);
  EXPECT_EQ(le(file, end + 10, 2), entries);
  const std::uint64_t directory_size = le(file, end + 12, 4);
  const std::uint64_t directory_offset = le(file, end + 16, 4);
  EXPECT_EQ(le(file, end + 20, 2), 0u);
  // The directory must touch the end record, which leaves no room for ZIP64 records or stray bytes
  // between them.
  EXPECT_EQ(directory_offset + directory_size, end);
  // The version needed to extract is 2.0 for DEFLATE and 1.0 for stored data, written as ten times
  // the number.
  const std::uint64_t version = deflated ? 20 : 10;
  std::size_t at = directory_offset;
  for (std::uint64_t e = 0; e < entries; ++e) {
    ParsedMember member;
    EXPECT_EQ(le(file, at, 4), 0x02014b50u);
    // The high byte 3 names Unix as the creating system, which makes readers take the upper half
    // of the external attributes as a file mode.
    EXPECT_EQ(le(file, at + 4, 2), 0x0300u | version);
    EXPECT_EQ(le(file, at + 6, 2), version);
    EXPECT_EQ(le(file, at + 8, 2), 0u);
    member.method = le(file, at + 10, 2);
    EXPECT_EQ(member.method, deflated ? 8u : 0u);
    // Time and date are fixed: midnight, with year field 0, month 1 and day 1 packed as 0x0021.
    // Without a clock value in them, equal snapshots give equal archives, which the concurrency
    // test relies on.
    EXPECT_EQ(le(file, at + 12, 2), 0x0000u);
    EXPECT_EQ(le(file, at + 14, 2), 0x0021u);
    const std::uint64_t crc = le(file, at + 16, 4);
    const std::uint64_t compressed = le(file, at + 20, 4);
    const std::uint64_t uncompressed = le(file, at + 24, 4);
    const std::uint64_t name_length = le(file, at + 28, 2);
    EXPECT_EQ(le(file, at + 30, 2), 0u);  // extra
    EXPECT_EQ(le(file, at + 32, 2), 0u);  // comment
    EXPECT_EQ(le(file, at + 34, 2), 0u);  // disk
    EXPECT_EQ(le(file, at + 36, 2), 0u);  // internal attributes
    // The upper 16 bits are 0x81A4, octal 100644: a regular file that its owner can write and
    // everyone can read.
    EXPECT_EQ(le(file, at + 38, 4), 0x81A40000u);
    member.offset = le(file, at + 42, 4);
    member.name = text_at(file, at + 46, name_length);
    // The fixed part of a directory entry has 46 bytes. Extra field and comment were checked to be
    // empty, so the name alone adds to the step.
    at += 46 + name_length;

    // The local header repeats the fields, completed in place.
    const std::size_t local = member.offset;
    EXPECT_EQ(le(file, local, 4), 0x04034b50u);
    EXPECT_EQ(le(file, local + 4, 2), version);
    // With no flag set there is no data descriptor after the member, so the CRC and sizes in the
    // local header have to be the final ones.
    EXPECT_EQ(le(file, local + 6, 2), 0u);
    EXPECT_EQ(le(file, local + 8, 2), member.method);
    EXPECT_EQ(le(file, local + 10, 2), 0x0000u);
    EXPECT_EQ(le(file, local + 12, 2), 0x0021u);
    EXPECT_EQ(le(file, local + 14, 4), crc);
    EXPECT_EQ(le(file, local + 18, 4), compressed);
    EXPECT_EQ(le(file, local + 22, 4), uncompressed);
    EXPECT_EQ(le(file, local + 26, 2), name_length);
    EXPECT_EQ(le(file, local + 28, 2), 0u);
    EXPECT_EQ(text_at(file, local + 30, name_length), member.name);
    // The data begins right after the 30 fixed bytes and the name, because the extra field is
    // empty here.
    const std::size_t data = local + 30 + name_length;
    if (deflated) {
      member.content = inflate_raw(file.data() + data, compressed, uncompressed);
    } else {
      EXPECT_EQ(compressed, uncompressed);
      const unsigned char* begin = file.data() + data;
      member.content = Bytes(begin, begin + uncompressed);
    }
    EXPECT_EQ(member.content.size(), uncompressed);
    // ZIP defines the CRC over the uncompressed bytes, so it is checked after inflating and also
    // covers the decoding.
    EXPECT_EQ(crc32_z(0, member.content.data(), member.content.size()), crc);
    members.push_back(std::move(member));
  }
  // The walk over the counted entries must end exactly where the directory's recorded size says.
  EXPECT_EQ(at, directory_offset + directory_size);
  return members;
}

TEST_F(SnapshotArchiveTest, StoredAndDeflatedArchivesHoldBothMembers) {
  const std::vector<SnapshotArray> equil = {snapshot({1, 4, 4, 1, 3}, 0.0),
                                            snapshot({1, 4, 4, 1, 3}, -100.0)};
  const std::vector<SnapshotArray> steps = {snapshot({1, 4, 4, 1, 3}, 1e3),
                                            snapshot({1, 4, 4, 1, 3}, 2e3),
                                            snapshot({1, 4, 4, 1, 3}, -0.0)};
  // Indexed directly by compression level, hence ten slots for levels 0 to 9. Levels that are not
  // run stay 0.
  std::size_t archive_size[10] = {};
  for (std::uint64_t level : {0u, 1u, 6u, 9u}) {
    // Every level writes the same path, so each save also replaces the archive of the level before
    // it.
    const std::string file = path("T_300.0000.npz");
    ASSERT_TRUE(save_snapshots(file, equil, steps, level)) << level;
    const Bytes bytes = read_file(file);
    archive_size[level] = bytes.size();
    const auto members = parse_archive(bytes, level > 0);
    ASSERT_EQ(members.size(), 2u) << level;
    EXPECT_EQ(members[0].name, "equil.npy");
    EXPECT_EQ(members[0].offset, 0u);
    EXPECT_EQ(members[1].name, "steps.npy");
    // The list length becomes the first axis: two snapshots of shape (1, 4, 4, 1, 3) are stored as
    // (2, 1, 4, 4, 1, 3).
    EXPECT_EQ(members[0].content, npy_bytes({2, 1, 4, 4, 1, 3}, concatenated(equil)));
    EXPECT_EQ(members[1].content, npy_bytes({3, 1, 4, 4, 1, 3}, concatenated(steps)));
    // The 9 is the length of "equil.npy". The first member holds 128 prefix bytes and 96 doubles,
    // 896 bytes together, so the second header starts at 30 + 9 + 896 = 935.
    if (level == 0) {
      // Each member's data follows its local header directly.
      EXPECT_EQ(members[1].offset, 30 + 9 + members[0].content.size());
    }
  }
  // The level reaches the encoder: level 1 packs these values less tightly than level 9.
  EXPECT_GT(archive_size[1], archive_size[9]);
  EXPECT_GT(archive_size[0], archive_size[1]);
}

TEST_F(SnapshotArchiveTest, EmptyListsAndMeasurementOnly) {
  const std::string file = path("empty.npz");
  // With both lists empty no shape is known, so all axes are 0 except the last, which keeps its 3
  // components.
  ASSERT_TRUE(save_snapshots(file, {}, {}, 0));
  auto members = parse_archive(read_file(file), false);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].content, npy_bytes({0, 0, 0, 0, 0, 3}, {}));
  EXPECT_EQ(members[1].content, npy_bytes({0, 0, 0, 0, 0, 3}, {}));
  EXPECT_EQ(members[0].content.size(), 128u);

  // When one list is empty its member borrows the other list's shape behind a leading 0, so both
  // members agree in all axes but the first.
  const std::vector<SnapshotArray> steps = {snapshot({2, 1, 1, 2, 3}, 5.0)};
  ASSERT_TRUE(save_snapshots(file, {}, steps, 9));
  members = parse_archive(read_file(file), true);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].content, npy_bytes({0, 2, 1, 1, 2, 3}, {}));
  EXPECT_EQ(members[1].content, npy_bytes({1, 2, 1, 1, 2, 3}, steps[0].data));
}

TEST(NpyWriterTest, HeaderTextAndPadding) {
  EXPECT_EQ(npy_header_text(std::array<std::size_t, 6>{3, 1, 4, 4, 1, 3}),
            "{'descr': '<f8', 'fortran_order': False, 'shape': (3, 1, 4, 4, 1, 3)}");
  struct Case {
    std::array<std::size_t, 6> shape;
    std::size_t prefix_length;
    std::size_t blanks;
  };
  // Digits in the shape lengthen the header text. Six nine-digit extents give 117 characters, and
  // with the 10 bytes before them and the newline that is exactly 128. One digit less gives 127
  // and a single blank. The padding therefore lies between 1 and 64 blanks.
  const std::size_t nine = 100000000, eight = 10000000;
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 3}, 128, 48},
      // Prefix, text and newline already total 128: a whole block of blanks follows.
      {{nine, nine, nine, nine, nine, nine}, 192, 64},
      {{eight, nine, nine, nine, nine, nine}, 128, 1},
  };
  for (const Case& c : cases) {
    const std::string prefix = npy_prefix(c.shape);
    const std::string text = npy_header_text(c.shape);
    ASSERT_EQ(prefix.size(), c.prefix_length);
    // The explicit length keeps the final zero byte, the minor version, which would otherwise end
    // the string literal early.
    EXPECT_EQ(prefix.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    // The length field counts what follows the first 10 bytes, blanks and newline included: 118
    // for a prefix of 128 bytes.
    EXPECT_EQ(le(Bytes(prefix.begin(), prefix.end()), 8, 2), c.prefix_length - 10);
    EXPECT_EQ(prefix.substr(10, text.size()), text);
    EXPECT_EQ(prefix.substr(10 + text.size(), c.blanks), std::string(c.blanks, ' '));
    EXPECT_EQ(prefix.back(), '\n');
  }
}

TEST_F(SnapshotArchiveTest, NewFilesGetMode0666UnderTheMaskAndOldFilesAreTruncated) {
  const std::string file = path("mode.npz");
  // The mask belongs to the whole process, so it is set just around the save and put back at once.
  // Mode 0666 without the bits of 022 leaves 0644.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(save_snapshots(file, {}, {}, 0));
  ::umask(old_mask);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  { std::ofstream(file, std::ios::binary) << std::string(100000, 'x'); }
  // The new archive takes 466 bytes, far less than the 100000 already in the file. Old bytes left
  // behind it would push the end record away from the place where parse_archive looks for it.
  ASSERT_TRUE(save_snapshots(file, {}, {}, 0));
  EXPECT_EQ(parse_archive(read_file(file), false).size(), 2u);
}

TEST_F(SnapshotArchiveTest, ErrorTexts) {
  const std::vector<SnapshotArray> mixed = {snapshot({1, 2, 2, 1, 3}, 0.0),
                                            snapshot({1, 2, 1, 1, 3}, 0.0)};
  const std::string mixed_file = path("mixed.npz");
  auto outcome = save_snapshots(mixed_file, {}, mixed, 0);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(),
            "snapshot arrays of one list differ in shape: (1, 2, 2, 1, 3) and (1, 2, 1, 1, 3)");
  // The shapes are compared before the file is opened, so a rejected list leaves nothing on disk.
  EXPECT_FALSE(fs::exists(mixed_file));

  outcome = save_snapshots(path("missing/T_1.0000.npz"), {}, {}, 0);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "No such file or directory (os error 2)");

  // The length of 7 keeps the zero byte inside the name; a C string would stop after "a". Passed
  // on to the system like that, the call would open a different file.
  outcome = save_snapshots(std::string("a\0b.npz", 7), {}, {}, 0);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "file name contained an unexpected NUL byte");

  // A full device fails the first local header.
  if (::access("/dev/full", W_OK) == 0) {
    outcome = save_snapshots("/dev/full", {}, {}, 0);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "zip file error: i/o error");
  }

  // On Linux error 28 is ENOSPC. The error kind picks the outer text, and a data error carries the
  // system's message along.
  EXPECT_EQ(archive_write_error({ZipWriteError::Kind::DataIo, 28}).message(),
            "error writing npy file to npz archive: I/O error: No space left on device (os error 28)");
  // The size limit is reported through the same two outer texts as an I/O failure.
  EXPECT_EQ(archive_write_error({ZipWriteError::Kind::LargeFile, 0}).message(),
            "error writing npy file to npz archive: I/O error: Large file option has not been set");
  // The error number is dropped from the text for a header failure, unlike for member data.
  EXPECT_EQ(archive_write_error({ZipWriteError::Kind::HeaderIo, 28}).message(),
            "zip file error: i/o error");
}

TEST_F(SnapshotArchiveTest, MemberDataThatCannotBeWrittenIsAnNpyError) {
  // A file size limit lets the first local header through and stops the member's bytes.
  const std::string file = path("limited.npz");
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write reports EFBIG instead.
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  // Lowering just the soft limit allows it to be raised again afterwards. The local header takes
  // 39 bytes and fits into 100; the member's data does not.
  limit.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const std::vector<SnapshotArray> equil = {snapshot({1, 4, 4, 1, 3}, 0.0)};
  const auto outcome = save_snapshots(file, equil, {}, 0);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // Limit and handler are restored before any check on the outcome, so a failing assertion cannot
  // leave them in place for later tests.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(),
            "error writing npy file to npz archive: I/O error: " + os_error(EFBIG).message());
  // The partial file stays as far as it was written.
  EXPECT_EQ(fs::file_size(file), 100u);
}

TEST(StackSnapshotsTest, ShapesAndOverflow) {
  // Without a list or a reference shape the result falls back to zeros and the 3 components.
  auto empty = stack_snapshots({}, std::nullopt);
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->shape, (std::array<std::size_t, 6>{0, 0, 0, 0, 0, 3}));
  auto referenced = stack_snapshots({}, SnapshotShape{2, 3, 4, 5, 3});
  ASSERT_TRUE(referenced);
  EXPECT_EQ(referenced->shape, (std::array<std::size_t, 6>{0, 2, 3, 4, 5, 3}));
  EXPECT_TRUE(referenced->data.empty());

  const std::vector<SnapshotArray> list = {snapshot({1, 1, 1, 2, 3}, 0.0),
                                           snapshot({1, 1, 1, 2, 3}, 10.0)};
  // The reference shape is there for empty lists. With snapshots present their own shape wins, so
  // the nines must not appear in the result.
  auto stacked = stack_snapshots(list, SnapshotShape{9, 9, 9, 9, 3});
  ASSERT_TRUE(stacked);
  EXPECT_EQ(stacked->shape, (std::array<std::size_t, 6>{2, 1, 1, 1, 2, 3}));
  EXPECT_EQ(stacked->data, concatenated(list));

  SnapshotArray huge;
  // The element count is 3 * 2^80, which wraps to 0 in 64 bits and would look like a valid empty
  // array. The overflow must be found from the shape, as huge holds no data at all.
  huge.shape = {std::size_t{1} << 40, std::size_t{1} << 40, 1, 1, 3};
  const std::vector<SnapshotArray> overflowing = {huge};
  auto too_large = stack_snapshots(overflowing, std::nullopt);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message(), "the stacked snapshot array is too large");
}

TEST_F(SnapshotArchiveTest, ConcurrentSavesToOnePathLeaveOneWholeArchive) {
  constexpr std::size_t kSavers = 6;
  std::vector<std::vector<SnapshotArray>> lists;
  std::vector<Bytes> alone;
  for (std::size_t s = 0; s < kSavers; ++s) {
    std::vector<SnapshotArray> list;
    // Saver s stores s + 1 snapshots with values of its own, so the archives differ in length and
    // content and a mixture of two savers matches none of them.
    for (std::size_t k = 0; k <= s; ++k) list.push_back(snapshot({1, 16, 16, 1, 3}, 1000.0 * s + k));
    lists.push_back(list);
    const std::string own = path("alone_" + std::to_string(s) + ".npz");
    ASSERT_TRUE(save_snapshots(own, list, list, 1));
    // The archive each saver writes undisturbed is the reference for the shared path.
    alone.push_back(read_file(own));
  }
  const std::string shared = path("T_300.0000.npz");
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> savers;
    for (std::size_t s = 0; s < kSavers; ++s) {
      // The index is captured by value because the loop changes it while the threads are running;
      // the lists are not modified and can be shared by reference.
      savers.emplace_back([&, s] { EXPECT_TRUE(save_snapshots(shared, lists[s], lists[s], 1)); });
    }
    for (auto& saver : savers) saver.join();
    const Bytes result = read_file(shared);
    // Which saver comes last is left open, so any one of the complete archives is accepted.
    bool whole = false;
    for (const Bytes& expected : alone) whole = whole || result == expected;
    EXPECT_TRUE(whole) << "round " << round;
  }
}

TEST_F(SnapshotArchiveTest, FailedMemberStillLeavesADirectoryOfTheFinishedOnes) {
  const std::string file = path("partial.zip");
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(fd, 0);
  {
    // The second argument lowers the member size limit to 1000 bytes, so the limit is reached
    // without gigabytes of data. It applies per member: after 600 bytes in the first, the second
    // still accepts 600, and the next 600 would make 1200.
    ZipFileWriter zip(fd, 1000);
    const std::string first(600, 'a');
    ASSERT_TRUE(zip.start_member("equil.npy", 0));
    ASSERT_TRUE(zip.write(first.data(), first.size()));
    ASSERT_TRUE(zip.finish_member());
    ASSERT_TRUE(zip.start_member("steps.npy", 0));
    ASSERT_TRUE(zip.write(first.data(), first.size()));
    const auto too_large = zip.write(first.data(), first.size());
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().kind, ZipWriteError::Kind::LargeFile);
    // Finishing must still work after a failed write, and the directory then lists the completed
    // member alone.
    ASSERT_TRUE(zip.finish());
  }
  ::close(fd);
  const auto members = parse_archive(read_file(file), false);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].name, "equil.npy");
  EXPECT_EQ(members[0].content, Bytes(600, 'a'));
}

TEST(ZipWriterTest, Zip64RecordsOnlyWhereAnOffsetDoesNotFit) {
  // The values after the name are the DEFLATE flag, CRC, compressed size, uncompressed size and
  // header offset.
  ZipMember low{"equil.npy", false, 0x12345678, 10, 10, 0};
  ZipMember at_limit{"steps.npy", true, 1, 5, 7, 0xFFFFFFFEu};
  // Below the all-ones value: plain records.
  Bytes plain = zip_central_directory({low, at_limit}, 0xFFFFFFFEu);
  EXPECT_EQ(plain.size(), 2 * (46 + 9) + 22u);
  EXPECT_EQ(le(plain, 46 + 9 + 42, 4), 0xFFFFFFFEu);

  // The all-ones value itself no longer fits: it means "see the ZIP64 field".
  ZipMember all_ones = at_limit;
  all_ones.header_offset = 0xFFFFFFFFu;
  Bytes edge = zip_central_directory({low, all_ones}, 0xFFFFFFFFu);
  // The extra field takes 12 bytes: 2 for its id, 2 for its length and 8 for the offset.
  EXPECT_EQ(le(edge, 46 + 9 + 30, 2), 12u);
  EXPECT_EQ(le(edge, 46 + 9 + 42, 4), 0xFFFFFFFFu);
  EXPECT_EQ(le(edge, 46 + 9 + 46 + 9 + 4, 8), 0xFFFFFFFFu);
  EXPECT_EQ(le(edge, 2 * (46 + 9) + 12, 4), 0x06064b50u);

  ZipMember high = at_limit;
  // Cut to 32 bits this offset would read as 5, a plausible but wrong position.
  high.header_offset = 0x100000005u;
  const std::uint64_t directory_offset = 0x100000100u;
  Bytes wide = zip_central_directory({low, high}, directory_offset);
  const std::size_t second = 46 + 9;
  EXPECT_EQ(le(wide, second + 30, 2), 12u);           // extra field length
  EXPECT_EQ(le(wide, second + 42, 4), 0xFFFFFFFFu);   // offset moved to the extra field
  EXPECT_EQ(le(wide, second + 46 + 9, 2), 0x0001u);
  EXPECT_EQ(le(wide, second + 46 + 9 + 2, 2), 8u);
  EXPECT_EQ(le(wide, second + 46 + 9 + 4, 8), high.header_offset);
  const std::size_t directory_size = 2 * (46 + 9) + 12;
  const std::size_t record = directory_size;
  EXPECT_EQ(le(wide, record, 4), 0x06064b50u);
  // The record's size field leaves out the signature and itself, 12 bytes, so a record of 56 bytes
  // states 44.
  EXPECT_EQ(le(wide, record + 4, 8), 44u);
  EXPECT_EQ(le(wide, record + 16, 4), 0u);  // this disk
  EXPECT_EQ(le(wide, record + 20, 4), 0u);  // disk of the central directory
  EXPECT_EQ(le(wide, record + 24, 8), 2u);
  EXPECT_EQ(le(wide, record + 32, 8), 2u);
  EXPECT_EQ(le(wide, record + 40, 8), directory_size);
  EXPECT_EQ(le(wide, record + 48, 8), directory_offset);
  const std::size_t locator = record + 56;
  EXPECT_EQ(le(wide, locator, 4), 0x07064b50u);
  EXPECT_EQ(le(wide, locator + 4, 4), 0u);
  // The locator holds the file position of the ZIP64 end record, which directly follows the
  // directory: 0x100000100 + 122 = 0x10000017A.
  EXPECT_EQ(le(wide, locator + 8, 8), directory_offset + directory_size);
  EXPECT_EQ(le(wide, locator + 16, 4), 1u);
  const std::size_t end = locator + 20;
  ASSERT_EQ(wide.size(), end + 22);
  EXPECT_EQ(le(wide, end, 4), 0x06054b50u);
  // In the classic end record the values that fit stay real; just the directory offset is replaced
  // by all ones.
  EXPECT_EQ(le(wide, end + 8, 2), 2u);
  EXPECT_EQ(le(wide, end + 12, 4), directory_size);
  EXPECT_EQ(le(wide, end + 16, 4), 0xFFFFFFFFu);
}

// Every size or offset at or above 0xFFFFFFFF moves into the ZIP64 field, in the standard's
// order (uncompressed size, compressed size, offset); a local header with ZIP64 sizes holds
// both sizes there.
TEST(ZipWriterTest, Zip64FieldsHoldEveryValueThatDoesNotFit) {
  constexpr std::uint64_t kOnes = 0xFFFFFFFFu;
  struct Case {
    const char* name;
    ZipMember member;
    std::vector<std::uint64_t> wide;  // the central directory's ZIP64 values
  };
  // 5 GiB, clearly above what 32 bits can hold.
  const std::uint64_t big = std::uint64_t{5} << 30;
  const Case cases[] = {
      {"plain member", {"equil.npy", false, 7, 10, 10, 0x20, false}, {}},
      {"ZIP64 sizes that turned out small", {"equil.npy", false, 7, 10, 10, 0x20, true}, {}},
      {"uncompressed size all ones", {"steps.npy", true, 7, 0x10, kOnes, 0x20, true}, {kOnes}},
      {"compressed size alone", {"steps.npy", true, 7, kOnes + 1, kOnes - 1, 0, true}, {kOnes + 1}},
      {"both sizes", {"equil.npy", false, 7, big, big, 0, true}, {big, big}},
      {"sizes and offset", {"steps.npy", false, 7, big, big, kOnes, true}, {big, big, kOnes}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZipMember& m = c.member;
    // The flag set when the member was started decides the version, even if its sizes turned out
    // small and the directory entry needs no ZIP64 field.
    const std::uint64_t version = m.zip64 ? 45 : (m.deflated ? 20 : 10);
    const std::size_t name_length = m.name.size();

    const Bytes local = zip_local_header(m);
    // A local ZIP64 field takes 20 bytes: 4 for id and length, and two 8-byte sizes.
    ASSERT_EQ(local.size(), 30 + name_length + (m.zip64 ? 20 : 0));
    EXPECT_EQ(le(local, 4, 2), version);
    EXPECT_EQ(le(local, 18, 4), m.zip64 ? kOnes : m.compressed_size);
    EXPECT_EQ(le(local, 22, 4), m.zip64 ? kOnes : m.uncompressed_size);
    EXPECT_EQ(le(local, 28, 2), m.zip64 ? 20u : 0u);
    if (m.zip64) {
      const std::size_t extra = 30 + name_length;
      EXPECT_EQ(le(local, extra, 2), 1u);
      EXPECT_EQ(le(local, extra + 2, 2), 16u);
      EXPECT_EQ(le(local, extra + 4, 8), m.uncompressed_size);
      EXPECT_EQ(le(local, extra + 12, 8), m.compressed_size);
    }

    // An offset past 32 bits forces the ZIP64 end record in every case, so its signature marks
    // where the directory entry must stop.
    const std::uint64_t directory_offset = 0x100000200u;
    const Bytes central = zip_central_directory({m}, directory_offset);
    EXPECT_EQ(le(central, 4, 2), 0x0300u | version);
    EXPECT_EQ(le(central, 6, 2), version);
    // Taking the minimum gives the value itself where it fits and all ones from 0xFFFFFFFF
    // upwards.
    EXPECT_EQ(le(central, 20, 4), std::min(m.compressed_size, kOnes));
    EXPECT_EQ(le(central, 24, 4), std::min(m.uncompressed_size, kOnes));
    EXPECT_EQ(le(central, 42, 4), std::min(m.header_offset, kOnes));
    // Without wide values the field is absent altogether. Three of them take 4 + 24 = 28 bytes.
    const std::size_t extra_length = c.wide.empty() ? 0 : 4 + 8 * c.wide.size();
    ASSERT_EQ(le(central, 30, 2), extra_length);
    const std::size_t extra = 46 + name_length;
    if (!c.wide.empty()) {
      EXPECT_EQ(le(central, extra, 2), 1u);
      EXPECT_EQ(le(central, extra + 2, 2), 8 * c.wide.size());
      for (std::size_t k = 0; k < c.wide.size(); ++k) {
        EXPECT_EQ(le(central, extra + 4 + 8 * k, 8), c.wide[k]) << k;
      }
    }
    // The ZIP64 end record follows, since the directory itself starts past 4 GiB.
    EXPECT_EQ(le(central, extra + extra_length, 4), 0x06064b50u);
  }
}

// A member whose size, or whose DEFLATE bound, may reach 0xFFFFFFFF is started with ZIP64 sizes
// in its local header, which is completed in place like any other.
TEST_F(SnapshotArchiveTest, MembersThatMayReachFourGibGetZip64Sizes) {
  struct Case {
    const char* name;
    int level;
    std::uint64_t expected_size;
    bool zip64;
  };
  // An expected size of 0 means unknown and selects the plain form. DEFLATE can enlarge data that
  // does not compress, so its bound passes 32 bits although the size itself is still 4096 below
  // the limit.
  const Case cases[] = {
      {"size unknown", 0, 0, false},
      {"stored, largest 32-bit size", 0, 0xFFFFFFFEu, false},
      {"stored, all ones", 0, 0xFFFFFFFFu, true},
      {"DEFLATE, bound past 32 bits", 9, 0xFFFFFFFFu - 4096, true},
      {"DEFLATE, small", 6, 1 << 20, false},
  };
  // These 300 bytes are written whatever size was announced, so the announcement alone decides the
  // header form.
  const std::string data(300, 'q');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path("sizes.zip");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    std::vector<ZipMember> members;
    {
      ZipFileWriter zip(fd);
      ASSERT_TRUE(zip.start_member("equil.npy", c.level, c.expected_size));
      ASSERT_TRUE(zip.write(data.data(), data.size()));
      ASSERT_TRUE(zip.finish_member());
      ASSERT_TRUE(zip.finish());
      members = zip.members();
    }
    ::close(fd);
    ASSERT_EQ(members.size(), 1u);
    const ZipMember& member = members[0];
    EXPECT_EQ(member.zip64, c.zip64);
    EXPECT_EQ(member.uncompressed_size, data.size());
    EXPECT_EQ(member.crc32, crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    const Bytes bytes = read_file(file);
    const Bytes header = zip_local_header(member);
    // The one member starts at offset 0, so the directory begins right after its header and data.
    // Rebuilding both headers from members() accounts for every byte of the file.
    const Bytes directory = zip_central_directory(members, header.size() + member.compressed_size);
    ASSERT_EQ(bytes.size(), header.size() + member.compressed_size + directory.size());
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
    EXPECT_TRUE(std::equal(directory.begin(), directory.end(), bytes.end() - std::ssize(directory)));
    if (c.level == 0) {
      EXPECT_EQ(text_at(bytes, header.size(), data.size()), data);
    } else {
      EXPECT_EQ(inflate_raw(bytes.data() + header.size(), member.compressed_size, data.size()),
                Bytes(data.begin(), data.end()));
    }
  }
}

}  // namespace
}  // namespace tolvex::runner
