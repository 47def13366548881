#pragma once
// Runs a piece of code in a forked child whose standard output is a pipe, for tests of
// process-wide state (the logger, the Ctrl-C handler) that must not leak into the test process.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace tolvex::testing {

struct ChildOutcome {
  int wait_status = 0;      // as waitpid reports it
  std::string output;       // everything the child wrote to file descriptor 1
};

// Forks; the child runs `body` with file descriptor 1 on a pipe and ends with _exit of its
// result (or of whatever ends it first). The parent reads the pipe to its end, then reaps.
inline ChildOutcome run_in_child(const std::function<int()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    _exit(body());
  }
  close(fds[1]);
  ChildOutcome outcome;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      outcome.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  while (waitpid(pid, &outcome.wait_status, 0) < 0 && errno == EINTR) {
  }
  return outcome;
}

inline int exit_code(const ChildOutcome& outcome) {
  return WIFEXITED(outcome.wait_status) ? WEXITSTATUS(outcome.wait_status) : -1;
}

}  // namespace tolvex::testing
