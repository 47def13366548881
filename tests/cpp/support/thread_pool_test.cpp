#include "support/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tolvex::runner {
namespace {

// Hang guard for waits that a correct pool ends at once; a broken pool fails instead of
// hanging the suite.
constexpr auto kGuard = std::chrono::seconds(20);

// A one-shot gate that threads wait on until it is opened.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  // True when the gate opened, false when the guard ran out first.
  bool wait() {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, kGuard, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

ThreadPool make_pool(std::uint64_t workers) {
  auto pool = ThreadPool::build(workers);
  if (!pool) ADD_FAILURE() << pool.error().message();
  return std::move(*pool);
}

TEST(ThreadPoolTest, WorkerCountIsCappedAt65535) {
  struct Case {
    std::uint64_t requested;
    std::size_t workers;
  };
  const Case cases[] = {{1, 1}, {8, 8}, {65535, 65535}, {65536, 65535}, {100000, 65535},
                        {UINT64_MAX, 65535}};
  for (const Case& c : cases) {
    EXPECT_EQ(pool_worker_count(c.requested), c.workers) << c.requested;
  }
  EXPECT_EQ(make_pool(3).worker_count(), 3u);
}

TEST(ThreadPoolTest, RunBlockingRunsOnAWorkerAndReturnsItsResult) {
  ThreadPool pool = make_pool(2);
  EXPECT_FALSE(pool.is_worker_thread());
  const auto caller = std::this_thread::get_id();
  const auto [value, on_worker, other_thread] = pool.run_blocking([&] {
    return std::tuple(42, pool.is_worker_thread(), std::this_thread::get_id() != caller);
  });
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(on_worker);
  EXPECT_TRUE(other_thread);
  // A nested call from a worker runs in place instead of waiting for a free worker.
  ThreadPool single = make_pool(1);
  EXPECT_EQ(single.run_blocking([&] { return single.run_blocking([] { return 7; }); }), 7);
}

TEST(ThreadPoolTest, MapReturnsResultsInPositionOrder) {
  ThreadPool pool = make_pool(4);
  // Later positions finish first, so completion order differs from position order.
  const auto results = pool.run_blocking([&] {
    return pool.map_ordered(40, [](std::size_t i) {
      std::this_thread::sleep_for(std::chrono::microseconds((40 - i) * 50));
      return std::to_string(i * i);
    });
  });
  ASSERT_EQ(results.size(), 40u);
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], std::to_string(i * i));
  EXPECT_TRUE(pool.map_ordered(0, [](std::size_t i) { return i; }).empty());
  // Called from outside the pool, the map runs on the workers alone.
  const auto outside = pool.map_ordered(5, [](std::size_t i) { return i + 1; });
  EXPECT_EQ(outside, (std::vector<std::size_t>{1, 2, 3, 4, 5}));
}

TEST(ThreadPoolTest, CallingWorkerTakesPartSoOneWorkerCompletes) {
  ThreadPool pool = make_pool(1);
  std::thread::id driver;
  std::vector<std::thread::id> ran_on(6);
  pool.run_blocking([&] {
    driver = std::this_thread::get_id();
    pool.for_each_index(6, [&](std::size_t i) { ran_on[i] = std::this_thread::get_id(); });
  });
  for (const auto& id : ran_on) EXPECT_EQ(id, driver);
}

TEST(ThreadPoolTest, AtMostKJobsRunAtOnce) {
  for (std::size_t workers : {1u, 3u}) {
    ThreadPool pool = make_pool(workers);
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    auto job = [&](std::size_t) {
      const int now = running.fetch_add(1) + 1;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      running.fetch_sub(1);
    };
    pool.run_blocking([&] { pool.for_each_index(24, job); });
    EXPECT_LE(peak.load(), static_cast<int>(workers)) << workers << " workers, from a worker";
    peak = 0;
    pool.for_each_index(24, job);
    EXPECT_LE(peak.load(), static_cast<int>(workers)) << workers << " workers, from outside";
  }
}

TEST(ThreadPoolTest, AllWorkersShareTheMap) {
  ThreadPool pool = make_pool(3);
  // Each job waits until three jobs run together, which only three runners reach.
  std::mutex mutex;
  std::condition_variable all_in;
  int arrived = 0;
  const auto reached = pool.run_blocking([&] {
    return pool.map_ordered(3, [&](std::size_t) {
      std::unique_lock lock(mutex);
      ++arrived;
      all_in.notify_all();
      return all_in.wait_for(lock, kGuard, [&] { return arrived == 3; });
    });
  });
  EXPECT_EQ(reached, (std::vector<bool>{true, true, true}));
}

TEST(ThreadPoolTest, TryMapReturnsAllResultsWhenNoJobFails) {
  ThreadPool pool = make_pool(3);
  const auto results = pool.run_blocking([&] {
    return pool.try_map_ordered(10, [](std::size_t i) -> Expected<double> { return i * 0.5; });
  });
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ((*results)[i], i * 0.5);
}

TEST(ThreadPoolTest, FailedJobStopsLaterJobsFromStarting) {
  ThreadPool pool = make_pool(1);
  std::vector<int> started(8, 0);
  const auto results = pool.run_blocking([&] {
    return pool.try_map_ordered(8, [&](std::size_t i) -> Expected<int> {
      ++started[i];
      if (i == 2) return unexpected(RunError("job 2 failed"));
      if (i == 5) return unexpected(RunError("job 5 failed"));
      return static_cast<int>(i);
    });
  });
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().message(), "job 2 failed");
  EXPECT_EQ(started, (std::vector<int>{1, 1, 1, 0, 0, 0, 0, 0}));
}

TEST(ThreadPoolTest, FirstErrorInTimeWinsAndRunningJobsFinish) {
  ThreadPool pool = make_pool(2);
  Gate second_failed;
  std::atomic<bool> first_finished{false};
  std::atomic<int> later_started{0};
  const auto results = pool.run_blocking([&] {
    return pool.try_map_ordered(10, [&](std::size_t i) -> Expected<int> {
      if (i == 0) {
        // Fails only after position 1 has failed and its runner has had ample time to store
        // the error, so position 1's error is the first in time. The pool does not show when
        // that store is done, so the wait is long enough for a loaded machine under a
        // sanitizer (50 ms was seen to be too short once).
        EXPECT_TRUE(second_failed.wait());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        first_finished = true;
        return unexpected(RunError("position 0"));
      }
      if (i == 1) {
        auto error = unexpected(RunError("position 1"));
        second_failed.open();
        return error;
      }
      ++later_started;
      return 0;
    });
  });
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().message(), "position 1");
  EXPECT_TRUE(first_finished.load());
  // Both runners were busy with positions 0 and 1 until the stop, so nothing else started.
  EXPECT_EQ(later_started.load(), 0);
}

TEST(ThreadPoolTest, BuildFailureReportsTheOsErrorAndStopsStartedWorkers) {
  std::vector<std::shared_ptr<std::atomic<bool>>> exited;
  int starts = 0;
  const ThreadStarter starter = [&](std::function<void()> body) {
    if (++starts == 3) throw std::system_error(EAGAIN, std::generic_category());
    auto done = std::make_shared<std::atomic<bool>>(false);
    exited.push_back(done);
    return std::thread([body = std::move(body), done] {
      body();
      *done = true;
    });
  };
  auto pool = ThreadPool::build_with_starter(4, starter);
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().message(), "Failed to build the worker thread pool");
  ASSERT_NE(pool.error().cause(), nullptr);
  EXPECT_EQ(pool.error().cause()->message(), os_error(EAGAIN).message());
  EXPECT_EQ(starts, 3);
  // The two workers that did start were told to stop and leave on their own.
  ASSERT_EQ(exited.size(), 2u);
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  for (const auto& done : exited) {
    while (!*done && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(*done);
  }
}

TEST(ThreadPoolTest, TeardownDoesNotWaitForARunningJob) {
  auto pool = std::make_unique<ThreadPool>(make_pool(1));
  Gate started;
  Gate released;
  std::atomic<bool> released_by_test{false};
  std::atomic<bool> job_done{false};
  std::thread caller([&] {
    pool->run_blocking([&] {
      started.open();
      released_by_test = released.wait();
      job_done = true;
    });
  });
  ASSERT_TRUE(started.wait());
  pool.reset();  // returns while the job still runs on its worker
  EXPECT_FALSE(job_done.load());
  released.open();
  caller.join();
  EXPECT_TRUE(released_by_test.load());
  EXPECT_TRUE(job_done.load());
}

TEST(ThreadPoolTest, HelpersLeftQueuedAfterAMapTouchNothingOfIt) {
  ThreadPool pool = make_pool(2);
  // One worker is held busy, so the map's helper job waits in the queue until the map (done
  // by the driver alone) has returned and its state is gone.
  Gate busy;
  Gate release;
  std::thread holder([&] {
    pool.run_blocking([&] {
      busy.open();
      EXPECT_TRUE(release.wait());
    });
  });
  ASSERT_TRUE(busy.wait());
  const auto first = pool.run_blocking([&] {
    return pool.map_ordered(8, [](std::size_t i) { return std::vector<std::size_t>(i, i); });
  });
  ASSERT_EQ(first.size(), 8u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i], std::vector<std::size_t>(i, i));
  }
  release.open();
  holder.join();
  // The stale helper runs now, on the freed worker, next to a fresh map.
  const auto second = pool.run_blocking(
      [&] { return pool.map_ordered(4, [](std::size_t i) { return i + 10; }); });
  EXPECT_EQ(second, (std::vector<std::size_t>{10, 11, 12, 13}));
}

TEST(ThreadPoolTest, PoolReleasedRightAfterItsMapsLeavesItsWorkersHarmless) {
  // Workers still picking up helper jobs when the pool goes away keep only their own state;
  // the sanitizer builds turn any touch of freed memory into a failure.
  for (int round = 0; round < 40; ++round) {
    std::optional<ThreadPool> pool(make_pool(4));
    const auto sums = pool->run_blocking([&] {
      return pool->try_map_ordered(16, [](std::size_t i) -> Expected<std::size_t> {
        std::size_t sum = 0;
        for (std::size_t k = 0; k <= i; ++k) sum += k;
        return sum;
      });
    });
    ASSERT_TRUE(sums);
    EXPECT_EQ((*sums)[15], 120u);
    pool.reset();
  }
}

TEST(ThreadPoolTest, PoolsAreIndependent) {
  ThreadPool first = make_pool(1);
  ThreadPool second = make_pool(1);
  const bool nested_is_worker = first.run_blocking(
      [&] { return second.run_blocking([&] { return second.is_worker_thread() && !first.is_worker_thread(); }); });
  EXPECT_TRUE(nested_is_worker);
}

// A job that throws once ended the process through std::terminate on the worker; the exception
// now reaches the caller, from a blocking job and from one position of a map alike, and the
// pool keeps serving.
TEST(ThreadPoolTest, ExceptionOfAJobReachesTheCallerAndThePoolKeepsWorking) {
  ThreadPool pool = make_pool(3);
  struct Case {
    const char* name;
    std::function<void()> work;
  };
  const Case cases[] = {
      {"run_blocking", [&] { pool.run_blocking([]() -> int { throw std::length_error("run_blocking"); }); }},
      {"for_each_index", [&] {
         pool.for_each_index(8, [](std::size_t i) {
           if (i == 5) throw std::length_error("for_each_index");
         });
       }},
      {"map inside run_blocking", [&] {
         pool.run_blocking([&] {
           return pool.map_ordered(8, [](std::size_t i) -> int {
             if (i == 2) throw std::length_error("map inside run_blocking");
             return 0;
           });
         });
       }},
  };
  for (const Case& c : cases) {
    try {
      c.work();
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::length_error& error) {
      EXPECT_STREQ(error.what(), c.name);
    }
    EXPECT_EQ(pool.run_blocking([] { return 7; }), 7) << c.name;
  }
}

}  // namespace
}  // namespace tolvex::runner
