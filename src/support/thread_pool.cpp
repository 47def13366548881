#include "support/thread_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>

#include "support/broken_invariant.hpp"

namespace tolvex::runner {

// Everything a worker touches. Each worker holds a reference, so the state lives until the
// last worker has exited, however long after the pool itself was released.
struct ThreadPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  bool stopping = false;
  std::size_t workers = 0;
};

namespace {

// The pool whose worker the current thread is, or nullptr.
thread_local const ThreadPool::State* current_worker_pool = nullptr;

void worker_main(std::shared_ptr<ThreadPool::State> state) {
  current_worker_pool = state.get();
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
    if (state->stopping) break;
    std::function<void()> job = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

// Tells every worker to stop and drops the jobs no worker has taken.
void tell_workers_to_stop(ThreadPool::State& state) {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state.mutex);
    state.stopping = true;
    dropped.swap(state.queue);
  }
  state.wake.notify_all();
}

void push_job(ThreadPool::State& state, std::function<void()> job) {
  {
    std::lock_guard lock(state.mutex);
    state.queue.push_back(std::move(job));
  }
  state.wake.notify_one();
}

// One call of run_indexed, shared by the caller and the helper jobs it queued. Helpers that
// start after the call has returned find no position left and never touch `item`.
struct IndexedRun {
  std::mutex mutex;
  std::condition_variable finished;
  const std::function<bool(std::size_t)>* item = nullptr;
  std::size_t count = 0;
  std::size_t next = 0;
  std::size_t active = 0;
  bool stopped = false;
  // The first exception an item threw, rethrown to the caller; it stops the run like an item
  // that returned false.
  std::exception_ptr failure;

  bool exhausted() const { return stopped || next >= count; }

  std::optional<std::size_t> claim() {
    std::lock_guard lock(mutex);
    if (exhausted()) return std::nullopt;
    ++active;
    return next++;
  }

  void release(bool keep_going, std::exception_ptr thrown = nullptr) {
    std::lock_guard lock(mutex);
    --active;
    if (!keep_going) stopped = true;
    if (thrown && !failure) failure = std::move(thrown);
    if (exhausted() && active == 0) finished.notify_all();
  }

  void run_claimed() {
    while (auto position = claim()) {
      bool keep_going = false;
      std::exception_ptr thrown;
      try {
        keep_going = (*item)(*position);
      } catch (...) {
        thrown = std::current_exception();
      }
      release(keep_going, std::move(thrown));
    }
  }
};

}  // namespace

std::size_t pool_worker_count(std::uint64_t num_threads) noexcept {
  return static_cast<std::size_t>(std::min(num_threads, kMaxPoolWorkers));
}

RunError pool_build_error(int errnum) {
  return RunError("Failed to build the worker thread pool", os_error(errnum));
}

Expected<ThreadPool> ThreadPool::build(std::uint64_t num_threads) {
  return build_with_starter(pool_worker_count(num_threads),
                            [](std::function<void()> body) { return std::thread(std::move(body)); });
}

Expected<ThreadPool> ThreadPool::build_with_starter(std::size_t workers, const ThreadStarter& start) {
  if (workers == 0) broken_invariant("a worker pool needs at least one worker");
  auto state = std::make_shared<State>();
  state->workers = workers;
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      std::thread thread = start([state] { worker_main(state); });
      thread.detach();
    } catch (const std::system_error& error) {
      tell_workers_to_stop(*state);
      return unexpected(pool_build_error(error.code().value()));
    }
  }
  return ThreadPool(std::move(state));
}

ThreadPool& ThreadPool::operator=(ThreadPool&& other) noexcept {
  if (this != &other) {
    if (state_) tell_workers_to_stop(*state_);
    state_ = std::move(other.state_);
  }
  return *this;
}

ThreadPool::~ThreadPool() {
  if (state_) tell_workers_to_stop(*state_);
}

std::size_t ThreadPool::worker_count() const noexcept { return state_ ? state_->workers : 0; }

bool ThreadPool::is_worker_thread() const noexcept {
  return state_ && current_worker_pool == state_.get();
}

void ThreadPool::run_on_worker(std::function<void()> job) {
  struct Completion {
    std::mutex mutex;
    std::condition_variable signal;
    bool done = false;
    std::exception_ptr failure;  // what the job threw, rethrown to the caller
  };
  auto completion = std::make_shared<Completion>();
  push_job(*state_, [completion, job = std::move(job)] {
    std::exception_ptr thrown;
    try {
      job();
    } catch (...) {
      thrown = std::current_exception();
    }
    std::lock_guard lock(completion->mutex);
    completion->failure = std::move(thrown);
    completion->done = true;
    completion->signal.notify_all();
  });
  std::unique_lock lock(completion->mutex);
  completion->signal.wait(lock, [&] { return completion->done; });
  // Taken out of the shared record: the worker may drop the record last, and the exception
  // then belongs to this thread alone.
  if (std::exception_ptr failure = std::move(completion->failure)) std::rethrow_exception(failure);
}

void ThreadPool::run_indexed(std::size_t n, const std::function<bool(std::size_t)>& item) {
  if (n == 0) return;
  auto run = std::make_shared<IndexedRun>();
  run->item = &item;
  run->count = n;
  const bool caller_takes_part = is_worker_thread();
  const std::size_t runners = std::min(n, state_->workers);
  const std::size_t helpers = caller_takes_part ? runners - 1 : runners;
  for (std::size_t h = 0; h < helpers; ++h) {
    push_job(*state_, [run] { run->run_claimed(); });
  }
  if (caller_takes_part) run->run_claimed();
  std::unique_lock lock(run->mutex);
  run->finished.wait(lock, [&] { return run->exhausted() && run->active == 0; });
  // Taken out of the shared record, which a helper may drop last (see run_on_worker).
  if (std::exception_ptr failure = std::move(run->failure)) std::rethrow_exception(failure);
}

}  // namespace tolvex::runner
