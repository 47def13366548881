/*
 * Checks how a results table reaches the disk: check_results_file must predict whether a path can
 * be saved to without touching it, and save_results_table must put a complete table there or leave
 * the old one. Expected contents come from table_text, which runs the same header and row
 * formatters into a string, so these tests judge file handling and not number formatting. Most
 * scenarios work in a fresh temporary directory and compare its listing afterwards, which exposes
 * leftover temporaries. Some change process-wide state such as the umask or the file size limit
 * and put it back before asserting on the outcome.
 */
#include "runner/output/results_file.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runner/output/results_table.hpp"
#include "support/posix_file.hpp"
#include "testing/temp_dir.hpp"

namespace tolvex::runner {
namespace {

namespace fs = std::filesystem;
using monte_carlo::ObservableSelection;
using monte_carlo::TemperatureResult;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// One switch on gives lines of two cells, temperature and energy, the same two fields that
// results() fills. Header and rows would disagree if only one of the two were changed.
const ObservableSelection kEnergyOnly{{.energy = true}};

// `rows` results at temperatures 1, 2, ... with energies offset by `shift`.
std::vector<TemperatureResult> results(std::size_t rows, double shift = 0.0) {
  // For example, results(3) has temperatures 1, 2, 3 and energies 0, -0.5, -1. The shift lets a
  // test build tables that differ in their energy cells.
  std::vector<TemperatureResult> list(rows);
  for (std::size_t k = 0; k < rows; ++k) {
    list[k].temperature = static_cast<double>(k + 1);
    list[k].energy = -0.5 * static_cast<double>(k) + shift;
  }
  return list;
}

// The table text as the results file should hold it.
std::string table_text(const std::vector<TemperatureResult>& rows) {
  std::string text;
  // This sink cannot fail, which is why the outcomes of the formatters are discarded. They write
  // no line ends themselves, so each newline is added here.
  const TextSink sink = [&text](std::string_view piece) -> Expected<void> {
    text += piece;
    return {};
  };
  (void)format_results_header(kEnergyOnly, sink);
  text += '\n';
  for (const auto& row : rows) {
    (void)format_results_row(row, sink);
    text += '\n';
  }
  return text;
}

// Directory iteration has no fixed order, so the names go into a set. The listing does not descend
// into subdirectories, and it includes links whose target is missing.
std::set<std::string> entries(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

mode_t mode_of(const std::string& path) {
  // stat follows links, so this gives the mode of the file that a link names. The mask drops the
  // file type and keeps the permission, setuid, setgid and sticky bits.
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// The check finds what the open would meet, creating, truncating or leaving nothing.
TEST(ResultsFileCheck, ReportsTheErrorOfTheOpenAndTouchesNothing) {
  TempDir dir;
  write_file(dir / "file", "previous table\n");
  fs::create_directory(dir / "sub");
  // An open that creates files follows a dangling link and makes its target. That fails with
  // ENOENT here because the parent directory is missing too, while "dangling-near" points into an
  // existing directory and could be created.
  fs::create_symlink(dir / "missing/t.txt", dir / "dangling-far");
  fs::create_symlink("new-target.txt", dir / "dangling-near");
  fs::create_symlink("file", dir / "link");
  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  struct Case {
    std::string name;
    std::string savefile;
    std::string message;  // empty: the table can be saved there
  };
  // Expected texts are built from errno values by os_error, so each case names the exact error the
  // open would give. The NUL case joins std::string pieces to keep the byte, as a C string would
  // end at "a".
  const Case cases[] = {
      {"missing directory", dir / "missing/result.txt", os_error(ENOENT).message()},
      {"file as a directory", dir / "file/result.txt", os_error(ENOTDIR).message()},
      {"directory", dir / "sub", os_error(EISDIR).message()},
      {"new name with a trailing slash", dir / "new/", os_error(EISDIR).message()},
      {"link into a missing directory", dir / "dangling-far", os_error(ENOENT).message()},
      {"link loop", dir / "loop-a", os_error(ELOOP).message()},
      {"NUL byte", std::string(dir / "a") + '\0' + "b", std::string(posix_file::kNulInPath)},
      {"new file", dir / "new.txt", ""},
      {"existing file", dir / "file", ""},
      {"link to an existing file", dir / "link", ""},
      {"link to a missing file", dir / "dangling-near", ""},
      {"device", "/dev/null", ""},
  };
  // Taken once, after the fixtures are in place, and compared after each case, so a stray file is
  // caught at the case that made it.
  const std::set<std::string> before = entries(dir.path());
  const auto modified = fs::last_write_time(dir / "file");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_results_file(c.savefile);
    if (c.message.empty()) {
      EXPECT_TRUE(checked) << checked.error().message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), c.message);
    }
    EXPECT_EQ(entries(dir.path()), before);
    EXPECT_TRUE(entries(dir / "sub").empty());
    EXPECT_EQ(read_file(dir / "file"), "previous table\n");
    // The time would also give away a rewrite that put identical bytes back.
    EXPECT_EQ(fs::last_write_time(dir / "file"), modified);
  }
}

// Permission checks do not apply to the superuser.
TEST(ResultsFileCheck, DirectoryThatTakesNoNewFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "runs as root";
  TempDir dir;
  fs::create_directory(dir / "locked");
  write_file(dir / "locked/existing.txt", "previous table\n");
  // Mode 0555 allows listing and lookup but no new names. Opening an existing file for writing
  // depends on that file's own bits, so it still works. The last line of the test gives write
  // permission back, without which the entries could not be removed.
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
  const auto fresh = check_results_file(dir / "locked/new.txt");
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().message(), os_error(EACCES).message());
  // An existing writable file there is rewritten in place.
  ASSERT_TRUE(check_results_file(dir / "locked/existing.txt"));
  ASSERT_TRUE(save_results_table(dir / "locked/existing.txt", kEnergyOnly, results(3)));
  EXPECT_EQ(read_file(dir / "locked/existing.txt"), table_text(results(3)));
  ::chmod((dir / "locked").c_str(), 0755);
}

TEST(ResultsFileSave, WritesTheTableAndLeavesNoTemporary) {
  TempDir dir;
  const auto rows = results(1500);  // several buffers long
  // A line is two 12-character cells, a tab and a newline, 26 bytes, so 1501 lines come to 39026
  // bytes against the 24576 required.
  ASSERT_GT(table_text(rows).size(), 3 * 8192u);
  ASSERT_TRUE(save_results_table(dir / "result.txt", kEnergyOnly, rows));
  EXPECT_EQ(read_file(dir / "result.txt"), table_text(rows));
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"result.txt"});
}

TEST(ResultsFileSave, PermissionBits) {
  struct Case {
    std::string name;
    mode_t mask;
    int existing_mode;  // -1: no file yet
    mode_t expected;
  };
  // A new file gets 0666 with the mask bits cleared, so 027 leaves 0640. The existing modes differ
  // from what a new file would get under the same mask, 0604 against 0644 and 0664 against 0600,
  // so a replacement that lost the old bits would show.
  const Case cases[] = {
      {"new file under 022", 022, -1, 0644},
      {"new file under 027", 027, -1, 0640},
      {"new file under 0", 0, -1, 0666},
      {"existing file keeps its bits", 022, 0604, 0604},
      {"existing file ignores the mask", 077, 0664, 0664},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir / "result.txt";
    if (c.existing_mode >= 0) {
      write_file(file, "previous table\n");
      ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(c.existing_mode)), 0);
    }
    // The umask belongs to the whole process, so it is changed only around the save and restored
    // before an assertion can leave the test.
    const mode_t old_mask = ::umask(c.mask);
    const auto saved = save_results_table(file, kEnergyOnly, results(2));
    ::umask(old_mask);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(mode_of(file), c.expected);
  }
}

// A write that fails part-way (here at a file size limit, as on a full disk) removes the
// temporary and leaves the previous table whole.
TEST(ResultsFileSave, FailedWriteKeepsThePreviousTable) {
  TempDir dir;
  const std::string file = dir / "result.txt";
  write_file(file, "previous table\n");
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with EFBIG, which the save can report.
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  // The 2001 lines of 26 bytes need 52026 bytes, so the limit is met part-way. Only the soft limit
  // is lowered, because an ordinary user could not raise the hard one again.
  limit.rlim_cur = 10000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const auto saved = save_results_table(file, kEnergyOnly, results(2000));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), os_error(EFBIG).message());
  EXPECT_EQ(read_file(file), "previous table\n");
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"result.txt"});
}

// The link stays a link; the file it names, created when missing, gets the table.
TEST(ResultsFileSave, SymbolicLinksAreWrittenThrough) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // link name, link text
    std::string target;                                      // relative to the directory
  };
  const Case cases[] = {
      {"relative, same directory", {{"result.txt", "target.txt"}}, "target.txt"},
      {"relative, other directory", {{"result.txt", "../work/other/target.txt"}}, "other/target.txt"},
      {"absolute", {{"result.txt", "@/other/target.txt"}}, "other/target.txt"},
      {"chain", {{"result.txt", "middle"}, {"middle", "other/target.txt"}}, "other/target.txt"},
  };
  for (const Case& c : cases) {
    for (bool target_exists : {true, false}) {
      SCOPED_TRACE(c.name + (target_exists ? ", existing target" : ", missing target"));
      TempDir dir;
      fs::create_directory(dir / "work");
      fs::create_directory(dir / "work/other");
      const std::string work = dir / "work";
      for (const auto& [name, text] : c.links) {
        // A leading '@' stands for the absolute path of the work directory, known only once the
        // temporary directory exists. Other texts are used as they are and resolve from the
        // directory of the link.
        const std::string link_text = text[0] == '@' ? work + text.substr(1) : text;
        fs::create_symlink(link_text, work + "/" + name);
      }
      if (target_exists) write_file(work + "/" + c.target, "previous table\n");
      ASSERT_TRUE(save_results_table(work + "/result.txt", kEnergyOnly, results(3)));
      // Renaming a temporary over "result.txt" itself would turn the link into a plain file and
      // leave the target untouched.
      EXPECT_TRUE(fs::is_symlink(work + "/result.txt"));
      EXPECT_EQ(read_file(work + "/" + c.target), table_text(results(3)));
      // Beside the links, the work directory may hold only "other" and a target without a slash. A
      // target inside "other" must be the sole entry there, so a temporary left in either place
      // fails the test.
      std::set<std::string> expected = {"other"};
      for (const auto& link : c.links) expected.insert(link.first);
      if (c.target.find('/') == std::string::npos) expected.insert(c.target);
      EXPECT_EQ(entries(work), expected);
      EXPECT_EQ(entries(work + "/other").size(), c.target.find('/') == std::string::npos ? 0u : 1u);
    }
  }
}

// A file with a second name is rewritten in place, so that both names keep showing one file.
TEST(ResultsFileSave, HardLinkedFileIsWrittenInPlace) {
  TempDir dir;
  // The old content is far longer than the new table of 4 lines, 104 bytes, so a rewrite that did
  // not truncate would leave a tail of 'z'. Replacing the file by a rename would instead leave the
  // second name with the old content.
  write_file(dir / "result.txt", std::string(20000, 'z'));
  fs::create_hard_link(dir / "result.txt", dir / "second-name.txt");
  ASSERT_TRUE(save_results_table(dir / "result.txt", kEnergyOnly, results(3)));
  EXPECT_EQ(read_file(dir / "result.txt"), table_text(results(3)));
  EXPECT_EQ(read_file(dir / "second-name.txt"), table_text(results(3)));
}

// Runs writing one path at once leave one of their tables whole, never a mixture.
TEST(ResultsFileSave, ConcurrentSavesLeaveOneWholeTable) {
  TempDir dir;
  const std::string file = dir / "result.txt";
  constexpr std::size_t kWriters = 4;
  std::vector<std::string> expected;
  for (std::size_t w = 0; w < kWriters; ++w) {
    // The writers differ in length, 400 to 550 rows, and in energy shift, 0 to 3000, so a mixture
    // of two tables cannot equal one of them.
    expected.push_back(table_text(results(400 + 50 * w, 1000.0 * static_cast<double>(w))));
  }
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> writers;
    for (std::size_t w = 0; w < kWriters; ++w) {
      // The index is copied because the loop goes on changing it while the thread runs. The rest
      // is captured by reference, which holds since all threads are joined within the round.
      writers.emplace_back([&, w] {
        EXPECT_TRUE(save_results_table(file, kEnergyOnly, results(400 + 50 * w, 1000.0 * static_cast<double>(w))));
      });
    }
    for (auto& writer : writers) writer.join();
    const std::string text = read_file(file);
    bool whole = false;
    // Whichever save finishes last is left to chance, so a match with any of the four tables
    // passes. From the second round on, the writers also replace an existing file.
    for (const std::string& table : expected) whole = whole || text == table;
    EXPECT_TRUE(whole) << "round " << round;
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"result.txt"});
  }
}

}  // namespace
}  // namespace tolvex::runner
