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
//
// Besides the task list, runOnEveryWorker hands one job to all workers and
// waits for it, reusing the same state every time: no task object, future
// or list node is made, so a caller on an audio thread can hand over a frame
// without touching the heap. Idle workers and the waiting caller sleep on
// futexes (Linux), so a wake-up is one system call and no woken thread queues
// for a mutex. Each spins before it sleeps only while its last wait was
// short, and then for a bounded time: the caller for kCallerSpinTime, as a
// model's frame mostly takes longer and, on a machine with fewer free cores
// than threads, a spinning caller keeps a worker off a core; a worker for
// kSpinTime, about what its sleep and the caller's wake-up cost together
// (a spin that long never costs more than twice the better choice), so that
// a next frame close behind meets it awake and one further off finds it
// asleep. None waits busily beyond those times.
// Workers run with flush-to-zero and denormals-are-zero set.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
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

  // Work shared out by runOnEveryWorker: run(i) is called on worker i.
  class Job {
   public:
    virtual void run(int workerIndex) = 0;

   protected:
    ~Job() = default;
  };
  // Calls job.run(i) on worker i for every worker and returns when all have
  // returned; the same worker always takes the same index, so per-index state
  // stays on one thread. When runs throw, the exception of the lowest index is
  // rethrown after all have finished. Allocates nothing. A pool without
  // workers, or one that has been stopped, returns at once without running
  // anything. One caller at a time, never from inside a task or a job.
  void runOnEveryWorker(Job& job);

  // How long a worker waits awake for the next hand-off, and the caller for a
  // hand-off to finish, before sleeping.
  static constexpr std::chrono::microseconds kSpinTime{25};
  static constexpr std::chrono::microseconds kCallerSpinTime{10};

 protected:
  // Seams for subclasses, used by the tests. The hook is called with each
  // worker's index just before that worker starts; a hook that throws stands
  // for a thread that could not be started.
  using StartHook = std::function<void(int workerIndex)>;
  ThreadPool(int numThreads, const StartHook& beforeStart);
  // True from the moment stop begins.
  bool isStopping() const { return stopping.load(); }

 private:
  void workerThreadFunction(int workerIndex);
  // True when a job hand-off that this worker has not seen yet has begun.
  bool jobPending(std::uint32_t seen) const;
  bool hasTasks();
  // Sleeps until the pool stops, a task is queued or a hand-off after seen begins.
  void sleepUntilWork(std::uint32_t seen);
  // Wakes up to count sleeping workers after a change they wait for.
  void signalWorkers(int count);
  void runJob(int workerIndex);

  std::vector<std::thread> threads;
  std::list<std::function<void()>> tasks;
  std::mutex queueMutex;  // guards tasks and removals from threads
  std::atomic<bool> stopping{false};

  // Idle workers sleep on workerSignal, which moves on with every change they
  // wait for (a hand-off, a task, stop); they count themselves in
  // sleepingWorkers first, so that a change either is seen by them or sees
  // them and wakes them. Both are sequentially consistent.
  std::atomic<std::uint32_t> workerSignal{0};
  std::atomic<int> sleepingWorkers{0};

  // The current job hand-off. job and the failures are written by the caller
  // before jobGeneration moves on and read by the workers after; a failure is
  // written by its worker before jobsRunning drops and read by the caller
  // after it reaches 0. A caller that sleeps does so on jobsRunning.
  Job* job = nullptr;
  std::vector<std::exception_ptr> jobFailures;  // one per worker
  std::atomic<std::uint32_t> jobGeneration{0};
  std::atomic<std::uint32_t> jobsRunning{0};
  std::atomic<bool> callerSleeping{false};
  bool callerSpins = true;  // the caller's last wait was short enough to spin through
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
  signalWorkers(1);
  return task->get_future();
}

}  // namespace orvan
