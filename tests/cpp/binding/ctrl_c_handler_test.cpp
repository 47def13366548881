#include "ctrl_c_handler.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/child_process.hpp"

namespace tolvex {
namespace {

using testing::exit_code;
using testing::run_in_child;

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
    for (;;) pause();
    return 0;
  });
  EXPECT_EQ(exit_code(outcome), 2);
  EXPECT_EQ(outcome.output, "buffered, no line feed");
}

TEST(CtrlCHandler, RepeatedInstallationStartsOneWatcher) {
  const auto outcome = run_in_child([] {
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

// A process forked after the installation (multiprocessing workers, for instance) inherits the
// handler but not the watcher thread. Its own first installation starts a watcher there, so that
// Ctrl-C ends it too instead of leaving it running once its parent has exited; a SIGINT that
// reached it before that installation is not lost.
TEST(CtrlCHandler, AForkedChildGetsAWatcherOfItsOwn) {
#if defined(__SANITIZE_ADDRESS__)
  // LeakSanitizer's exit-time work hangs now and then in a grandchild forked from a process
  // with a running thread; the Release run covers this test.
  GTEST_SKIP() << "not run under AddressSanitizer";
#elif defined(__SANITIZE_THREAD__)
  // ThreadSanitizer does not support forking a process with a running thread and then
  // starting threads in the child; the Release run covers this test.
  GTEST_SKIP() << "not run under ThreadSanitizer";
#endif
  struct Case {
    bool signal_before_installation;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    const auto outcome = run_in_child([c] {
      install_ctrl_c_handler();
      const pid_t pid = fork();
      if (pid < 0) return 20;
      if (pid == 0) {
        alarm(5);  // without a watcher nothing would end the grandchild
        if (c.signal_before_installation) raise(SIGINT);
        install_ctrl_c_handler();
        if (threads_named("ctrl-c") != 1) _exit(30);
        if (!c.signal_before_installation) raise(SIGINT);
        for (;;) pause();
      }
      int status = 0;
      while (waitpid(pid, &status, 0) < 0) {
      }
      return WIFEXITED(status) ? WEXITSTATUS(status) : 40 + (WIFSIGNALED(status) ? 1 : 0);
    });
    EXPECT_EQ(exit_code(outcome), 2) << c.signal_before_installation;
  }
}

}  // namespace
}  // namespace tolvex
