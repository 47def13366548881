/*
 * Runs temperature jobs on a tiny Heisenberg lattice and compares them with the same members swept
 * by hand. job_plan makes the plan, run_job runs one job on a member built from a seed, and
 * reference_run rebuilds that member and samples it after sweeps listed explicitly, so the results
 * must agree exactly. Other tests follow a job through its side effects: snapshot archives, slot
 * bars and log lines, the last caught from a child process. The final group runs whole ensembles
 * on a thread pool, where order, concurrent saves and errors matter.
 */
#include "runner/temperature_jobs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testing/child_process.hpp"
#include "testing/config_fixtures.hpp"
#include "testing/temp_dir.hpp"
#include "testing/archive_members.hpp"
#include "lattice/build_lattice.hpp"
#include "lattice/spins_to_array.hpp"
#include "monte_carlo/monte_carlo_step.hpp"
#include "testing/progress_frames.hpp"
#include "replica_records.hpp"
#include "runner_log.hpp"

namespace tolvex::runner {
namespace {

using lattice::HeisenbergSpin;
using lattice::SnapshotArray;
using monte_carlo::TemperatureResult;

using testing::make_ensemble;
using testing::make_records;
using testing::member_shape;
using testing::read_file;
using testing::TempDir;
using testing::progress_frames::SteppingClock;

// A 2x2x2 periodic Heisenberg lattice with nearest-neighbour bonds and random spins, measured
// with every plain observable, at the given temperatures.
RunPlan job_plan(std::vector<double> temperatures, std::uint64_t equilibration_steps,
                   std::uint64_t measurement_steps, std::uint64_t stats_interval) {
  config::Config config = testing::cube_config(std::move(temperatures), equilibration_steps,
                                               measurement_steps, stats_interval);
  // run_all_temperatures sizes its pool from its own `threads` argument, not from this count.
  config.simulation.num_threads = 1;
  return testing::plan_of(config, testing::kNearestNeighbours);
}

// Runs the job at `position` alone, on a fresh member built from `seed`, with a context of its own
// and one hidden bar. A `log_interval` of 0 logs no progress lines.
Expected<TemperatureResult> run_job(const RunPlan& plan, std::uint64_t position,
                                    std::uint64_t seed, std::uint64_t log_interval = 0) {
  auto records =
      make_records<HeisenbergSpin>(plan, plan.temperatures[position], seed);
  const std::uint64_t total =
      plan.equilibration_steps + plan.measurement_steps;
  const std::vector<ProgressBar> slot_bars{ProgressBar::hidden(total)};
  const TemperatureJobContext context =
      make_temperature_job_context(plan, ProgressSettings{log_interval, false}, slot_bars);
  return run_temperature_job<HeisenbergSpin>(context, position, std::move(records));
}

// What a job must produce: the same records swept by hand, sampled after exactly the run
// sweeps (1-based) in `sample_sweeps`, with snapshots after those in the two snapshot sets.
struct Reference {
  TemperatureResult result;
  // Compared with member 0 of the archive; `steps` is compared with member 1. Both are in sweep
  // order.
  std::vector<SnapshotArray> equil;
  std::vector<SnapshotArray> steps;
};

// Uses the same plan, position and seed as run_job, so both members start alike and draw the same
// random numbers. Sweeps are numbered through both phases: after 5 equilibration sweeps the first
// measurement sweep is 6.
Reference reference_run(const RunPlan& plan, std::uint64_t position, std::uint64_t seed,
                        const std::set<std::uint64_t>& sample_sweeps,
                        const std::set<std::uint64_t>& equil_sweeps = {},
                        const std::set<std::uint64_t>& steps_sweeps = {}) {
  auto records =
      make_records<HeisenbergSpin>(plan, plan.temperatures[position], seed);
  Reference reference;
  const std::uint64_t total =
      plan.equilibration_steps + plan.measurement_steps;
  for (std::uint64_t sweep = 1; sweep <= total; ++sweep) {
    // The sweep comes first, so a sample or snapshot listed for sweep n shows the state after n
    // sweeps, never the initial one.
    monte_carlo::monte_carlo_step(records.replica, records.lattice);
    if (sample_sweeps.count(sweep)) monte_carlo::record_sample(records.accumulator, records.lattice);
    if (equil_sweeps.count(sweep)) reference.equil.push_back(lattice::spins_to_array(records.lattice));
    if (steps_sweeps.count(sweep)) reference.steps.push_back(lattice::spins_to_array(records.lattice));
  }
  reference.result = monte_carlo::finalize_temperature(records.accumulator);
  return reference;
}

// Compares floating-point values exactly: both sides do the same arithmetic in the same order, and
// a tolerance could hide a sample taken one sweep early or late.
void expect_same_result(const TemperatureResult& actual, const TemperatureResult& expected) {
  EXPECT_EQ(actual.temperature, expected.temperature);
  EXPECT_EQ(actual.energy, expected.energy);
  EXPECT_EQ(actual.heat_capacity, expected.heat_capacity);
  EXPECT_EQ(actual.magnetization, expected.magnetization);
  EXPECT_EQ(actual.susceptibility, expected.susceptibility);
  EXPECT_EQ(actual.magnetization_abs, expected.magnetization_abs);
  EXPECT_EQ(actual.group_magnetization, expected.group_magnetization);
}

TEST(TemperatureJob, SamplesCountFromTheFirstMeasurementSweep) {
  struct Case {
    std::uint64_t equilibration, measurement, stats_interval;
    std::set<std::uint64_t> sample_sweeps;
  };
  // A sample falls on the first measurement sweep and on each `stats_interval`-th one after it.
  // With 5 equilibration sweeps and an interval of 2 that gives 6, 8 and 10. An interval longer
  // than the phase still gives one sample, as in the fourth case, where sweep 4 is the only
  // measurement sweep.
  const Case cases[] = {
      {5, 5, 2, {6, 8, 10}},
      {5, 5, 3, {6, 9}},
      {0, 4, 3, {1, 4}},
      {3, 1, 5, {4}},
      {2, 3, 1, {3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "E=" << c.equilibration << " M=" << c.measurement
                                      << " S=" << c.stats_interval);
    // Position 1 is run, so a job that ignored its position would report 1.5 instead of 40.
    const auto plan = job_plan({1.5, 40.0}, c.equilibration, c.measurement, c.stats_interval);
    const auto result = run_job(plan, 1, 77);
    ASSERT_TRUE(result);
    expect_same_result(*result, reference_run(plan, 1, 77, c.sample_sweeps).result);
  }
}

// The raw doubles of the snapshots one after another, the layout looked for inside the archive. No
// snapshots give an empty string.
std::string stacked_bytes(const std::vector<SnapshotArray>& snapshots) {
  std::string bytes;
  for (const SnapshotArray& snapshot : snapshots) {
    bytes.append(reinterpret_cast<const char*>(snapshot.data.data()),
                 snapshot.data.size() * sizeof(double));
  }
  return bytes;
}

TEST(TemperatureJob, SnapshotsCountFromTheFirstSweepOfTheirPhase) {
  struct Case {
    std::uint64_t equilibration, measurement, equilibration_interval, measurement_interval;
    std::set<std::uint64_t> equil_sweeps, steps_sweeps;
    std::string equil_shape, steps_shape;
  };
  // Each phase counts from its own first sweep: interval 3 takes equilibration sweeps 1, 4, 7 and
  // 10, and interval 4 takes 11, 15 and 19 of the ten that follow. Interval 0 takes none. The
  // first dimension of a shape is the number of snapshots. A phase without any still shows the
  // lattice dimensions if the other phase took one; if neither did, they are 0 too.
  const Case cases[] = {
      {10, 10, 3, 4, {1, 4, 7, 10}, {11, 15, 19}, "(4, 1, 2, 2, 2, 3)", "(3, 1, 2, 2, 2, 3)"},
      {0, 3, 2, 2, {}, {1, 3}, "(0, 1, 2, 2, 2, 3)", "(2, 1, 2, 2, 2, 3)"},
      {4, 2, 0, 0, {}, {}, "(0, 0, 0, 0, 0, 3)", "(0, 0, 0, 0, 0, 3)"},
      {3, 2, 5, 0, {1}, {}, "(1, 1, 2, 2, 2, 3)", "(0, 1, 2, 2, 2, 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "E=" << c.equilibration << " Ie=" << c.equilibration_interval
                                      << " M=" << c.measurement << " Im=" << c.measurement_interval);
    TempDir dir;
    auto plan = job_plan({2.5}, c.equilibration, c.measurement, 1);
    // The nested directory does not exist yet, so the job has to create it before saving.
    plan.snapshots = config::Snapshots{c.equilibration_interval, c.measurement_interval, 0,
                                         dir / "deep/er"};
    ASSERT_TRUE(run_job(plan, 0, 5));

    const std::string archive = read_file(dir / "deep/er/T_2.5000.npz");
    ASSERT_FALSE(archive.empty());
    EXPECT_EQ(member_shape(archive, 0), c.equil_shape);
    EXPECT_EQ(member_shape(archive, 1), c.steps_shape);
    // With a statistics interval of 1 the job samples after each measurement sweep, and the
    // reference does the same, though only its snapshots are compared here.
    std::set<std::uint64_t> all_sweeps;
    for (std::uint64_t s = c.equilibration + 1; s <= c.equilibration + c.measurement; ++s) {
      all_sweeps.insert(s);
    }
    const Reference reference =
        reference_run(plan, 0, 5, all_sweeps, c.equil_sweeps, c.steps_sweeps);
    // ZIP records begin with "PK", so finding it straight after the bytes shows that the member
    // ends there, with no further snapshot. For an empty stack it is the shape check above that
    // counts.
    EXPECT_NE(archive.find(stacked_bytes(reference.equil) + std::string("PK")), std::string::npos);
    EXPECT_NE(archive.find(stacked_bytes(reference.steps) + std::string("PK")), std::string::npos);
  }
}

TEST(TemperatureJob, SnapshotDirectoryThatIsARegularFileFailsTheJob) {
  TempDir dir;
  const std::string file = dir / "not-a-directory";
  std::ofstream(file) << "x";
  auto plan = job_plan({1.0}, 1, 1, 1);
  plan.snapshots = config::Snapshots{};
  plan.snapshots->save_directory = file;
  const auto result = run_job(plan, 0, 3);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to create snapshot directory: " + file);
  // The outer message names the directory, while the operating system's reason is kept apart as
  // the cause. The check is fatal because the next line dereferences it.
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_EQ(result.error().cause()->message(), "File exists (os error 17)");
  EXPECT_EQ(read_file(file), "x");
}

// The lines a bar drew, one per frame, without the cursor movement and the closing newline.
std::vector<std::string> drawn_lines(const MemorySink& sink) {
  std::vector<std::string> lines;
  for (std::string frame : sink.frames()) {
    // The prefix is four characters: carriage return, escape, "[" and "J". It returns to the start
    // of the line and clears from there on. A frame without it is kept whole.
    if (frame.rfind("\r\x1b[J", 0) == 0) frame.erase(0, 4);
    if (!frame.empty() && frame.back() == '\n') frame.pop_back();
    lines.push_back(frame);
  }
  return lines;
}

TEST(TemperatureJob, SlotBarFollowsEverySweep) {
  struct Case {
    std::uint64_t equilibration, measurement;
    std::vector<std::string> lines;
  };
  // Reset, message, one position per sweep, the equilibration count between the phases, the
  // total, and the finished bar.
  const Case cases[] = {
      {2, 3,
       {"0 ", "0 T=2.5000", "1 T=2.5000", "2 T=2.5000", "2 T=2.5000", "3 T=2.5000",
        "4 T=2.5000", "5 T=2.5000", "5 T=2.5000", "5 T=2.5000 \u2713"}},
      {0, 2,
       {"0 ", "0 T=2.5000", "0 T=2.5000", "1 T=2.5000", "2 T=2.5000", "2 T=2.5000",
        "2 T=2.5000 \u2713"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "E=" << c.equilibration << " M=" << c.measurement);
    const auto plan = job_plan({1.0, 2.5}, c.equilibration, c.measurement, 1);
    SteppingClock clock;
    const auto sink = std::make_shared<MemorySink>();
    const std::vector<ProgressBar> slot_bars{
        ProgressBar(c.equilibration + c.measurement, sink, &clock)};
    // Reduced to position and message, so that a frame holds nothing that depends on time or
    // terminal width.
    slot_bars[0].set_style(ProgressStyle::from_template("{pos} {msg}").value());
    const TemperatureJobContext context =
        make_temperature_job_context(plan, ProgressSettings{0, true}, slot_bars);
    // The temperature has to match the plan's entry at position 1, the one run below.
    auto records = make_records<HeisenbergSpin>(plan, 2.5, 4);
    ASSERT_TRUE(run_temperature_job<HeisenbergSpin>(context, 1, std::move(records)));
    EXPECT_EQ(drawn_lines(*sink), c.lines);
    EXPECT_TRUE(slot_bars[0].is_finished());
  }
}

TEST(TemperatureJob, TakesSlotBarsInTurnAndFinishesThem) {
  TempDir dir;
  const std::string file = dir / "not-a-directory";
  std::ofstream(file) << "x";
  auto plan = job_plan({1.0, 2.5, 0.125}, 2, 3, 1);
  // Three jobs share two bars, which they take in the order 0, 1, 0. The length 5 is the 2 + 3
  // sweeps of a job.
  const std::vector<ProgressBar> slot_bars{ProgressBar::hidden(5), ProgressBar::hidden(5)};
  const TemperatureJobContext context =
      make_temperature_job_context(plan, ProgressSettings{0, false}, slot_bars);
  const auto run = [&](std::uint64_t position) {
    auto records =
        make_records<HeisenbergSpin>(plan, plan.temperatures[position], position);
    return run_temperature_job<HeisenbergSpin>(context, position, std::move(records));
  };
  ASSERT_TRUE(run(0));  // slot 0
  EXPECT_TRUE(slot_bars[0].is_finished());
  EXPECT_EQ(slot_bars[0].position(), 5u);
  EXPECT_EQ(slot_bars[0].message(), "T=1.0000 \u2713");
  EXPECT_FALSE(slot_bars[1].is_finished());
  EXPECT_EQ(slot_bars[1].message(), "");

  // The third job takes slot 0 again; its directory failure leaves that bar unfinished at its
  // last position, with the message it took the slot with.
  ASSERT_TRUE(run(1));  // slot 1
  // The context was made before this change, yet the third job must see it: the context refers to
  // this plan rather than to a copy, so the plan has to outlive it.
  plan.snapshots = config::Snapshots{};
  plan.snapshots->save_directory = file;
  ASSERT_FALSE(run(2));
  EXPECT_FALSE(slot_bars[0].is_finished());
  EXPECT_EQ(slot_bars[0].position(), 5u);
  EXPECT_EQ(slot_bars[0].message(), "T=0.1250");
  EXPECT_TRUE(slot_bars[1].is_finished());
  EXPECT_EQ(slot_bars[1].message(), "T=2.5000 \u2713");
}

TEST(SnapshotDirectory, CreatedWithItsParents) {
  TempDir dir;
  ASSERT_TRUE(create_snapshot_directory(dir / "a/b/c"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
  // A directory that already exists is a success, so jobs sharing one can each ask for it.
  ASSERT_TRUE(create_snapshot_directory(dir / "a/b/c/"));  // existing, trailing slash
  ASSERT_TRUE(create_snapshot_directory(dir / "a//b2"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b2"));
  // Reading the umask means setting it, so it is restored at once. With a mask of 022 the parent
  // directory must have mode 0755.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat status {};
  ASSERT_EQ(stat((dir / "a").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0777 & ~mask);
}

TEST(SnapshotDirectory, Failures) {
  TempDir dir;
  std::ofstream(dir / "file") << "x";
  struct Case {
    std::string directory;
    std::string cause;
  };
  // A file at the path itself gives "File exists", and a file in place of a parent gives "Not a
  // directory". The explicit length 8 keeps the NUL byte and the text after it, which a plain
  // literal would lose.
  const Case cases[] = {
      {dir / "file", "File exists (os error 17)"},
      {dir / "file/below", "Not a directory (os error 20)"},
      {dir / std::string("nul\0byte", 8), "file name contained an unexpected NUL byte"},
  };
  for (const Case& c : cases) {
    const auto created = create_snapshot_directory(c.directory);
    ASSERT_FALSE(created) << c.directory;
    EXPECT_EQ(created.error().message(), "Failed to create snapshot directory: " + c.directory);
    ASSERT_NE(created.error().cause(), nullptr);
    EXPECT_EQ(created.error().cause()->message(), c.cause);
  }
}

TEST(SnapshotArchivePath, TemperatureWithFourDecimals) {
  EXPECT_EQ(snapshot_archive_path("snapshots", 300.0), "snapshots/T_300.0000.npz");
  // The directory is joined with a slash as it stands, so one that already ends in a slash gets
  // two.
  EXPECT_EQ(snapshot_archive_path("out/", 1.23456), "out//T_1.2346.npz");
  // Temperatures that agree to four decimals share one path, here that of 300.0.
  EXPECT_EQ(snapshot_archive_path("s", 300.00001), "s/T_300.0000.npz");
  EXPECT_EQ(snapshot_archive_path("s", 0.0), "s/T_0.0000.npz");
}

TEST(ProgressLines, DueAtMultiplesOfTheIntervalAndAtTheEnd) {
  struct Case {
    std::uint64_t total, interval;
    std::vector<std::uint64_t> due;
  };
  // The last sweep is due even when it is no multiple, as 10 is with interval 3, and is listed
  // once when it is, as with interval 5. An interval beyond the total leaves just the last sweep,
  // and interval 0 turns off that one as well.
  const Case cases[] = {
      {10, 3, {3, 6, 9, 10}},
      {10, 5, {5, 10}},
      {10, 11, {10}},
      {10, 0, {}},
      {3, 1, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint64_t> due;
    for (std::uint64_t sweep = 1; sweep <= c.total; ++sweep) {
      if (progress_line_due(sweep, c.total, c.interval)) due.push_back(sweep);
    }
    EXPECT_EQ(due, c.due) << "total " << c.total << ", interval " << c.interval;
  }
}

TEST(ProgressLines, Text) {
  // The position counts from 0 but is printed from 1, and the percentage is that of all sweeps in
  // both phases.
  EXPECT_EQ(format_job_progress(0, 2, 300.0, SweepPhase::Equilibration, 3, 10),
            "Progress: temperature=1/2, T=300.0000, phase=equilibration, sweep=3/10, 30.0%");
  EXPECT_EQ(format_job_progress(1, 2, 0.5, SweepPhase::Measurement, 10, 10),
            "Progress: temperature=2/2, T=0.5000, phase=measurement, sweep=10/10, 100.0%");
  // 12.34565 has no exact binary value, so the stored double, not the decimal tie, decides the
  // rounding to 12.3456.
  EXPECT_EQ(format_job_progress(6, 8, 12.34565, SweepPhase::Measurement, 1, 3),
            "Progress: temperature=7/8, T=12.3456, phase=measurement, sweep=1/3, 33.3%");
}

// Runs one job in a child process with the logger installed and returns its log messages.
std::vector<std::string> job_log(const RunPlan& plan, std::uint64_t position,
                                 std::uint64_t log_interval) {
  // Only the exit status and the output leave the child. A failed job exits with 1, which
  // runner_log reports as a test failure.
  return testing::runner_log([&] { return run_job(plan, position, 9, log_interval) ? 0 : 1; });
}

TEST(TemperatureJob, LogsProgressLines) {
  const auto plan = job_plan({1.0, 300.0}, 5, 5, 2);
  // Of 10 sweeps, interval 3 logs 3, 6 and 9, and the end adds 10. Five sweeps are equilibration,
  // so 6 already belongs to the measurement phase.
  const std::vector<std::string> expected = {
      "Progress: temperature=2/2, T=300.0000, phase=equilibration, sweep=3/10, 30.0%",
      "Progress: temperature=2/2, T=300.0000, phase=measurement, sweep=6/10, 60.0%",
      "Progress: temperature=2/2, T=300.0000, phase=measurement, sweep=9/10, 90.0%",
      "Progress: temperature=2/2, T=300.0000, phase=measurement, sweep=10/10, 100.0%",
  };
  EXPECT_EQ(job_log(plan, 1, 3), expected);
  EXPECT_EQ(job_log(plan, 1, 0), std::vector<std::string>{});
  EXPECT_EQ(job_log(plan, 0, 25), std::vector<std::string>{
      "Progress: temperature=1/2, T=1.0000, phase=measurement, sweep=10/10, 100.0%"});
}

TEST(TemperatureJob, LogsTheOutcomeOfTheSnapshotSave) {
  TempDir dir;
  auto plan = job_plan({1.0, 2.0}, 1, 1, 1);
  plan.snapshots = config::Snapshots{};
  plan.snapshots->save_directory = dir.path();
  // A directory in the archive's place makes the save fail; the job still succeeds.
  std::filesystem::create_directory(dir / "T_2.0000.npz");
  // A log interval of 0 silences the progress lines, leaving the save's outcome as the only
  // message.
  EXPECT_EQ(job_log(plan, 0, 0), std::vector<std::string>{
      "Saved snapshots to file " + (dir / "T_1.0000.npz") + " successfully"});
  EXPECT_EQ(job_log(plan, 1, 0), std::vector<std::string>{
      "Failed to save snapshots to file " + (dir / "T_2.0000.npz") +
      " because Is a directory (os error 21)"});
}

// Runs every temperature of `plan` with run_independent_temperatures on a pool of
// `threads` workers, on the ensemble make_ensemble builds from `first_seed`.
Expected<std::vector<TemperatureResult>> run_all_temperatures(const RunPlan& plan,
                                                              std::uint64_t first_seed,
                                                              std::uint64_t threads) {
  auto ensemble = make_ensemble<HeisenbergSpin>(plan, first_seed);
  auto pool = ThreadPool::build(threads);
  EXPECT_TRUE(pool);
  // The check above does not stop the function, because the fatal form works only in functions
  // returning void; this return keeps a failed pool from being used.
  if (!pool) return unexpected(pool.error());
  return pool->run_blocking([&] {
    return run_independent_temperatures<HeisenbergSpin>(
        plan, std::move(ensemble), ProgressSettings{0, false}, *pool);
  });
}

TEST(IndependentTemperatures, ResultsInListOrderAndAsIfRunAlone) {
  // Seven jobs on three threads can finish out of order. The temperature 3.0 appears twice with
  // different seeds, 100 and 102, so each result must match its own member and not merely its
  // temperature.
  const auto plan = job_plan({3.0, 0.5, 3.0, 120.0, 0.0, 7.0, 1.0}, 4, 6, 2);
  const std::size_t count = plan.temperatures.size();
  const auto results = run_all_temperatures(plan, 100, 3);
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    // Member i comes from seed 100 + i, as make_ensemble builds it. After 4 equilibration sweeps,
    // interval 2 samples sweeps 5, 7 and 9.
    expect_same_result((*results)[i], reference_run(plan, i, 100 + i, {5, 7, 9}).result);
  }
}

TEST(IndependentTemperatures, JobsSaveTheirArchivesConcurrently) {
  TempDir dir;
  // 300 and 300.00001 share one archive path; whichever save comes last leaves a whole archive.
  auto plan = job_plan({300.0, 1.0, 300.00001, 2.0, 3.0, 4.0}, 3, 3, 1);
  // No part of the directory exists yet, so jobs on four workers may try to create it at the same
  // time.
  plan.snapshots = config::Snapshots{1, 1, 6, dir / "new/nested"};
  const std::size_t count = plan.temperatures.size();
  const auto results = run_all_temperatures(plan, 0, 4);
  ASSERT_TRUE(results);
  EXPECT_EQ(results->size(), count);
  std::set<std::string> archives;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "new/nested")) {
    archives.insert(entry.path().filename().string());
    const std::string archive = read_file(entry.path().string());
    EXPECT_EQ(archive.substr(0, 4), "PK\x03\x04");
    // This is the end record of a ZIP archive, which is written last, so finding it shows that the
    // archive was finished.
    EXPECT_NE(archive.find("PK\x05\x06"), std::string::npos) << entry.path();
  }
  // Six temperatures leave five names. The comparison covers the whole directory, so a leftover
  // temporary file would fail it too.
  EXPECT_EQ(archives, (std::set<std::string>{"T_300.0000.npz", "T_1.0000.npz", "T_2.0000.npz",
                                             "T_3.0000.npz", "T_4.0000.npz"}));
}

TEST(IndependentTemperatures, DirectoryFailureIsTheRunsError) {
  TempDir dir;
  const std::string file = dir / "file";
  std::ofstream(file) << "x";
  auto plan = job_plan({1.0, 2.0, 3.0, 4.0, 5.0}, 2, 2, 1);
  plan.snapshots = config::Snapshots{};
  plan.snapshots->save_directory = file;
  const auto results = run_all_temperatures(plan, 0, 2);
  ASSERT_FALSE(results);
  // The jobs all meet the same obstacle, so the message is the same whichever job's error is
  // returned.
  EXPECT_EQ(results.error().message(), "Failed to create snapshot directory: " + file);
}

TEST(TemperatureJobContextDeathTest, NoSlotBarIsABrokenInvariant) {
  // Jobs take the bars in turn, so a context needs at least one. An empty list ends the process,
  // which is why the call runs in a child and its error output is matched.
  const auto plan = job_plan({1.0}, 1, 1, 1);
  EXPECT_DEATH((void)make_temperature_job_context(plan, ProgressSettings{0, false}, {}),
               "tolvex: internal error: temperature jobs without a slot bar");
}

}  // namespace
}  // namespace tolvex::runner
