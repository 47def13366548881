#include "ctrl_c_handler.hpp"

#include <errno.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#if defined(__APPLE__)
#include <dispatch/dispatch.h>
#else
#include <semaphore.h>
#endif

#include "support/broken_invariant.hpp"

namespace tolvex {
namespace {

// A counting semaphore whose post is safe inside a signal handler: a dispatch semaphore on
// macOS (which has no unnamed POSIX semaphores), an unnamed POSIX semaphore elsewhere.
class InterruptSemaphore {
 public:
  bool create() {
#if defined(__APPLE__)
    semaphore_ = dispatch_semaphore_create(0);
    return semaphore_ != nullptr;
#else
    return sem_init(&semaphore_, 0, 0) == 0;
#endif
  }

  void destroy() {
#if defined(__APPLE__)
    dispatch_release(semaphore_);
#else
    sem_destroy(&semaphore_);
#endif
  }

  // Async-signal-safe.
  void post() {
#if defined(__APPLE__)
    dispatch_semaphore_signal(semaphore_);
#else
    sem_post(&semaphore_);
#endif
  }

  void wait() {
#if defined(__APPLE__)
    dispatch_semaphore_wait(semaphore_, DISPATCH_TIME_FOREVER);
#else
    while (sem_wait(&semaphore_) != 0 && errno == EINTR) {
    }
#endif
  }

 private:
#if defined(__APPLE__)
  dispatch_semaphore_t semaphore_ = nullptr;
#else
  sem_t semaphore_;
#endif
};

constexpr char kWatcherName[] = "ctrl-c";
constexpr std::size_t kWatcherStackSize = 2 * 1024 * 1024;

// Process-wide interrupt state, never destroyed.
InterruptSemaphore interrupt_semaphore;
bool semaphore_created = false;  // guarded by the installation mutex
std::atomic<bool> handler_installed{false};
// Set in a process forked after the installation: it inherits the SIGINT disposition and the
// semaphore, but not the watcher thread, which its next installation starts.
std::atomic<bool> watcher_missing{false};
bool fork_handler_registered = false;  // guarded by the installation mutex

std::mutex& installation_mutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

extern "C" void on_sigint(int) {
  const int saved_errno = errno;
  interrupt_semaphore.post();
  errno = saved_errno;
}

[[noreturn]] void exit_after_interrupt() {
  std::fflush(stdout);
  std::exit(2);
}

extern "C" void* ctrl_c_watcher(void*) {
#if defined(__APPLE__)
  pthread_setname_np(kWatcherName);
#endif
  interrupt_semaphore.wait();
  exit_after_interrupt();
}

bool install_sigint_disposition() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(SIGINT, &action, nullptr) == 0;
}

bool start_watcher() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kWatcherStackSize);
  pthread_t thread;
  const int failure = pthread_create(&thread, &attributes, ctrl_c_watcher, nullptr);
  pthread_attr_destroy(&attributes);
  if (failure != 0) return false;
#if !defined(__APPLE__)
  // Named from here so that the name is in place when the installation returns.
  pthread_setname_np(thread, kWatcherName);
#endif
  pthread_detach(thread);
  return true;
}

// The child side of fork(): only atomics are touched, as in a signal handler.
extern "C" void forget_watcher_after_fork() {
  if (handler_installed.load(std::memory_order_relaxed)) {
    handler_installed.store(false, std::memory_order_relaxed);
    watcher_missing.store(true, std::memory_order_relaxed);
  }
}

}  // namespace

void install_ctrl_c_handler() {
  if (handler_installed.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(installation_mutex());
  if (handler_installed.load(std::memory_order_relaxed)) return;

  if (watcher_missing.load(std::memory_order_relaxed)) {
    // A forked child keeps the inherited semaphore: a SIGINT posted since the fork still counts.
    if (!install_sigint_disposition()) return;
    if (!start_watcher()) return;
    watcher_missing.store(false, std::memory_order_relaxed);
    handler_installed.store(true, std::memory_order_release);
    return;
  }

  if (semaphore_created) {
    interrupt_semaphore.destroy();
    semaphore_created = false;
  }
  if (!interrupt_semaphore.create()) {
    broken_invariant(std::string("could not create the interrupt semaphore: ") +
                     std::strerror(errno));
  }
  semaphore_created = true;

  if (!install_sigint_disposition()) return;
  if (!start_watcher()) return;
  if (!fork_handler_registered) {
    fork_handler_registered = pthread_atfork(nullptr, nullptr, forget_watcher_after_fork) == 0;
  }
  handler_installed.store(true, std::memory_order_release);
}

}  // namespace tolvex
