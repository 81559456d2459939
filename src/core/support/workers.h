// The library's only threads. Workers get plain buffers and never call R.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "core/support/function_ref.h"

namespace quarvel {

// The processors that this process may run on; at least 1.
std::size_t processor_count();

// Threads that live inside one scope. Declare the group after everything its workers use: leaving
// the scope, by an exception too, stops and joins them.
class WorkerGroup {
 public:
  // Workers that block on something of the caller's need `wake`, which every stop() runs after
  // setting the flag, on any thread. It must not throw.
  explicit WorkerGroup(std::function<void()> wake = nullptr);
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;
  ~WorkerGroup();

  // Runs `work` on a new thread. If it throws, the group stops and join() rethrows.
  void spawn(std::function<void()> work);

  void stop() noexcept;
  bool stopped() const noexcept { return stopped_.load(); }

  // Waits for every worker, then rethrows the failure of the earliest started that failed.
  void join();
  // The same, calling poll() about once a millisecond while it waits. A poll may throw.
  void join(FunctionRef<void()> poll);

 private:
  struct Worker {
    std::thread thread;
    std::exception_ptr failure;
  };

  void run(Worker& worker, const std::function<void()>& work) noexcept;
  bool wait_briefly();
  void join_threads() noexcept;

  std::function<void()> wake_;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable worker_finished_;
  std::size_t finished_ = 0;
  std::deque<Worker> workers_;
};

// One claimed task of run_tasks().
struct Task {
  std::size_t index;
  std::size_t participant;  // 0 is the calling thread; indexes per-thread scratch space
  const WorkerGroup& group;

  bool on_calling_thread() const { return participant == 0; }
  // True once the run is bound to throw: a long task may then return unfinished.
  bool abandoned() const { return group.stopped(); }
};

// Runs tasks 0 to count - 1 on at most `participants` threads, the calling one included, each
// claiming the next task from a shared counter. The first failure ends the claims; the calling
// thread's is rethrown before any worker's. The calling thread runs poll(), which may throw, before
// each of its claims and while it waits for the others.
void run_tasks(
    std::size_t count, std::size_t participants, FunctionRef<void(Task)> work,
    FunctionRef<void()> poll = [] {});

inline constexpr std::size_t ROWS_PER_WORKER = 262'144;

// Shares out [0, rows) among at most `threads` threads, 0 for all, in ranges large enough to be
// worth one. True when work(begin, end) was true for each, and false also when the
// threads could not be started.
bool all_row_ranges(std::size_t rows, std::size_t threads,
                    FunctionRef<bool(std::size_t begin, std::size_t end)> work);

}  // namespace quarvel
