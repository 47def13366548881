/*
 * Turns StructureConf values into structures with load_structure and checks the result, or the
 * error message and its cause. The input is either inline, with cell and positions, or a file
 * path, and the tests cover which keys go together, which names and formats are accepted, how
 * reading fails and how magnetic_indices picks atoms. The format and index rules are also tested
 * directly through check_structure_format and check_magnetic_indices. Tests that need particular
 * file contents write them to a TempDir, and reads that could block run in a child process.
 */
#include "config/structure.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_process.hpp"
#include "testing/config_fixtures.hpp"
#include "testing/temp_dir.hpp"

namespace tolvex::config {
namespace {

using testing::file_structure;
using testing::TempDir;

using Vec3 = std::array<double, 3>;
using Cell = std::array<Vec3, 3>;
using Indices = std::vector<std::uint64_t>;

// The three-atom slab: a cell of 2.5526 x 2.5526 x 20 and atoms at z = 0, 1.805, 3.61.
const std::string kSlab = std::string(TOLVEX_TEST_DATA_DIR) + "/poscar/Cu_slab_selective.vasp";
// Inline values are expected back as they are, with no scaling or conversion.
constexpr Cell kInlineCell = {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}};
// Has three atoms, as many as the slab file, so that one table of index lists serves both sources.
// All three differ, so a wrong pick or order shows.
const std::vector<Vec3> kInlinePositions = {{0, 0, 0}, {1, 1, 1}, {1, 0, 0}};

// Builds a POSCAR without a symbol line, in which the count always matches the number of
// coordinate lines. The comment must not contain a line feed, or every line after it would shift.
std::string cube_poscar(const std::string& comment, int atoms) {
  std::string text = comment + "\n1.0\n1 0 0\n0 1 0\n0 0 1\n" + std::to_string(atoms) + "\nDirect\n";
  for (int k = 0; k < atoms; ++k) text += "0.5 0 0\n";
  return text;
}

// The smallest inline input that loads. Format is left unset because it is refused without a file;
// tests add further keys to their own copy.
StructureConf inline_conf() {
  StructureConf conf;
  conf.cell = kInlineCell;
  conf.positions = kInlinePositions;
  return conf;
}

// Rows with several conflicts fix the order of the checks. File with cell is reported before file
// with positions, and a stray format comes last: positions and format without a cell still give
// the message about the missing cell.
TEST(LoadStructure, KeyCombinations) {
  struct Case {
    bool file, cell, positions, format;
    const char* message;  // nullptr: the structure loads
  };
  const Case cases[] = {
      {true, true, true, true, "cannot specify both `file` and `cell`"},
      {true, true, false, false, "cannot specify both `file` and `cell`"},
      {true, false, true, true, "cannot specify both `file` and `positions`"},
      {true, false, true, false, "cannot specify both `file` and `positions`"},
      {true, false, false, false, nullptr},
      {true, false, false, true, nullptr},
      {false, false, false, false,
       "structure must be provided: specify either `file` or `cell` and `positions`"},
      {false, false, false, true,
       "structure must be provided: specify either `file` or `cell` and `positions`"},
      {false, false, true, false, "missing `cell`: required when `positions` is set"},
      {false, false, true, true, "missing `cell`: required when `positions` is set"},
      {false, true, false, false, "missing `positions`: required when `cell` is set"},
      {false, true, false, true, "missing `positions`: required when `cell` is set"},
      {false, true, true, true, "`format` is only valid when loading from a `file`"},
      {false, true, true, false, nullptr},
  };
  for (const auto& c : cases) {
    StructureConf conf;
    // A key counts whatever its value: empty positions and an empty format are present.
    if (c.file) conf.file = kSlab;
    if (c.cell) conf.cell = kInlineCell;
    if (c.positions) conf.positions = std::vector<Vec3>{};
    // With a file the format has to be a valid one, since an empty format would be refused and
    // hide the rule under test. Inline, its mere presence is the error.
    if (c.format) conf.format = c.file ? "vasp" : "";
    // An empty list cannot be out of range, so rows with empty positions do not fail on the
    // indices instead.
    conf.magnetic_indices = Indices{};
    const auto loaded = load_structure(conf);
    // Labels the row by its four flags in the order of the struct; 1001 means file and format are
    // set.
    const std::string row = std::to_string(c.file) + std::to_string(c.cell) +
                            std::to_string(c.positions) + std::to_string(c.format);
    if (c.message == nullptr) {
      EXPECT_TRUE(loaded) << row << ": " << loaded.error().message();
    } else {
      ASSERT_FALSE(loaded) << row;
      EXPECT_EQ(loaded.error().message(), c.message) << row;
      // A wrong combination of keys is found without any failing call beneath it, so there is no
      // cause to report.
      EXPECT_EQ(loaded.error().cause(), nullptr) << row;
    }
  }
}

TEST(LoadStructure, InlineInputIsCopiedUnchanged) {
  StructureConf conf = inline_conf();
  conf.tolerance = 0.01;
  const auto loaded = load_structure(conf);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->cell, kInlineCell);
  EXPECT_EQ(loaded->positions, kInlinePositions);
  // Comparing an optional with a plain number also fails when the optional is empty.
  EXPECT_EQ(loaded->tolerance, 0.01);

  conf.tolerance.reset();
  // An absent tolerance stays absent; no default is filled in at this stage.
  EXPECT_FALSE(load_structure(conf)->tolerance.has_value());
}

TEST(LoadStructure, FileInputIsScaledAndKeepsTheTolerance) {
  StructureConf conf = file_structure(kSlab);
  conf.tolerance = 1e-3;
  const auto loaded = load_structure(conf);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->cell[2][2], 20.0);
  ASSERT_EQ(loaded->positions.size(), 3u);
  // Needs a tolerance because the height is the rounded product of a fraction and the length 20,
  // while the 20.0 above is exact.
  EXPECT_NEAR(loaded->positions[2][2], 3.61, 1e-12);
  EXPECT_EQ(loaded->tolerance, 1e-3);
}

// With no format given, the last path component decides, split at its last dot. It needs the stem
// POSCAR or CONTCAR or the extension vasp, in any letter case. POSCAR.relax passes, but
// POSCAR.vasp.bak has the stem POSCAR.vasp and the extension bak and is refused.
TEST(CheckStructureFormat, FileNamesWithoutFormat) {
  const char* accepted[] = {"POSCAR",       "CONTCAR",    "poscar",       "Contcar",
                            "POSCAR.relax", "CONTCAR.txt", "Si.vasp",     "Si.VASP",
                            "..vasp",       "run/POSCAR/", "run//POSCAR", "/abs/CONTCAR",
                            "a/./POSCAR/.", "./POSCAR",    "POSCAR.",     "x.tar.vasp",
                            "../POSCAR"};
  // A single leading dot starts no extension, so .vasp is refused while ..vasp passes. Trailing
  // slashes and a final /. are skipped, but a final .. leaves no file name. Blanks are not
  // trimmed: "POSCAR " is another name.
  const char* refused[] = {"vasp",    ".vasp",  "VASP.txt",       "structure.poscar", "Si.cif",
                           "",        "/",      ".",              "..",               "POSCAR/..",
                           "run/",    "POSCAR ", "POSCAR.vasp.bak", " Si.vasp ",       "poscar/x",
                           "Si.vasp/.."};
  for (const char* name : accepted) EXPECT_TRUE(check_structure_format(name, std::nullopt)) << name;
  for (const char* name : refused) EXPECT_FALSE(check_structure_format(name, std::nullopt)) << name;
}

// A given format overrides the name both ways: Si.cif passes with vasp, and POSCAR fails with cif.
// An empty format counts as given and is refused. Letter case is ignored for ASCII only, so the
// fullwidth letters do not match.
TEST(CheckStructureFormat, FormatDecidesAlone) {
  const char* accepted[] = {"vasp", "VASP", "Poscar", "CONTCAR", "cOnTcAr"};
  const char* refused[] = {" vasp", "vasp ", "", "cif", "vasp5", "ＶＡＳＰ"};
  for (const char* format : accepted) {
    EXPECT_TRUE(check_structure_format("Si.cif", format)) << format;
    EXPECT_TRUE(check_structure_format("", format)) << format;
  }
  for (const char* format : refused) {
    EXPECT_FALSE(check_structure_format("POSCAR", format)) << format;
  }
}

// The path does not exist, so a message about the format and not about opening shows that the
// format is checked first.
TEST(LoadStructure, RefusedFileIsNeverOpened) {
  const auto loaded = load_structure(file_structure("does/not/exist/Si.cif"));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "now only support vasp format");
  // The slab would load by its name, but a refused format does not fall back to the name.
  const auto with_format = load_structure(file_structure(kSlab, " vasp"));
  ASSERT_FALSE(with_format);
  EXPECT_EQ(with_format.error().message(), "now only support vasp format");
}

TEST(LoadStructure, MissingFileNamesThePathAsConfigured) {
  // The leading blank must survive in both the path and the message.
  const auto loaded = load_structure(file_structure(" missing dir/POSCAR"));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "failed to open POSCAR ` missing dir/POSCAR`");
  ASSERT_NE(loaded.error().cause(), nullptr);
  EXPECT_EQ(loaded.error().cause()->message(), "No such file or directory (os error 2)");
}

TEST(LoadStructure, PathWithNulByteIsRefusedNotShortened) {
  // Cut at the NUL byte the path would name the slab fixture.
  const std::string path = kSlab + std::string("\0/x/POSCAR", 10);
  const auto loaded = load_structure(file_structure(path));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "failed to open POSCAR `" + path + "`");
  ASSERT_NE(loaded.error().cause(), nullptr);
}

TEST(LoadStructure, DirectoryCannotBeRead) {
  TempDir dir;
  // Named POSCAR to pass the name check. A directory can be opened for reading on Linux and only
  // the read fails, hence "failed to read" below.
  std::filesystem::create_directory(dir.path() + "/POSCAR");
  const std::string path = dir.path() + "/POSCAR";
  const auto loaded = load_structure(file_structure(path));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "failed to read POSCAR `" + path + "`");
  ASSERT_NE(loaded.error().cause(), nullptr);
  EXPECT_EQ(loaded.error().cause()->message(), "Is a directory (os error 21)");
}

// Only a regular file of at most 64 MiB is read; anything else fails at once with a cause that
// says why. Each case runs in a child with an alarm, so that a FIFO whose open waits for a
// writer fails the test instead of hanging it.
TEST(LoadStructure, OnlyRegularFilesUpToTheCapAreRead) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string directory = dir / "directory";
  std::filesystem::create_directory(directory);
  // resize_file needs an existing file, so an empty one is written first. The cap is 64 << 20 =
  // 67108864 bytes, and one byte more is the smallest size refused.
  const std::string over_cap = dir.write("over_cap", "");
  std::filesystem::resize_file(over_cap, (std::uintmax_t{64} << 20) + 1);  // sparse
  const std::string at_cap = dir.write("at_cap", "");
  // The content is all NUL bytes, which is valid UTF-8 without a line feed. It therefore reaches
  // the parser, which finds a single line and calls it too short.
  std::filesystem::resize_file(at_cap, std::uintmax_t{64} << 20);

  struct Case {
    const char* name;
    std::string path;
    std::string message;
    std::string cause;
  };
  const Case cases[] = {
      {"endless device", "/dev/zero", "failed to read POSCAR `/dev/zero`", "not a regular file"},
      {"FIFO without a writer", fifo, "failed to read POSCAR `" + fifo + "`", "not a regular file"},
      {"directory", directory, "failed to read POSCAR `" + directory + "`",
       "Is a directory (os error 21)"},
      {"one byte over 64 MiB", over_cap, "failed to read POSCAR `" + over_cap + "`",
       "file is larger than 64 MiB"},
      {"exactly 64 MiB is read and parsed", at_cap,
       "POSCAR `" + at_cap + "` is too short, expected at least 7 lines", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assertions failing in a child process would not reach this one, so the child reports through
    // its exit code and standard output.
    const testing::ChildOutcome outcome = testing::run_in_child([&] {
      // If the load still blocks after 60 seconds, SIGALRM ends the child by default, and it never
      // gets to return 0.
      alarm(60);
      // The format is given because names such as fifo or /dev/zero would be refused before the
      // file is touched.
      const auto loaded = load_structure(file_structure(c.path, "vasp"));
      // No row may load, so success is reported as a failing exit code.
      if (loaded) return 1;
      const RunError* cause = loaded.error().cause();
      const std::string report = loaded.error().message() + "\n" +
                                 (cause != nullptr ? cause->message() : std::string("<none>"));
      std::fwrite(report.data(), 1, report.size(), stdout);
      // Output left in the stdio buffer is lost if a process ends through _exit, so the report is
      // flushed before returning.
      std::fflush(stdout);
      return 0;
    });
    ASSERT_EQ(testing::exit_code(outcome), 0) << "wait status " << outcome.wait_status;
    EXPECT_EQ(outcome.output, c.message + "\n" + c.cause);
  }
}

// The bad bytes sit in the comment line, where no number is parsed, so the failure must come from
// checking the encoding of the whole text. It is reported as a read error with a cause, not as a
// parser message.
TEST(LoadStructure, ContentMustBeUtf8) {
  TempDir dir;
  const char* invalid[] = {
      "\xff",              // never a UTF-8 byte
      "\xc0\xaf",          // overlong '/'
      "\xe0\x80\xaf",      // overlong three-byte form
      "\xed\xa0\x80",      // surrogate U+D800
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xe2\x82",          // truncated sequence
      "\x80",              // stray continuation byte
  };
  for (const char* bytes : invalid) {
    const std::string path = dir.write("POSCAR", cube_poscar(std::string("bad ") + bytes, 1));
    const auto loaded = load_structure(file_structure(path));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "failed to read POSCAR `" + path + "`");
    ASSERT_NE(loaded.error().cause(), nullptr);
    EXPECT_EQ(loaded.error().cause()->message(), "stream did not contain valid UTF-8");
  }
  // Sequences of two, three and four bytes in the same place must load.
  const std::string valid =
      dir.write("POSCAR", cube_poscar("Mn\u00e9 \U0001D11E \u20ac\u00a0\u3000", 1));
  EXPECT_TRUE(load_structure(file_structure(valid)));
}

// The parser's message comes back without an outer "failed to read" around it, and it names the
// path as configured.
TEST(LoadStructure, ReaderErrorsAreReturnedUnchanged) {
  TempDir dir;
  const std::string path = dir.write("CONTCAR", "only\nthree\nlines\n");
  const auto loaded = load_structure(file_structure(path));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(),
            "POSCAR `" + path + "` is too short, expected at least 7 lines");
}

// The same conf is used for both calls, so a result cached by path would still show one atom after
// the file is rewritten with two.
TEST(LoadStructure, EveryCallReadsTheFileAnew) {
  TempDir dir;
  const std::string path = dir.write("POSCAR", cube_poscar("one", 1));
  const StructureConf conf = file_structure(path);
  ASSERT_EQ(load_structure(conf)->positions.size(), 1u);
  dir.write("POSCAR", cube_poscar("two", 2));
  ASSERT_EQ(load_structure(conf)->positions.size(), 2u);
}

// Compares the number of open descriptors before and after a successful load, a parser error, an
// encoding error and a failed read of a directory, since each leaves load_structure at a different
// stage.
TEST(LoadStructure, NoFileDescriptorIsLeft) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd";
  const auto open_descriptors = [] {
    // The iterator holds a descriptor of its own while it counts. It is included in both counts
    // and so cancels out.
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  TempDir dir;
  const std::string good = dir.write("POSCAR", cube_poscar("good", 1));
  const std::string short_file = dir.write("CONTCAR", "short\n");
  const std::string bad_utf8 = dir.write("x.vasp", cube_poscar("\xff", 1));
  std::filesystem::create_directory(dir.path() + "/POSCAR.d");
  const auto before = open_descriptors();
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(load_structure(file_structure(good)));
    EXPECT_FALSE(load_structure(file_structure(short_file)));
    EXPECT_FALSE(load_structure(file_structure(bad_utf8)));
    EXPECT_FALSE(load_structure(file_structure(dir.path() + "/POSCAR.d", "vasp")));
  }
  EXPECT_EQ(open_descriptors(), before);
}

// One index list with its expected outcome for both sources. Null messages mean that it loads; the
// two texts differ only for an index out of range, where the atom count is worded differently.
struct SelectionCase {
  // nullopt leaves the key out and keeps all atoms, whereas an empty list keeps none.
  std::optional<Indices> indices;
  std::vector<std::size_t> picked;  // indices into the input positions, when it loads
  const char* inline_message;
  const char* file_message;
};

// Indices are checked in list order and the first bad one is reported: 0, 1, 0, 7 stops at the
// repeated 0 before reaching 7. The value 18446744073709551615 must stay unsigned, because as a
// signed number it would be -1 and slip below a limit of 3.
const SelectionCase kSelectionCases[] = {
    {std::nullopt, {0, 1, 2}, nullptr, nullptr},
    {Indices{2, 0}, {2, 0}, nullptr, nullptr},
    {Indices{1}, {1}, nullptr, nullptr},
    {Indices{}, {}, nullptr, nullptr},
    {Indices{0, 3},
     {},
     "magnetic_indices contains index 3 which is out of range, only 3 atoms provided",
     "magnetic_indices contains index 3 which is out of range, file has only 3 atoms"},
    {Indices{1, 1}, {}, "magnetic_indices contains duplicate index 1",
     "magnetic_indices contains duplicate index 1"},
    {Indices{18446744073709551615u, 1, 1},
     {},
     "magnetic_indices contains index 18446744073709551615 which is out of range, only 3 atoms "
     "provided",
     "magnetic_indices contains index 18446744073709551615 which is out of range, file has only "
     "3 atoms"},
    {Indices{0, 1, 0, 7}, {}, "magnetic_indices contains duplicate index 0",
     "magnetic_indices contains duplicate index 0"},
};

// input must be the positions that base yields without any selection, since the expected lists are
// picked from it.
void expect_selection(const StructureConf& base, const std::vector<Vec3>& input, bool from_file) {
  for (const auto& c : kSelectionCases) {
    StructureConf conf = base;
    conf.magnetic_indices = c.indices;
    const auto loaded = load_structure(conf);
    const char* message = from_file ? c.file_message : c.inline_message;
    const std::string row = c.indices ? std::to_string(c.indices->size()) + " indices" : "absent";
    if (message != nullptr) {
      // ASSERT returns from this helper only, not from the calling test, and requires it to return
      // void.
      ASSERT_FALSE(loaded) << row;
      EXPECT_EQ(loaded.error().message(), message) << row;
      continue;
    }
    ASSERT_TRUE(loaded) << row << ": " << loaded.error().message();
    std::vector<Vec3> expected;
    for (std::size_t k : c.picked) expected.push_back(input[k]);
    // Exact comparison holds for files too, because parsing the same text again gives the same
    // doubles.
    EXPECT_EQ(loaded->positions, expected) << row;
  }
}

TEST(LoadStructure, MagneticIndicesSelectInListOrderInline) {
  expect_selection(inline_conf(), kInlinePositions, false);
}

TEST(LoadStructure, MagneticIndicesSelectInListOrderFromFile) {
  // Loading without a selection supplies the reference positions, so the numbers in the fixture
  // need not be repeated here.
  const auto all = load_structure(file_structure(kSlab));
  ASSERT_TRUE(all);
  expect_selection(file_structure(kSlab), all->positions, true);
}

TEST(CheckMagneticIndices, DuplicatesAndRange) {
  struct Case {
    Indices indices;
    // nullopt turns the range check off but still finds duplicates. That differs from 0, where any
    // index is out of range.
    std::optional<std::uint64_t> count;
    const char* message;  // nullptr: passes
  };
  // With 4, 4 and a count of 3 the first 4 already fails on range, so the duplicate is not what
  // gets reported.
  const Case cases[] = {
      {{}, std::nullopt, nullptr},
      {{}, 0, nullptr},
      {{0, 5}, std::nullopt, nullptr},
      {{0, 5}, 3, "magnetic_indices contains index 5 which is out of range, only 3 atoms provided"},
      {{4, 4}, 3, "magnetic_indices contains index 4 which is out of range, only 3 atoms provided"},
      {{1, 1}, std::nullopt, "magnetic_indices contains duplicate index 1"},
      {{2, 0, 1}, 3, nullptr},
      {{0}, 0, "magnetic_indices contains index 0 which is out of range, only 0 atoms provided"},
  };
  for (const auto& c : cases) {
    const auto checked = check_magnetic_indices(c.indices, c.count);
    if (c.message == nullptr) {
      EXPECT_TRUE(checked);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), c.message);
    }
  }
}

}  // namespace
}  // namespace tolvex::config
