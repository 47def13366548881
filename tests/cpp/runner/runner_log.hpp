#pragma once
// The runner's log lines, caught from a child process with the plain logger installed.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.hpp"
#include "support/logging.hpp"

namespace tolvex::testing {

// The prefix of a log line of the runner, as the uncoloured logger writes it.
inline const std::string kRunnerMarker = "tolvex::runner: ";

// Runs `body` in a child with NO_COLOR set and the logger installed.
inline ChildOutcome run_logged(const std::function<int()>& body) {
  return run_in_child([&] {
    setenv("NO_COLOR", "1", 1);
    init_logging();
    return body();
  });
}

// The messages of the runner's log lines in `output`, in order, one per line.
inline std::vector<std::string> runner_messages(const std::string& output) {
  std::vector<std::string> messages;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(kRunnerMarker);
    if (at != std::string::npos) messages.push_back(line.substr(at + kRunnerMarker.size()));
  }
  return messages;
}

// The runner's log messages while `body` runs in a child with the logger installed; the child
// is expected to exit with status 0.
inline std::vector<std::string> runner_log(const std::function<int()>& body) {
  const ChildOutcome outcome = run_logged(body);
  EXPECT_EQ(exit_code(outcome), 0);
  return runner_messages(outcome.output);
}

}  // namespace tolvex::testing
