#include "core/support/workers.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/support/checked.h"

namespace quarvel::support {

std::size_t processor_count() {
#ifdef __linux__
  if (cpu_set_t allowed; sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return static_cast<std::size_t>(std::max(CPU_COUNT(&allowed), 1));
  }
#endif
  return std::max(std::thread::hardware_concurrency(), 1U);
}

WorkerGroup::WorkerGroup(std::function<void()> wake) : wake_(std::move(wake)) {}

WorkerGroup::~WorkerGroup() {
  stop();
  join_threads();
}

bool WorkerGroup::start(std::function<void()> work) {
  Worker& worker = workers_.emplace_back();
  try {
    worker.thread = std::thread([this, &worker, work = std::move(work)] { run(worker, work); });
    return true;
  } catch (const std::system_error& refusal) {
    workers_.pop_back();
    // What the system says when it has no room for a thread's stack, or no thread left to give.
    if (refusal.code() != std::errc::resource_unavailable_try_again) throw;
    return false;
  } catch (const std::bad_alloc&) {
    workers_.pop_back();
    throw;
  }
}

void WorkerGroup::run(Worker& worker, const std::function<void()>& work) noexcept {
  try {
    work();
  } catch (...) {
    worker.failure = std::current_exception();
    stop();
  }
  const std::lock_guard lock(mutex_);
  ++finished_;
  worker_finished_.notify_one();
}

void WorkerGroup::stop() noexcept {
  stopped_.store(true);
  if (wake_) wake_();
}

void WorkerGroup::join() {
  join_threads();
  for (const Worker& worker : workers_) {
    if (worker.failure) std::rethrow_exception(worker.failure);
  }
}

void WorkerGroup::join(FunctionRef<void()> poll) {
  while (!wait_briefly()) poll();
  join();
}

bool WorkerGroup::wait_briefly() {
  std::unique_lock lock(mutex_);
  return worker_finished_.wait_for(lock, std::chrono::milliseconds(1),
                                   [this] { return finished_ == workers_.size(); });
}

void WorkerGroup::join_threads() noexcept {
  for (Worker& worker : workers_) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

void run_tasks(std::size_t count, std::size_t participants, FunctionRef<void(Task)> work,
               FunctionRef<void()> poll) {
  std::atomic<std::size_t> next{0};
  const auto take_part = [&](std::size_t participant, const WorkerGroup& group) {
    while (!group.stopped()) {
      if (participant == 0) poll();
      const std::size_t index = next.fetch_add(1);
      if (index >= count) return;
      work(Task{index, participant, group});
    }
  };

  WorkerGroup group;
  for (std::size_t participant = 1; participant < std::min(participants, count); ++participant) {
    if (!group.spawn([&, participant] { take_part(participant, group); })) break;
  }
  take_part(0, group);
  group.join(poll);
}

namespace {

// How many threads the size of the work is worth by itself.
std::uint64_t workers_by_size(const WorkerRule& rule, const Workload& work) {
  const std::uint64_t least_pieces = ceil_div(rule.least_size, work.piece_size);
  if (work.cells < rule.least_cells && work.pieces < least_pieces) return 1;
  if (rule.share == 0) return WorkerRule::NEVER;
  const std::uint64_t first = ceil_div(rule.first_share, work.piece_size);
  if (work.pieces < first) return 1;
  return 1 + (work.pieces - first) / ceil_div(rule.share, work.piece_size);
}

}  // namespace

std::size_t worker_count(const WorkerRule& rule, std::size_t requested, const Workload& work) {
  const std::size_t wanted =
      requested > 0 ? requested : std::min<std::uint64_t>(workers_by_size(rule, work), rule.most);
  return std::max<std::size_t>(std::min({wanted, work.tasks, processor_count()}), 1);
}

bool all_row_ranges(std::size_t rows, std::size_t threads,
                    FunctionRef<bool(std::size_t, std::size_t)> work) {
  const std::size_t workers =
      worker_count(ROW_RANGE_WORKERS, threads, {.tasks = ceil_div(rows, ROWS_PER_WORKER)});
  if (workers == 1) return work(0, rows);

  const std::size_t share = ceil_div(rows, workers);
  std::atomic<bool> succeeded{true};
  run_tasks(workers, workers, [&](Task task) {
    const std::size_t begin = task.index * share;
    if (!work(begin, std::min(begin + share, rows))) succeeded = false;
  });
  return succeeded;
}

}  // namespace quarvel::support
