#include "DspCore/ThreadPool.h"

#include <immintrin.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include "platform/Platform.h"

namespace orvan {

namespace {

using Clock = std::chrono::steady_clock;

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "a futex word is a plain 32-bit integer");

// Sleeps while word holds expected; the kernel compares and sleeps in one
// step, so a change made before the call returns at once. It may also return
// for no reason: callers test their condition again.
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr,
          0);
}

void futexWake(std::atomic<std::uint32_t>& word, int count) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// Waits awake until done() or limit has passed; true when done() held.
// Between a few pause instructions it reads the clock and yields the core, so
// a spinning thread never keeps a worker that has yet to run off a busy core.
template <typename Done>
bool spinUntil(Done done, std::chrono::microseconds limit) {
  const auto deadline = Clock::now() + limit;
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
  signalWorkers(INT_MAX);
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

void ThreadPool::signalWorkers(int count) {
  // Sequentially consistent, as the sleepers' count and their look at what
  // they wait for: a worker about to sleep either sees the change made
  // before this or is counted here and woken (its futex word has moved on,
  // so it cannot sleep past this wake-up).
  workerSignal.fetch_add(1);
  if (sleepingWorkers.load() > 0) futexWake(workerSignal, count);
}

void ThreadPool::runOnEveryWorker(Job& work) {
  const int count = static_cast<int>(jobFailures.size());
  if (count == 0 || stopping.load()) return;
  job = &work;
  jobsRunning.store(static_cast<std::uint32_t>(count), std::memory_order_relaxed);
  jobGeneration.fetch_add(1);
  signalWorkers(INT_MAX);

  const auto finished = [this] { return jobsRunning.load() == 0; };
  const auto start = Clock::now();
  if (!(callerSpins && spinUntil(finished, kCallerSpinTime))) {
    // Sequentially consistent, as the workers' count down and their look at
    // callerSleeping: the last worker either sees the caller asleep and wakes
    // it, or the caller sees the count at 0 and does not sleep.
    callerSleeping.store(true);
    for (std::uint32_t running; (running = jobsRunning.load()) != 0;) futexWait(jobsRunning, running);
    callerSleeping.store(false);
  }
  callerSpins = Clock::now() - start <= kCallerSpinTime;
  job = nullptr;
  std::exception_ptr first;
  for (std::exception_ptr& failure : jobFailures) {
    if (failure && !first) first = failure;
    failure = nullptr;
  }
  if (first) std::rethrow_exception(first);
}

bool ThreadPool::jobPending(std::uint32_t seen) const { return jobGeneration.load() != seen; }

bool ThreadPool::hasTasks() {
  std::lock_guard<std::mutex> lock(queueMutex);
  return !tasks.empty();
}

void ThreadPool::runJob(int workerIndex) {
  try {
    job->run(workerIndex);
  } catch (...) {
    jobFailures[static_cast<std::size_t>(workerIndex)] = std::current_exception();
  }
  // The last one to finish wakes the caller if it has gone to sleep.
  if (jobsRunning.fetch_sub(1) == 1 && callerSleeping.load()) futexWake(jobsRunning, 1);
}

void ThreadPool::sleepUntilWork(std::uint32_t seen) {
  for (;;) {
    const std::uint32_t signal = workerSignal.load();
    sleepingWorkers.fetch_add(1);
    const bool ready = stopping.load() || jobPending(seen) || hasTasks();
    if (!ready) futexWait(workerSignal, signal);
    sleepingWorkers.fetch_sub(1);
    if (ready) return;
  }
}

void ThreadPool::workerThreadFunction(int workerIndex) {
  // A worker inherits its creator's floating-point modes; the audio it
  // computes needs these whoever created the pool.
  platform::setFlushToZero(true);
  platform::setDenormalsAreZero(true);
  // Hand-offs are counted from the pool's construction: one that began before
  // this thread got going is still pending for it.
  std::uint32_t seen = 0;
  // Spinning pays only while hand-offs follow each other closely; the last
  // wait tells (a host's audio callback, say, comes every few milliseconds).
  bool spins = true;
  for (;;) {
    const auto idleSince = Clock::now();
    if (!(spins && spinUntil([&] { return jobPending(seen) || stopping.load(); }, kSpinTime))) {
      sleepUntilWork(seen);
    }
    spins = Clock::now() - idleSince <= kSpinTime;
    // Once stopping, queued tasks are left for clearTaskList or the destructor.
    if (stopping) return;
    if (jobPending(seen)) {
      seen = jobGeneration.load();
      runJob(workerIndex);
      continue;
    }
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(queueMutex);
      if (tasks.empty()) continue;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    task();
  }
}

}  // namespace orvan
