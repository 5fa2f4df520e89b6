#include "DspCore/ThreadPool.h"

namespace orvan {

ThreadPool::ThreadPool(int numThreads) : ThreadPool(numThreads, nullptr) {}

ThreadPool::ThreadPool(int numThreads, const StartHook& beforeStart) {
  if (numThreads <= 0) return;
  // Reserving first means a failure can only come from starting a thread.
  threads.reserve(static_cast<std::size_t>(numThreads));
  try {
    for (int i = 0; i < numThreads; ++i) {
      if (beforeStart) beforeStart(i);
      threads.emplace_back(&ThreadPool::workerThreadFunction, this);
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

void ThreadPool::workerThreadFunction() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(queueMutex);
      condition.wait(lock, [this] { return stopping.load() || !tasks.empty(); });
      // Once stopping, queued tasks are left for clearTaskList or the destructor.
      if (stopping) return;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    task();
  }
}

}  // namespace orvan
