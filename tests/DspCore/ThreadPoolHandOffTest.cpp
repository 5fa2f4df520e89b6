// The pool's reusable hand-off: every worker runs its index of each job, the
// same worker always the same index, with flush-to-zero and
// denormals-are-zero set whatever its creator's mode; failures come back
// after all runs have finished; and once running, a hand-off takes nothing
// from the heap.

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "DspCore/ThreadPool.h"
#include "support/AllocationCounter.h"

namespace orvan {
namespace {

constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;

// Records, per worker index, the thread and MXCSR it ran on and how often.
class RecordingJob : public ThreadPool::Job {
 public:
  explicit RecordingJob(int workers) : threads(workers), modes(workers), runs(workers) {}
  void run(int workerIndex) override {
    threads[workerIndex] = std::this_thread::get_id();
    modes[workerIndex] = _mm_getcsr();
    ++runs[workerIndex];
  }
  std::vector<std::thread::id> threads;
  std::vector<unsigned> modes;
  std::vector<int> runs;
};

TEST(ThreadPoolHandOffTest, EveryWorkerRunsItsIndexOnItsOwnThreadWithDenormalsFlushed) {
  constexpr int kWorkers = 3;
  std::thread creator([] {
    // The pool is made on a thread that does not flush; its workers must.
    _mm_setcsr(_mm_getcsr() & ~(kFlushToZero | kDenormalsAreZero));
    ThreadPool pool(kWorkers);
    RecordingJob job(kWorkers);
    pool.runOnEveryWorker(job);
    const std::vector<std::thread::id> first = job.threads;
    for (int round = 1; round < 100; ++round) {
      pool.runOnEveryWorker(job);
      if (round % 10 == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // workers go to sleep
    }
    for (int i = 0; i < kWorkers; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(job.runs[i], 100);
      EXPECT_EQ(job.threads[i], first[i]);
      EXPECT_NE(job.threads[i], std::this_thread::get_id());
      EXPECT_EQ(job.modes[i] & (kFlushToZero | kDenormalsAreZero), kFlushToZero | kDenormalsAreZero);
    }
    for (int i = 1; i < kWorkers; ++i) EXPECT_NE(job.threads[i], job.threads[0]);
  });
  creator.join();
}

// Index 1 fails, index 2 fails later: index 1's error comes back, after every
// run has finished; the pool serves the next job as before.
TEST(ThreadPoolHandOffTest, TheLowestFailingIndexIsReportedAfterAllRunsFinish) {
  struct FailingJob : ThreadPool::Job {
    std::atomic<int> finished{0};
    void run(int workerIndex) override {
      if (workerIndex == 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++finished;
      if (workerIndex == 1) throw std::runtime_error("one");
      if (workerIndex == 2) throw std::logic_error("two");
    }
  } failing;
  ThreadPool pool(3);
  try {
    pool.runOnEveryWorker(failing);
    ADD_FAILURE() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "one");
  }
  EXPECT_EQ(failing.finished.load(), 3);
  RecordingJob job(3);
  pool.runOnEveryWorker(job);
  EXPECT_EQ(job.runs, (std::vector<int>{1, 1, 1}));
}

TEST(ThreadPoolHandOffTest, AHandOffTakesNothingFromTheHeap) {
  if (!test::AllocationCounter::isAvailable()) GTEST_SKIP() << "this build does not count allocator calls";
  ThreadPool pool(4);
  RecordingJob job(4);
  for (int i = 0; i < 10; ++i) pool.runOnEveryWorker(job);
  const test::AllocationCounter counter;
  for (int i = 0; i < 1000; ++i) {
    pool.runOnEveryWorker(job);
    if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const std::int64_t calls = counter.calls();
  EXPECT_EQ(calls, 0);
}

TEST(ThreadPoolHandOffTest, APoolWithoutWorkersOrStoppedRunsNothing) {
  RecordingJob job(2);
  ThreadPool none(0);
  none.runOnEveryWorker(job);
  ThreadPool stopped(2);
  stopped.stop();
  stopped.runOnEveryWorker(job);
  EXPECT_EQ(job.runs, (std::vector<int>{0, 0}));
}

// Tasks through the list and jobs through the hand-off, from two threads at
// once, each run exactly once.
TEST(ThreadPoolHandOffTest, TasksAndJobsShareTheWorkers) {
  ThreadPool pool(2);
  RecordingJob job(2);
  std::atomic<int> tasks{0};
  std::thread adder([&] {
    std::vector<std::future<void>> futures;
    for (int i = 0; i < 200; ++i) futures.push_back(pool.add([&] { ++tasks; }));
    for (auto& f : futures) f.get();
  });
  for (int i = 0; i < 200; ++i) pool.runOnEveryWorker(job);
  adder.join();
  EXPECT_EQ(tasks.load(), 200);
  EXPECT_EQ(job.runs, (std::vector<int>{200, 200}));
}

}  // namespace
}  // namespace orvan
