/*
 * Checks descriptor handling against the real kernel. The standard stream cases run in child
 * processes, because closing descriptors 0 to 2 would cut off the test runner itself; each child
 * compares descriptor identities before and after the fill and reports the first mismatch as its
 * exit status. The write and read helpers are exercised over a pipe in the test process.
 */
#include "support/posix_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testing/child_process.hpp"

namespace tolvex::posix_file {
namespace {

// Which file a descriptor names, or that it is closed.
struct Identity {
  bool open = false;
  dev_t device = 0;
  ino_t inode = 0;
  // The device number a device node stands for; it tells /dev/null from other character devices,
  // whatever path was opened.
  dev_t special = 0;
  bool character_device = false;
  bool close_on_exec = false;
};

Identity identity_of(int fd) {
  struct stat status {};
  Identity id;
  // A closed descriptor makes fstat fail, and the default Identity already says closed.
  if (::fstat(fd, &status) != 0) return id;
  id.open = true;
  id.device = status.st_dev;
  id.inode = status.st_ino;
  id.special = status.st_rdev;
  id.character_device = S_ISCHR(status.st_mode);
  id.close_on_exec = (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
  return id;
}

// The failed check, as the child's exit status: 0 when every descriptor is as expected.
enum Outcome : int {
  // The steps of ten leave room for the descriptor number: 42 means that open descriptor 2 was
  // changed.
  kAsExpected = 0,
  kStandardStreamStillClosed = 10,
  kNotDevNull = 20,
  kCloseOnExec = 30,
  kOpenDescriptorChanged = 40,
  kDescriptorZeroTouched = 50,
  kNewFileGotAStandardNumber = 60,
};

// The child side: closes `closed`, fills the standard streams, then checks descriptors 0 to 2
// and the number of the next file opened.
int close_fill_and_check(const std::vector<int>& closed) {
  for (const int fd : closed) ::close(fd);
  Identity before[3];
  // The snapshot has to come before the fill, as it decides which rule applies to each descriptor
  // below.
  for (int fd = 0; fd < 3; ++fd) before[fd] = identity_of(fd);

  fill_closed_standard_streams();

  struct stat null_status {};
  // 99 lies outside the Outcome values and marks a failed setup.
  if (::stat("/dev/null", &null_status) != 0) return 99;
  for (int fd = 0; fd < 3; ++fd) {
    const Identity now = identity_of(fd);
    if (before[fd].open) {
      if (!now.open || now.device != before[fd].device || now.inode != before[fd].inode) {
        return kOpenDescriptorChanged + fd;
      }
    } else if (fd == 0) {
      // Standard input is deliberately left out of the filling.
      if (now.open) return kDescriptorZeroTouched;
    } else {
      if (!now.open) return kStandardStreamStillClosed + fd;
      if (!now.character_device || now.special != null_status.st_rdev) return kNotDevNull + fd;
      // The replacement must survive exec, so that a started program also finds its output streams
      // open.
      if (now.close_on_exec) return kCloseOnExec + fd;
    }
  }
  // open returns the lowest free number, so a gap left at 1 or 2 would be taken here. Getting 0 is
  // accepted, since standard input may still be closed.
  const int file = ::open("/dev/null", O_RDONLY);
  return file == STDOUT_FILENO || file == STDERR_FILENO ? kNewFileGotAStandardNumber : kAsExpected;
}

TEST(FillClosedStandardStreams, ClosedOutputAndErrorPointAtDevNull) {
  struct Case {
    const char* name;
    std::vector<int> closed;
  };
  const Case cases[] = {
      {"nothing closed", {}},
      {"standard output closed", {1}},
      {"standard error closed", {2}},
      {"both closed", {1, 2}},
      {"all three closed, standard input stays closed", {0, 1, 2}},
      {"standard input and error closed", {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::ChildOutcome outcome =
        testing::run_in_child([&] { return close_fill_and_check(c.closed); });
    EXPECT_EQ(testing::exit_code(outcome), kAsExpected);
  }
}

TEST(WriteAll, WritesEverythingOrReportsTheErrorNumber) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd reader(fds[0]);
  UniqueFd writer(fds[1]);
  std::size_t written = 0;
  EXPECT_EQ(write_all(writer.get(), "seven b", &written), 0);
  EXPECT_EQ(written, 7u);
  char buffer[16] = {};
  // The buffer is zeroed and larger than the 7 bytes read, so it stays terminated for the string
  // comparison.
  EXPECT_EQ(read_retrying(reader.get(), buffer, sizeof buffer), 7);
  EXPECT_EQ(std::string(buffer), "seven b");

  // release gives up ownership, so the UniqueFd destructor does not close the number a second
  // time. Closing the sole write end also makes the final read report end of file.
  const int closed = writer.release();
  EXPECT_EQ(::close(closed), 0);
  EXPECT_EQ(write_all(closed, "x"), EBADF);
  EXPECT_EQ(read_retrying(reader.get(), buffer, sizeof buffer), 0);  // the writer is gone
}

}  // namespace
}  // namespace tolvex::posix_file
