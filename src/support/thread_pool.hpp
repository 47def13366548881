#pragma once
// The worker pool of one run: a fixed set of threads built for the run and released at its
// end. The pipeline hands the whole model driver to the pool with `run_blocking`; the driver,
// running on one worker, spreads the temperatures over the workers with `for_each_index`,
// `map_ordered` or `try_map_ordered`, taking part in that work itself.
//
// An exception thrown by a job never ends a worker: it is carried to the thread that handed
// the work over and rethrown there, once nothing of that work runs any more (the first one
// wins, and no further position starts after it).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/expected.hpp"

namespace tolvex::runner {

// The most workers a pool holds, whatever `num_threads` asks for.
inline constexpr std::uint64_t kMaxPoolWorkers = 65535;

// min(num_threads, 65535): the worker count of the pool built for `num_threads`.
std::size_t pool_worker_count(std::uint64_t num_threads) noexcept;

// The error of a pool whose worker `errnum` kept from starting:
// "Failed to build the worker thread pool" over the operating-system error.
RunError pool_build_error(int errnum);

// How a worker thread is started: given the worker's body, returns the running thread or
// throws std::system_error. Tests give a starter that fails.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

class ThreadPool {
 public:
  // A pool of pool_worker_count(num_threads) workers (num_threads is at least 1). A worker
  // that cannot be started fails the build with pool_build_error; the workers already started
  // are told to stop.
  static Expected<ThreadPool> build(std::uint64_t num_threads);
  // The same with `workers` workers (at least 1) started by `start`.
  static Expected<ThreadPool> build_with_starter(std::size_t workers, const ThreadStarter& start);

  ThreadPool(ThreadPool&& other) noexcept = default;
  ThreadPool& operator=(ThreadPool&& other) noexcept;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Tears the pool down: every worker is told to stop once its current job is done, jobs not
  // yet taken are dropped, and nothing waits for the workers to exit. The workers own the
  // state they touch, so they outlive the pool safely.
  ~ThreadPool();

  // K, the number of workers.
  std::size_t worker_count() const noexcept;

  // Whether the calling thread is one of this pool's workers.
  bool is_worker_thread() const noexcept;

  // Runs `job` on one worker while the calling thread blocks, and returns its result. Called
  // from a worker of this pool, it runs `job` in place.
  template <class F>
  std::invoke_result_t<F&> run_blocking(F&& job);

  // Calls body(i) for every i in 0..n-1, at most K calls at a time, and returns when all have
  // returned. A calling worker of this pool takes part, so a call from inside a pool job
  // completes even with one worker; a caller from outside only waits.
  template <class F>
  void for_each_index(std::size_t n, F&& body);

  // The results of f(0), ..., f(n-1), computed as for_each_index does, in position order.
  template <class F>
  auto map_ordered(std::size_t n, F&& f) -> std::vector<std::invoke_result_t<F&, std::size_t>>;

  // Like map_ordered for jobs that can fail (f returns Expected<T>). The first error stored in
  // time wins and the later ones are dropped; once a job has failed no further job starts,
  // jobs already running finish and their results are dropped. Returns the results in
  // position order, or that first error, once no job runs any more.
  template <class F>
  auto try_map_ordered(std::size_t n, F&& f)
      -> Expected<std::vector<typename std::invoke_result_t<F&, std::size_t>::value_type>>;

  struct State;

 private:
  explicit ThreadPool(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Hands `job` to a worker and blocks until it has run.
  void run_on_worker(std::function<void()> job);
  // Runs item(i) for the positions 0..n-1 as for_each_index describes; once an item returns
  // false no further position is started.
  void run_indexed(std::size_t n, const std::function<bool(std::size_t)>& item);

  std::shared_ptr<State> state_;
};

template <class F>
std::invoke_result_t<F&> ThreadPool::run_blocking(F&& job) {
  using R = std::invoke_result_t<F&>;
  if (is_worker_thread()) return job();
  if constexpr (std::is_void_v<R>) {
    run_on_worker([&job] { job(); });
  } else {
    // Converting from Call builds the result in place from job(), with no temporary to move
    // from and destroy.
    struct Call {
      F& job;
      operator R() const { return job(); }
    };
    std::optional<R> result;
    run_on_worker([&job, &result] { result.emplace(Call{job}); });
    return std::move(*result);
  }
}

template <class F>
void ThreadPool::for_each_index(std::size_t n, F&& body) {
  run_indexed(n, [&body](std::size_t i) {
    body(i);
    return true;
  });
}

template <class F>
auto ThreadPool::map_ordered(std::size_t n, F&& f)
    -> std::vector<std::invoke_result_t<F&, std::size_t>> {
  using T = std::invoke_result_t<F&, std::size_t>;
  std::vector<std::optional<T>> slots(n);
  run_indexed(n, [&f, &slots](std::size_t i) {
    slots[i].emplace(f(i));
    return true;
  });
  std::vector<T> results;
  results.reserve(n);
  for (auto& slot : slots) results.push_back(std::move(*slot));
  return results;
}

template <class F>
auto ThreadPool::try_map_ordered(std::size_t n, F&& f)
    -> Expected<std::vector<typename std::invoke_result_t<F&, std::size_t>::value_type>> {
  using T = typename std::invoke_result_t<F&, std::size_t>::value_type;
  std::vector<std::optional<T>> slots(n);
  // The first failing job to claim the slot stores its error; a claim never waits and never
  // fails spuriously, so one error is always kept.
  std::atomic<bool> error_claimed{false};
  std::optional<RunError> first_error;
  std::atomic<bool> stop{false};
  run_indexed(n, [&](std::size_t i) {
    if (stop.load(std::memory_order_acquire)) return false;
    auto result = f(i);
    if (!result) {
      if (!error_claimed.exchange(true, std::memory_order_acq_rel)) {
        first_error.emplace(std::move(result).error());
      }
      stop.store(true, std::memory_order_release);
      return false;
    }
    if (stop.load(std::memory_order_acquire)) return false;
    slots[i].emplace(std::move(*result));
    return true;
  });
  // run_indexed has returned only after every item returned, so first_error is settled.
  if (first_error) return unexpected(std::move(*first_error));
  std::vector<T> results;
  results.reserve(n);
  for (auto& slot : slots) results.push_back(std::move(*slot));
  return results;
}

}  // namespace tolvex::runner
