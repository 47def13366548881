/*
 * Feeds complete TOML texts to run_simulation and judges each run by what it leaves behind: the
 * returned error, the results file with its contents and mode, and the log lines. The texts come
 * mainly from ising_config, which takes fragments for the simulation table, the output table and
 * the end of the text, so a test spells out just what it varies. Files live in a TempDir per test.
 * The log test runs the simulation in a child process through run_log and gets back only its
 * messages and whether it succeeded.
 */
#include "runner/run_simulation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.hpp"
#include "testing/config_fixtures.hpp"
#include "testing/temp_dir.hpp"
#include "config/config_reader.hpp"
#include "runner_log.hpp"

namespace tolvex::runner {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A separator at the very end adds no empty part, since getline stops there: a header and three
// rows, each ending in a newline, give 4 parts. Empty text gives none.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// A tiny Ising run: a periodic 3x3x2 grid with nearest-neighbour bonds, a few sweeps each.
// `output` is the body of the output table after `savefile`; `extra` is appended.
std::string ising_config(const std::string& savefile, const std::string& output,
                         const std::string& simulation = "", const std::string& extra = "") {
  // The order of the pieces matters in TOML: `simulation` and `output` land inside the tables
  // opened just before them, while `extra` comes after the bonds and has to open a table of its
  // own. `savefile` is pasted unescaped into a quoted string, so an escape in it is decoded by the
  // TOML reader.
  return testing::kSmallGridToml +
         "[simulation]\n"
         "initial_state = \"random\"\n"
         "model = \"ising\"\n"
         "equilibration_steps = 3\n"
         "measurement_steps = 4\n"
         "temperatures = [2.0, 0.5, 300.0]\n"
         "num_threads = 2\n"
         "algorithm = \"metropolis\"\n" +
         simulation +
         "[output]\n"
         "savefile = \"" + savefile + "\"\n" + output + testing::kNearestNeighboursToml + extra;
}

TEST(RunSimulation, WritesOneRowPerTemperatureInListOrder) {
  TempDir dir;
  const std::string savefile = dir / "result.txt";
  const auto run = run_simulation(ising_config(
      savefile,
      "energy = true\nsusceptibility = true\ngroup_magnetization = true\n"
      "group_susceptibility_abs = true\ngroup = [[0], [0, 0]]\nprogress_bar = false\n"));
  ASSERT_TRUE(run) << run.error().message();

  const std::string table = read_file(savefile);
  ASSERT_FALSE(table.empty());
  // Checked on the raw text, because split gives the same lines with or without a final newline.
  EXPECT_EQ(table.back(), '\n');
  const auto lines = split(table, '\n');
  ASSERT_EQ(lines.size(), 4u);
  const auto header = split(lines[0], '\t');
  // The cells are compared with their padding, which pins the column widths as well as the labels.
  // Each group observable takes one column per group, so two groups turn two switches into four
  // columns.
  const std::vector<std::string> expected_header = {
      "#T(K)       ",
      "Energy(eV)  ",
      "$\\chi$($\\mu_B^2/eV$)    ",
      "M$_0$($\\mu_B$)",
      "M$_1$($\\mu_B$)",
      "$|\\chi|_0(\\mu_B^2/eV$)  ",
      "$|\\chi|_1(\\mu_B^2/eV$)  ",
  };
  EXPECT_EQ(header, expected_header);
  // Six decimals, padded on the right to 12 characters: "2.000000" gets four spaces, "300.000000"
  // two. The order is that of the config, not sorted.
  const std::vector<std::string> temperatures = {"2.000000    ", "0.500000    ", "300.000000  "};
  for (std::size_t row = 0; row < 3; ++row) {
    const auto cells = split(lines[row + 1], '\t');
    ASSERT_EQ(cells.size(), header.size()) << lines[row + 1];
    EXPECT_EQ(cells[0], temperatures[row]);
    for (std::size_t column = 1; column < cells.size(); ++column) {
      // Columns 1, 3 and 4 are the energy and the two group magnetizations; the rest are
      // susceptibilities, which are wider. These are minimum widths, and the random-start values
      // themselves are not compared.
      EXPECT_GE(cells[column].size(), column == 1 || column == 3 || column == 4 ? 12u : 24u);
    }
  }
}

TEST(RunSimulation, EverySwitchOffButOneGivesTheNarrowestTable) {
  TempDir dir;
  const std::string savefile = dir / "narrow.txt";
  ASSERT_TRUE(run_simulation(ising_config(savefile, "magnetization_abs = true\n")));
  const auto lines = split(read_file(savefile), '\n');
  ASSERT_EQ(lines.size(), 4u);
  // The temperature column needs no switch, so one observable makes two columns.
  EXPECT_EQ(lines[0], "#T(K)       \t|M|($\\mu_B$)");
  for (std::size_t row = 1; row < 4; ++row) EXPECT_EQ(split(lines[row], '\t').size(), 2u);
}

TEST(RunSimulation, NewResultsFileTakesMode666UnderTheUmask) {
  TempDir dir;
  const std::string savefile = dir / "mode.txt";
  ASSERT_TRUE(run_simulation(ising_config(savefile, "energy = true\n")));
  // The umask can only be read by setting a new one, so it is put back at once. With a mask of 022
  // the file must have mode 0644.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat status {};
  ASSERT_EQ(stat(savefile.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

TEST(RunSimulation, ExistingResultsFileIsTruncatedAndKeepsItsMode) {
  TempDir dir;
  const std::string savefile = dir / "result.txt";
  // Far longer than the new table, so writing over it without truncating would leave a tail of
  // z's.
  write_file(savefile, std::string(20000, 'z'));
  // An unusual mode, to tell a kept one from that of a newly created file, which would be 0644
  // under a umask of 022.
  ASSERT_EQ(chmod(savefile.c_str(), 0604), 0);
  ASSERT_TRUE(run_simulation(ising_config(savefile, "energy = true\n")));
  const std::string table = read_file(savefile);
  EXPECT_EQ(table.find('z'), std::string::npos);
  EXPECT_EQ(split(table, '\n').size(), 4u);
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(table.rfind("#T(K)       \tEnergy(eV)  \n", 0), 0u);
  struct stat status {};
  ASSERT_EQ(stat(savefile.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0604u);
}

TEST(RunSimulation, SavefileIsUsedExactlyAsWritten) {
  TempDir dir;
  // Trimming the blanks at either end would create a file of another name.
  const std::string savefile = dir / " padded name.txt ";
  ASSERT_TRUE(run_simulation(ising_config(savefile, "energy = true\n")));
  EXPECT_TRUE(std::filesystem::exists(savefile));
}

// Runs that fail before the simulation ends: the error, and an existing results file untouched.
TEST(RunSimulation, FailuresBeforeTheTableLeaveTheResultsFileAlone) {
  TempDir dir;
  const std::string savefile = dir / "keep.txt";
  const std::string good = ising_config(savefile, "energy = true\n");
  // An unclosed table header spoils a text that is otherwise valid.
  const std::string malformed = good + "[grid\n";
  // The expected message is taken from the reader itself, so the case checks that run_simulation
  // passes it on unchanged, whatever its wording.
  const auto reading_error = config::read_config(malformed);
  ASSERT_FALSE(reading_error);
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  // The cases fail at successive stages, from reading the text to starting the driver. A directory
  // of just a space and a tab counts as empty. The lattice case uses an offset found in `good` on
  // a second, identical text; 8 is the length of "random" with its quotes. Nothing can be created
  // below /dev/null, as it is not a directory.
  const Case cases[] = {
      {"malformed TOML", malformed, reading_error.error().text()},
      {"missing key", "[grid]\n", config::read_config("[grid]\n").error().text()},
      {"validation", ising_config(savefile, "energy = true\nstats_interval = 0\n"),
       "stats_interval must be greater than zero"},
      {"empty snapshot directory",
       ising_config(savefile, "energy = true\n", "", "[snapshots]\nsave_directory = \" \\t\"\n"),
       "save_directory must not be empty"},
      {"no observable", ising_config(savefile, ""),
       "No output fields specified: Please enable at least one observable."},
      {"resolution", ising_config(savefile, "energy = true\n", "",
                                  "[[exchange]]\nneighbor_order = 1\nstrength = 1.0\n"),
       "Incomplete configuration: when using `neighbor_order`, `structure` must be set."},
      {"anisotropy", ising_config(savefile, "energy = true\n", "",
                                  "[anisotropy]\naxis = [[0.0, 0.0, 0.0]]\nstrength = [1.0]\n"),
       "Anisotropy direction vector [0.0, 0.0, 0.0] has zero length"},
      {"driver: lattice", ising_config(savefile, "energy = true\n").replace(
                              good.find("\"random\""), 8, "\"x\""),
       "IsingSpin does not support creating spins along the x-axis"},
      {"driver: parallel tempering snapshot directory",
       ising_config(savefile, "energy = true\n", "pt_interval = 2\n",
                    "[snapshots]\nsave_directory = \"/dev/null/snaps\"\n"),
       "Failed to create snapshot directory: /dev/null/snaps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written afresh for each case, because the second half of the loop removes it.
    write_file(savefile, "previous table\n");
    const auto run = run_simulation(c.text);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), c.message);
    EXPECT_EQ(read_file(savefile), "previous table\n");
    // The same run again with no results file present: the failure must not create one either.
    std::filesystem::remove(savefile);
    EXPECT_FALSE(run_simulation(c.text));
    EXPECT_FALSE(std::filesystem::exists(savefile));
  }
}

// A savefile that cannot be written is found before the first sweep: these runs would sweep for
// years, and no temperature gets as far as saving its archive.
TEST(RunSimulation, UnwritableSavefileFailsBeforeTheSweeps) {
  TempDir dir;
  write_file(dir / "plain-file", "x");
  std::filesystem::create_directory(dir / "a-directory");
  struct Case {
    std::string name;
    std::string savefile;
    std::string message;
  };
  // The operating system's message is expected bare, without the path. The doubled backslash
  // leaves the escape for the TOML reader to turn into a real NUL byte.
  const Case cases[] = {
      {"missing directory", dir / "missing/result.txt", "No such file or directory (os error 2)"},
      {"directory", dir / "a-directory", "Is a directory (os error 21)"},
      {"file as directory", dir / "plain-file/result.txt", "Not a directory (os error 20)"},
      {"NUL byte", dir / "a\\u0000b.txt", "file name contained an unexpected NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = ising_config(
        c.savefile, "energy = true\n", "",
        "[snapshots]\nmeasurement_interval = 2\nsave_directory = \"" + (dir / "snaps") + "\"\n");
    const std::string steps = "measurement_steps = 4\n";
    // The searched text must match the line in ising_config exactly; otherwise find returns npos
    // and replace throws.
    text.replace(text.find(steps), steps.size(), "measurement_steps = 1000000000000000\n");
    const auto run = run_simulation(text);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), c.message);
    // Checking the savefile must not create its missing parent directory, nor alter the plain file
    // that stands in the way.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_FALSE(std::filesystem::exists(dir / "snaps"));
    EXPECT_EQ(read_file(dir / "plain-file"), "x");
  }
}

TEST(RunSimulation, SavefileWithANulByte) {
  TempDir dir;
  const auto run = run_simulation(ising_config(dir / "a\\u0000b.txt", "energy = true\n"));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(), "file name contained an unexpected NUL byte");
  // A name cut at the NUL byte, as a C string would be, would have produced this file.
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST(RunSimulation, FailedFlushIsTheOperatingSystemError) {
  // This Linux device can be opened but fails writes with ENOSPC, so the error arises only once
  // the table is written out.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const auto run = run_simulation(ising_config("/dev/full", "energy = true\n"));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(), "No space left on device (os error 28)");
}

TEST(RunSimulation, SnapshotDirectoryFailureFailsTheRun) {
  TempDir dir;
  const std::string file = dir / "plain-file";
  write_file(file, "x");
  const std::string savefile = dir / "result.txt";
  const auto run = run_simulation(ising_config(
      savefile, "energy = true\n", "", "[snapshots]\nsave_directory = \"" + file + "\"\n"));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(), "Failed to create snapshot directory: " + file);
  // No results file existed beforehand, and the failed run must not leave one.
  EXPECT_FALSE(std::filesystem::exists(savefile));
}

// The messages the runner logs during a run in a child process with the logger installed.
std::vector<std::string> run_log(const std::string& text, bool& succeeded) {
  // The run's result stays in the child, so success travels back as exit status 0.
  const auto outcome = testing::run_logged([&] { return run_simulation(text) ? 0 : 1; });
  succeeded = testing::exit_code(outcome) == 0;
  std::vector<std::string> messages;
  const std::string& marker = testing::kRunnerMarker;
  std::size_t at = 0;
  // A message may span lines (the summary), so split at the line prefixes instead.
  while ((at = outcome.output.find(marker, at)) != std::string::npos) {
    const std::size_t start = at + marker.size();
    std::size_t next = outcome.output.find(marker, start);
    // A block reaches to the next marker, or to the end of the output for the last message, and
    // keeps its newlines; the expected texts therefore end in one.
    std::string block = outcome.output.substr(start, next == std::string::npos ? std::string::npos
                                                                               : next - start);
    // What precedes the next marker on its own line belongs to the next message, so the block is
    // cut after its last newline.
    if (next != std::string::npos) block.erase(block.rfind('\n') + 1);  // drop the next prefix
    messages.push_back(block);
    at = start;
  }
  return messages;
}

TEST(RunSimulation, LogsTheSummaryTheModeAndTheCompletion) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "starts worker threads in a forked child";
#endif
  TempDir dir;
  const std::string savefile = dir / "logged.txt";
  bool succeeded = false;
  const auto messages =
      run_log(ising_config(savefile, "energy = true\nprogress_log_interval = 100\n"), succeeded);
  ASSERT_TRUE(succeeded);
  // Summary, mode, one progress line for each of the three temperatures, and completion. A run has
  // 3 + 4 = 7 sweeps, fewer than the interval of 100, so each temperature logs just its last
  // sweep. Two threads may finish in either order, which is why messages 2 to 4 are not compared.
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[0].rfind("\nGrid:\n", 0), 0u) << messages[0];
  EXPECT_EQ(messages[1], "Non-PT mode, independent temperatures\n");
  EXPECT_EQ(messages[5], "Simulation completed. Results saved to file: " + savefile + "\n");

  // A failed table write logs no completion line.
  const auto failed = run_log(ising_config(dir / "no/such.txt", "energy = true\n"), succeeded);
  ASSERT_FALSE(succeeded);
  for (const std::string& message : failed) {
    EXPECT_EQ(message.find("Simulation completed"), std::string::npos);
  }
}

}  // namespace
}  // namespace tolvex::runner
