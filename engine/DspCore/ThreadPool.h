#pragma once
// ThreadPool: a fixed set of worker threads taking tasks from one first-in,
// first-out list. A task is any callable; its result or exception comes back
// through the std::future that add() returns. Tasks start in the order they
// were added; with several workers they may finish in any order.
//
// Threads: add, stop and clearTaskList may be called from any thread, add also
// from inside a task (tasks run without the pool's lock). stop and the
// destructor join the workers, so neither may be called from inside a task.
// There is no restart: after stop the pool keeps queued tasks but runs none,
// and their futures report a broken promise once the tasks are destroyed
// (clearTaskList or the destructor).

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvan {

class ThreadPool {
 public:
  // Starts numThreads workers (none for 0 or less). When a worker cannot be
  // started, the ones already running are stopped and joined before the
  // thread library's std::system_error leaves the constructor.
  explicit ThreadPool(int numThreads);
  // Stops the pool, then destroys the queued tasks (oldest first).
  virtual ~ThreadPool();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues f(args...) and returns the future of its result. Does not look at
  // whether the pool has been stopped: a task added after stop never runs.
  template <typename F, typename... Args>
  std::future<std::invoke_result_t<F, Args...>> add(F&& f, Args&&... args);

  // Wakes every worker and joins them, last started first. A running task is
  // waited for; queued tasks stay queued. A second call returns at once.
  void stop();
  // Destroys every queued task; their futures then report a broken promise.
  void clearTaskList();
  // Workers started and not yet joined. Takes no lock: not while another
  // thread runs stop.
  int getNumOfThreads() const { return static_cast<int>(threads.size()); }

 protected:
  // Seams for subclasses, used by the tests. The hook is called with each
  // worker's index just before that worker starts; a hook that throws stands
  // for a thread that could not be started.
  using StartHook = std::function<void(int workerIndex)>;
  ThreadPool(int numThreads, const StartHook& beforeStart);
  // True from the moment stop begins.
  bool isStopping() const { return stopping.load(); }

 private:
  void workerThreadFunction();

  std::vector<std::thread> threads;
  std::list<std::function<void()>> tasks;
  std::mutex queueMutex;  // guards tasks and removals from threads
  std::condition_variable condition;
  std::atomic<bool> stopping{false};
};

template <typename F, typename... Args>
std::future<std::invoke_result_t<F, Args...>> ThreadPool::add(F&& f, Args&&... args) {
  using Result = std::invoke_result_t<F, Args...>;
  // std::function needs a copyable callable and a packaged task is move-only,
  // so the queue holds a shared pointer to it.
  auto task = std::make_shared<std::packaged_task<Result()>>(
      std::bind(std::forward<F>(f), std::forward<Args>(args)...));
  std::lock_guard<std::mutex> lock(queueMutex);
  tasks.emplace_back([task] { (*task)(); });
  condition.notify_one();
  return task->get_future();
}

}  // namespace orvan
