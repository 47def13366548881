/*
 * Each case raises SIGINT or counts threads inside a child process, since a handled SIGINT ends
 * the process that receives it. The parent then judges the child by its exit status and captured
 * output.
 */
#include "ctrl_c_handler.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.hpp"

namespace tolvex {
namespace {

using testing::exit_code;
using testing::run_in_child;

// Linux keeps one directory per thread under /proc/self/task; getline strips the line feed after
// the name in comm, so a plain comparison works.
int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) ++count;
  }
  return count;
}

TEST(CtrlCHandler, SigintFlushesStandardOutputAndExitsWithStatusTwo) {
  const auto outcome = run_in_child([] {
    install_ctrl_c_handler();
    std::fputs("buffered, no line feed", stdout);
    raise(SIGINT);
    // pause returns after a handled signal, so the loop leaves the exit to the handler.
    for (;;) pause();
    return 0;
  });
  EXPECT_EQ(exit_code(outcome), 2);
  EXPECT_EQ(outcome.output, "buffered, no line feed");
}

TEST(CtrlCHandler, RepeatedInstallationStartsOneWatcher) {
  const auto outcome = run_in_child([] {
    // Status 10 marks a thread that existed before installation.
    if (threads_named("ctrl-c") != 0) return 10;
    install_ctrl_c_handler();
    install_ctrl_c_handler();
    return threads_named("ctrl-c");
  });
  EXPECT_EQ(exit_code(outcome), 1);
}

TEST(CtrlCHandler, SigintSentToTheProcessEndsIt) {
  const auto outcome = run_in_child([] {
    install_ctrl_c_handler();
    install_ctrl_c_handler();
    kill(getpid(), SIGINT);
    for (;;) pause();
    return 0;
  });
  EXPECT_EQ(exit_code(outcome), 2);
}

}  // namespace
}  // namespace tolvex
