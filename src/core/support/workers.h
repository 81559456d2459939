// The library's only threads. Workers get plain buffers and never call R.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "core/support/function_ref.h"

namespace quarvel::support {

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

  // Runs `work` on a new thread, and answers false when the system has none to give, or no memory
  // for what a thread needs, as under a tight limit of address space: the caller then does with
  // fewer. If `work` throws, the group stops and join() rethrows.
  template <class Work>
  [[nodiscard]] bool spawn(Work&& work) {
    try {
      return start(std::function<void()>(std::forward<Work>(work)));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  void stop() noexcept;
  bool stopped() const noexcept { return stopped_.load(); }

  // Waits for every worker, then rethrows the failure of the earliest started that failed.
  void join();
  // The same, calling poll() every POLL_WAIT while it waits. A poll may throw.
  void join(FunctionRef<void()> poll);

 private:
  struct Worker {
    std::thread thread;
    std::exception_ptr failure;
  };

  bool start(std::function<void()> work);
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

// How many workers a run may start beside the calling thread under this process's limit of address
// space, which is any number where there is none. Each thread that allocates takes, for the life of
// the process, its stack and an arena of the C library's of up to 64 MiB, whatever it needs:
// threads that all start and then take the last of the room leave none for anyone's buffers, and
// the whole run fails where fewer would have done it. So workers take at most half of the room
// that is left beside what a KeptRoom keeps.
std::size_t workers_with_room() noexcept;

// While one lives, runs admit workers only where the room that it names stays free beside them,
// for what the calling thread allocates once they are done: a worker that took that room would
// keep it, and the calling thread would run short where fewer workers, or none, would have left
// it enough. The room of those that live at once adds up.
class KeptRoom {
 public:
  explicit KeptRoom(std::size_t bytes) noexcept;
  KeptRoom(const KeptRoom&) = delete;
  KeptRoom& operator=(const KeptRoom&) = delete;
  ~KeptRoom();

 private:
  std::size_t bytes_;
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
// claiming the next task from a shared counter; on fewer where the system has no more threads. The
// first failure ends the claims; the calling thread's is rethrown before any worker's. The calling
// thread runs poll(), which may throw, before each of its claims and while it waits for the others.
//
// It starts no more workers than workers_with_room(). A worker that runs out of memory
// (OutOfMemory or std::bad_alloc) withdraws, as one that could not start, and hands its task back:
// the others, down to the calling thread alone, run it again from the start. So a task that can run
// out of memory must leave nothing that running it again would change, and nothing that another
// thread waits on. Only a shortage of the calling thread fails the run.
void run_tasks(
    std::size_t count, std::size_t participants, FunctionRef<void(Task)> work,
    FunctionRef<void()> poll = [] {});

// How many threads a road of the library takes. A count given by the caller is only capped by the
// processors and the tasks; otherwise the road's rule decides, always the same way:
//   - below both `least_cells` and `least_size` there is one thread, since starting one would cost
//     about as much as it saves;
//   - with a `share`, the first thread takes `first_share` and each further one a whole `share`;
//   - never more than `most`.
// Sizes are in the road's own unit, and the pieces of its work are whole: see Workload.
struct WorkerRule {
  static constexpr std::uint64_t NEVER = std::numeric_limits<std::uint64_t>::max();

  std::uint64_t least_cells = 0;
  std::uint64_t least_size = NEVER;
  std::uint64_t first_share = 0;
  std::uint64_t share = 0;  // 0 for no limit by size
  std::size_t most = std::numeric_limits<std::size_t>::max();
};

// The work of one run, as its road's rule measures it.
struct Workload {
  std::size_t tasks = std::numeric_limits<std::size_t>::max();  // the most that can take part
  std::uint64_t cells = 0;
  std::uint64_t pieces = 0;
  std::uint64_t piece_size = 1;  // in the rule's unit; a share is rounded up to whole pieces
};

// At least 1, and at most the processors that this process may run on.
std::size_t worker_count(const WorkerRule& rule, std::size_t requested, const Workload& work);

inline constexpr std::size_t ROWS_PER_WORKER = 262'144;

// Each road's rule, side by side.
// Reading .dta rows, in bytes: a thread for each whole MiB of rows.
inline constexpr WorkerRule DTA_READ_WORKERS{.first_share = 1 << 20, .share = 1 << 20};
// Writing them: every processor, each encoding slices of a block.
inline constexpr WorkerRule DTA_WRITE_WORKERS{};
// Decoding a cache file, in bytes: large reads only, then a thread for each MiB begun.
inline constexpr WorkerRule CACHE_DECODE_WORKERS{
    .least_cells = 1'000'000, .least_size = 16 << 20, .first_share = 1, .share = 1 << 20};
// Filling R's vectors from a cache file, a column each.
inline constexpr WorkerRule CACHE_FILL_WORKERS{.least_cells = 1'000'000};
// Encoding, compressing and summing a cache file's columns, and writing them: while one thread
// writes a wave of batches, the others prepare the next, each with a compressor of its own.
inline constexpr WorkerRule CACHE_SAVE_WORKERS{.least_cells = 1'000'000, .most = 8};
// Gathering compact cells, in cells: one thread, and another for each 64 Ki cells, below which
// starting a thread takes longer than its share of the work.
inline constexpr WorkerRule GATHER_WORKERS{.share = 65'536};
// Row ranges of all_row_ranges(), one a task: a thread for each ROWS_PER_WORKER rows begun.
inline constexpr WorkerRule ROW_RANGE_WORKERS{};
// Scattering values into the rows of a column, in rows written: each thread goes through all of
// them for its own stretch of the column, so more than four gain little, and fewer rows than one
// range takes are written on one.
inline constexpr WorkerRule SCATTER_WORKERS{.least_cells = ROWS_PER_WORKER, .most = 4};
// Looking up the strL record of each row, in rows: a thread for each task of STRL_LOOKUP_ROWS.
inline constexpr std::size_t STRL_LOOKUP_ROWS = 65'536;
inline constexpr WorkerRule STRL_LOOKUP_WORKERS{.first_share = STRL_LOOKUP_ROWS,
                                                .share = STRL_LOOKUP_ROWS};

// Shares out [0, rows) among at most `threads` threads, 0 for all, in ranges large enough to be
// worth one. True when work(begin, end) was true for each.
bool all_row_ranges(std::size_t rows, std::size_t threads,
                    FunctionRef<bool(std::size_t begin, std::size_t end)> work);

}  // namespace quarvel::support
