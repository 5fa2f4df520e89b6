#include "DspCore/ThreadPool.h"

#include <immintrin.h>

#include "platform/Platform.h"

namespace orvan {

namespace {

using Clock = std::chrono::steady_clock;

// Waits awake until done() or kSpinTime has passed; true when done() held.
// Between a few pause instructions it reads the clock and yields the core, so
// a spinning thread never keeps a worker that has yet to run off a busy core.
template <typename Done>
bool spinUntil(Done done) {
  const auto deadline = Clock::now() + ThreadPool::kSpinTime;
  for (;;) {
    for (int round = 0; round < 8; ++round) {
      if (done()) return true;
      _mm_pause();
    }
    if (Clock::now() >= deadline) return done();
    std::this_thread::yield();
  }
}

}  // namespace

ThreadPool::ThreadPool(int numThreads) : ThreadPool(numThreads, nullptr) {}

ThreadPool::ThreadPool(int numThreads, const StartHook& beforeStart) {
  if (numThreads <= 0) return;
  // Reserving first means a failure can only come from starting a thread.
  threads.reserve(static_cast<std::size_t>(numThreads));
  jobFailures.resize(static_cast<std::size_t>(numThreads));
  try {
    for (int i = 0; i < numThreads; ++i) {
      if (beforeStart) beforeStart(i);
      threads.emplace_back(&ThreadPool::workerThreadFunction, this, i);
    }
  } catch (...) {
    // The destructor does not run for a half-built pool, and destroying a
    // joinable std::thread terminates the process: stop the started workers
    // here, then let the error through.
    stop();
    throw;
  }
}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::stop() {
  stopping = true;
  {
    // Notifying under the lock: a worker that has tested stopping but not yet
    // begun to wait still holds the lock, so it cannot miss this wake-up.
    std::lock_guard<std::mutex> lock(queueMutex);
    condition.notify_all();
  }
  for (;;) {
    std::thread worker;
    {
      std::lock_guard<std::mutex> lock(queueMutex);
      if (threads.empty()) return;
      // Taken out of the list under the lock, so two threads stopping the
      // pool at once never join the same worker.
      worker = std::move(threads.back());
      threads.pop_back();
    }
    if (worker.joinable()) worker.join();
  }
}

void ThreadPool::clearTaskList() {
  std::lock_guard<std::mutex> lock(queueMutex);
  tasks.clear();
}

void ThreadPool::runOnEveryWorker(Job& work) {
  const int count = static_cast<int>(jobFailures.size());
  if (count == 0 || stopping.load()) return;
  job = &work;
  jobsRunning.store(count, std::memory_order_relaxed);
  // Sequentially consistent, as is the workers' count of sleepers: a worker
  // that is about to sleep either sees the new generation or is seen here
  // and woken.
  jobGeneration.fetch_add(1);
  if (sleepingWorkers.load() > 0) {
    std::lock_guard<std::mutex> lock(queueMutex);
    condition.notify_all();
  }

  const auto finished = [this] { return jobsRunning.load() == 0; };
  const auto start = Clock::now();
  if (!(callerSpins && spinUntil(finished))) {
    std::unique_lock<std::mutex> lock(queueMutex);
    callerSleeping.store(true);
    jobsDone.wait(lock, finished);
    callerSleeping.store(false);
  }
  // Spinning pays only for jobs shorter than the spin; the last one tells.
  callerSpins = Clock::now() - start <= kSpinTime;
  job = nullptr;
  std::exception_ptr first;
  for (std::exception_ptr& failure : jobFailures) {
    if (failure && !first) first = failure;
    failure = nullptr;
  }
  if (first) std::rethrow_exception(first);
}

bool ThreadPool::jobPending(std::uint64_t seen) const { return jobGeneration.load() != seen; }

void ThreadPool::runJob(int workerIndex) {
  try {
    job->run(workerIndex);
  } catch (...) {
    jobFailures[static_cast<std::size_t>(workerIndex)] = std::current_exception();
  }
  // The last one to finish wakes the caller if it has gone to sleep.
  if (jobsRunning.fetch_sub(1) == 1 && callerSleeping.load()) {
    std::lock_guard<std::mutex> lock(queueMutex);
    jobsDone.notify_one();
  }
}

void ThreadPool::workerThreadFunction(int workerIndex) {
  // A worker inherits its creator's floating-point modes; the audio it
  // computes needs these whoever created the pool.
  platform::setFlushToZero(true);
  platform::setDenormalsAreZero(true);
  // Hand-offs are counted from the pool's construction: one that began before
  // this thread got going is still pending for it.
  std::uint64_t seen = 0;
  // Spinning pays only while hand-offs follow each other closely; the last
  // wait tells (a host's audio callback, say, comes every few milliseconds).
  bool spins = true;
  for (;;) {
    const auto idleSince = Clock::now();
    if (spins && spinUntil([&] { return jobPending(seen) || stopping.load(); }) && !stopping.load()) {
      seen = jobGeneration.load();
      runJob(workerIndex);
      continue;
    }
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(queueMutex);
      sleepingWorkers.fetch_add(1);
      condition.wait(lock, [&] { return stopping.load() || !tasks.empty() || jobPending(seen); });
      sleepingWorkers.fetch_sub(1);
      spins = Clock::now() - idleSince <= kSpinTime;
      // Once stopping, queued tasks are left for clearTaskList or the destructor.
      if (stopping) return;
      if (tasks.empty()) {
        seen = jobGeneration.load();
      } else {
        task = std::move(tasks.front());
        tasks.pop_front();
      }
    }
    if (task) {
      task();
    } else {
      runJob(workerIndex);
    }
  }
}

}  // namespace orvan
