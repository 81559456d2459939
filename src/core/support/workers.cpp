#include "core/support/workers.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/support/checked.h"
#include "core/support/interrupt.h"
#include "core/support/memory.h"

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
  return worker_finished_.wait_for(lock, POLL_WAIT,
                                   [this] { return finished_ == workers_.size(); });
}

void WorkerGroup::join_threads() noexcept {
  for (Worker& worker : workers_) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

namespace {

// What a worker takes beyond its stack: the C library's arena, and room for its buffers.
constexpr std::size_t ARENA_BYTES = std::size_t{64} << 20;
constexpr std::size_t WORKER_BUFFER_BYTES = std::size_t{16} << 20;
// Workers take at most half of the room that is left. What a thread took stays taken once it has
// finished, and the rest is for the buffers of the run and for whatever the caller does next.
constexpr std::size_t WORKERS_SHARE_DIVISOR = 2;
constexpr std::size_t DEFAULT_STACK_BYTES = std::size_t{8} << 20;

std::atomic<std::size_t> kept_bytes{0};
constexpr int MOST_KEPT_BITS = 56;

// The address space that this process has mapped, from the first figure of /proc/self/statm, read
// without asking for memory; nothing where it cannot be read.
std::optional<std::size_t> mapped_bytes() noexcept {
  const int descriptor = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::array<char, 64> text{};
  const ssize_t length = ::read(descriptor, text.data(), text.size() - 1);
  ::close(descriptor);
  if (length <= 0) return std::nullopt;
  std::size_t pages = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + length, pages);
  if (error != std::errc()) return std::nullopt;
  return pages * page_bytes();
}

std::size_t stack_bytes() noexcept {
  rlimit stack{};
  if (::getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur == RLIM_INFINITY) {
    return DEFAULT_STACK_BYTES;
  }
  return static_cast<std::size_t>(stack.rlim_cur);
}

}  // namespace

std::size_t workers_with_room() noexcept {
  constexpr std::size_t ANY = std::numeric_limits<std::size_t>::max();
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return ANY;
  const std::optional<std::size_t> mapped = mapped_bytes();
  if (!mapped) return ANY;
  const auto room = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t taken =
      checked_add(*mapped, kept_bytes.load()).value_or(std::numeric_limits<std::size_t>::max());
  if (room <= taken) return 0;
  return (room - taken) / WORKERS_SHARE_DIVISOR /
         (stack_bytes() + ARENA_BYTES + WORKER_BUFFER_BYTES);
}

// Capped, so that the room of a few at once cannot wrap around: more than any address space holds.
KeptRoom::KeptRoom(std::size_t bytes) noexcept
    : bytes_(std::min(bytes, std::size_t{1} << MOST_KEPT_BITS)) {
  kept_bytes.fetch_add(bytes_);
}

KeptRoom::~KeptRoom() { kept_bytes.fetch_sub(bytes_); }

namespace {

// The tasks not yet run: the counter's, and those that withdrawn workers handed back, which are
// run first. Each worker hands back at most one, into room kept before it started, since a
// shortage leaves none to be had.
class TaskClaims {
 public:
  TaskClaims(std::size_t count, std::size_t workers) : count_(count) {
    allocating(workers * sizeof(std::size_t), "the tasks of withdrawn workers",
               [&] { handed_back_.reserve(workers); });
  }

  std::optional<std::size_t> claim() {
    if (returned_.load() > 0) {
      const std::lock_guard lock(mutex_);
      if (!handed_back_.empty()) {
        const std::size_t index = handed_back_.back();
        handed_back_.pop_back();
        returned_.fetch_sub(1);
        return index;
      }
    }
    const std::size_t index = next_.fetch_add(1);
    if (index >= count_) return std::nullopt;
    return index;
  }

  void hand_back(std::size_t index) noexcept {
    const std::lock_guard lock(mutex_);
    handed_back_.push_back(index);
    returned_.fetch_add(1);
  }

 private:
  std::size_t count_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> returned_{0};
  std::mutex mutex_;
  std::vector<std::size_t> handed_back_;
};

// False once the worker withdrew from a shortage, its task handed back.
bool run_on_worker(FunctionRef<void(Task)> work, const Task& task, TaskClaims& claims) {
  try {
    work(task);
    return true;
  } catch (const OutOfMemory&) {
  } catch (const std::bad_alloc&) {
  }
  claims.hand_back(task.index);
  return false;
}

}  // namespace

void run_tasks(std::size_t count, std::size_t participants, FunctionRef<void(Task)> work,
               FunctionRef<void()> poll) {
  std::size_t threads = std::min(participants, count);
  // Looked at only where workers would start.
  if (threads > 1) threads = 1 + std::min(threads - 1, workers_with_room());
  TaskClaims claims(count, threads);
  const auto take_part = [&](std::size_t participant, const WorkerGroup& group) {
    while (!group.stopped()) {
      if (participant == 0) poll();
      const std::optional<std::size_t> index = claims.claim();
      if (!index) return;
      const Task task{*index, participant, group};
      if (participant == 0) {
        work(task);
      } else if (!run_on_worker(work, task, claims)) {
        return;
      }
    }
  };

  WorkerGroup group;
  for (std::size_t participant = 1; participant < threads; ++participant) {
    if (!group.spawn([&, participant] { take_part(participant, group); })) break;
  }
  take_part(0, group);
  group.join(poll);
  // What workers handed back once the calling thread had found the counter spent.
  take_part(0, group);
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
