#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "DspCore/ThreadPool.h"

namespace orvan {
namespace {

using namespace std::chrono_literals;

// Generous bound for waits that only a faulty pool would exhaust; it keeps a
// broken pool from hanging the test run.
constexpr auto kPatience = 10s;

template <typename T>
bool isPending(const std::future<T>& f) {
  return f.wait_for(0s) == std::future_status::timeout;
}

template <typename T>
void expectBrokenPromise(std::future<T>& f) {
  try {
    f.get();
    ADD_FAILURE() << "expected a broken promise";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
}

// Holds a worker inside a task until the test opens it.
class Gate {
 public:
  void open() { promise.set_value(); }
  void wait() const { future.wait(); }

 private:
  std::promise<void> promise;
  std::shared_future<void> future = promise.get_future().share();
};

// Lets a task see that stop() has begun.
class ObservablePool : public ThreadPool {
 public:
  using ThreadPool::isStopping;
  using ThreadPool::ThreadPool;
};

// A pool whose worker number failingWorker cannot be started.
class FailingStartPool : public ThreadPool {
 public:
  FailingStartPool(int numThreads, int failingWorker, std::atomic<int>& attempts)
      : ThreadPool(numThreads, [failingWorker, &attempts](int worker) {
          ++attempts;
          if (worker == failingWorker)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }) {}
};

TEST(ThreadPoolTest, OneWorkerRunsTasksStrictlyInOrder) {
  ThreadPool pool(1);
  EXPECT_EQ(pool.getNumOfThreads(), 1);
  Gate gate;
  pool.add([&] { gate.wait(); });  // everything below is queued before any of it runs

  std::vector<int> order;  // touched by the single worker only
  std::vector<std::thread::id> workers;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 50; ++i) {
    done.push_back(pool.add([&, i] {
      order.push_back(i);
      workers.push_back(std::this_thread::get_id());
    }));
  }
  gate.open();
  for (auto& f : done) f.get();

  std::vector<int> expected(50);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(std::count(workers.begin(), workers.end(), workers.front()), 50);
  EXPECT_NE(workers.front(), std::this_thread::get_id());
}

TEST(ThreadPoolTest, WorkersRunTasksConcurrently) {
  // Each task waits until all three have started: only three workers running
  // at once can finish them.
  constexpr int kWorkers = 3;
  ThreadPool pool(kWorkers);
  EXPECT_EQ(pool.getNumOfThreads(), kWorkers);
  std::mutex mutex;
  std::condition_variable allArrived;
  int arrived = 0;
  auto meet = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (++arrived == kWorkers) allArrived.notify_all();
    return allArrived.wait_for(lock, kPatience, [&] { return arrived == kWorkers; });
  };
  std::vector<std::future<bool>> met;
  for (int i = 0; i < kWorkers; ++i) met.push_back(pool.add(meet));
  for (auto& f : met) EXPECT_TRUE(f.get());
}

TEST(ThreadPoolTest, AddBindsArgumentsAndDeliversResults) {
  ThreadPool pool(2);
  auto text =
      pool.add([](int n, const std::string& s) { return s + std::to_string(n); }, 7, std::string("x"));
  struct Accumulator {
    int total = 0;
    void add(int n) { total += n; }
  } accumulator;
  auto nothing = pool.add(&Accumulator::add, &accumulator, 5);
  EXPECT_EQ(text.get(), "x7");
  nothing.get();
  EXPECT_EQ(accumulator.total, 5);
}

TEST(ThreadPoolTest, ExceptionsTravelThroughTheFutureAndThePoolKeepsServing) {
  ThreadPool pool(1);
  auto failing = pool.add([]() -> int { throw std::runtime_error("task failed"); });
  auto next = pool.add([] { return 2; });
  // The next result first: by then the worker has destroyed the failed task,
  // so the exception is released on this thread alone. (ThreadSanitizer cannot
  // see the exception's reference count inside the uninstrumented standard
  // library and would report its release on the worker as a race.)
  EXPECT_EQ(next.get(), 2);
  try {
    failing.get();
    ADD_FAILURE() << "expected the task's exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task failed");
  }
  EXPECT_EQ(pool.add([] { return 3; }).get(), 3);
}

TEST(ThreadPoolTest, ATaskMayAddTasks) {
  // With one worker the inner task can only run once the outer one has
  // returned, which needs add() to work while a task runs.
  ThreadPool pool(1);
  auto outer = pool.add([&pool] { return pool.add([] { return 42; }); });
  std::future<int> inner = outer.get();
  ASSERT_EQ(inner.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(inner.get(), 42);
}

TEST(ThreadPoolTest, StopWaitsForTheRunningTaskAndLeavesQueuedTasksPending) {
  ObservablePool pool(1);
  std::promise<void> started;
  std::future<void> hasStarted = started.get_future();
  std::atomic<bool> stopReturned{false};
  bool stopHadReturnedWhenTaskEnded = true;
  auto running = pool.add([&] {
    started.set_value();
    while (!pool.isStopping()) std::this_thread::yield();
    stopHadReturnedWhenTaskEnded = stopReturned.load();
  });
  bool queuedRan = false;
  auto queued = pool.add([&] { queuedRan = true; });
  hasStarted.wait();

  std::thread stopper([&] {
    pool.stop();
    stopReturned = true;
  });
  stopper.join();

  EXPECT_FALSE(stopHadReturnedWhenTaskEnded);
  EXPECT_FALSE(isPending(running));
  EXPECT_TRUE(isPending(queued));
  EXPECT_FALSE(queuedRan);
  EXPECT_EQ(pool.getNumOfThreads(), 0);

  pool.stop();  // nothing left to join: returns at once
  EXPECT_EQ(pool.getNumOfThreads(), 0);
  auto late = pool.add([] {});  // accepted, never run
  EXPECT_TRUE(isPending(late));

  pool.clearTaskList();
  expectBrokenPromise(queued);
  expectBrokenPromise(late);
  EXPECT_FALSE(queuedRan);
}

TEST(ThreadPoolTest, PoolWithoutWorkersQueuesTasksUntilItIsDestroyed) {
  for (int numThreads : {0, -2}) {
    SCOPED_TRACE(numThreads);
    auto pool = std::make_unique<ThreadPool>(numThreads);
    EXPECT_EQ(pool->getNumOfThreads(), 0);
    bool ran = false;
    auto value = pool->add([&] {
      ran = true;
      return 1;
    });
    auto nothing = pool->add([&] { ran = true; });
    EXPECT_TRUE(isPending(value));
    pool.reset();
    expectBrokenPromise(value);
    expectBrokenPromise(nothing);
    EXPECT_FALSE(ran);
  }
}

TEST(ThreadPoolTest, StartFailureStopsTheStartedWorkersBeforeItLeavesTheConstructor) {
  // Workers left joinable would terminate the program when the half-built
  // pool's thread list is destroyed.
  for (int failingWorker : {0, 1, 3}) {
    SCOPED_TRACE(failingWorker);
    std::atomic<int> attempts{0};
    try {
      FailingStartPool pool(4, failingWorker, attempts);
      ADD_FAILURE() << "expected std::system_error";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
    }
    EXPECT_EQ(attempts, failingWorker + 1);  // no start is tried after the failure
  }
}

TEST(ThreadPoolTest, TasksFromManyThreadsEachRunOnce) {
  constexpr int kProducers = 4, kTasksEach = 200;
  ThreadPool pool(3);
  std::vector<std::atomic<int>> runs(kProducers * kTasksEach);
  std::vector<std::vector<std::future<void>>> futures(kProducers);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kTasksEach; ++i)
        futures[p].push_back(pool.add([&runs, slot = p * kTasksEach + i] { ++runs[slot]; }));
    });
  }
  for (auto& producer : producers) producer.join();
  for (auto& list : futures)
    for (auto& f : list) f.get();
  for (std::size_t slot = 0; slot < runs.size(); ++slot) ASSERT_EQ(runs[slot], 1) << "task " << slot;
}

}  // namespace
}  // namespace orvan
