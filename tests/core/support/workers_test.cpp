#include "core/support/workers.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

#include "core/fixtures.h"
#include "core/support/memory.h"

namespace quarvel::support {
namespace {

using testing::error_of;

void wait_until_abandoned(Task task) {
  while (!task.abandoned()) std::this_thread::yield();
}

TEST(RunTasks, RunsEveryTaskOnce) {
  for (const std::size_t participants : {0, 1, 4}) {
    std::vector<int> runs(1000);
    run_tasks(runs.size(), participants, [&](Task task) { ++runs[task.index]; });
    EXPECT_EQ(runs, std::vector<int>(1000, 1));
  }
}

TEST(RunTasks, AWorkersFailureStopsTheOthers) {
  const auto work = [](Task task) {
    if (task.participant == 2) throw EngineError("failed");
    wait_until_abandoned(task);
  };
  EXPECT_EQ(error_of([&] { run_tasks(100, 4, work); }), "failed");
}

TEST(RunTasks, PollsWhileWaitingAndPrefersTheCallersFailure) {
  std::atomic<bool> worker_busy{false};
  const auto work = [&](Task task) {
    if (task.on_calling_thread()) return;
    worker_busy = true;
    wait_until_abandoned(task);
    throw EngineError("worker");
  };
  int polls = 0;
  const auto poll = [&] {
    while (!worker_busy) std::this_thread::yield();
    if (++polls == 5) throw EngineError("caller");
  };
  EXPECT_EQ(error_of([&] { run_tasks(2, 2, work, poll); }), "caller");
}

// Workers that run out of memory withdraw, and what they held is run again by the others: each
// task still finishes exactly once, on the calling thread where every worker withdrew.
TEST(RunTasks, HandsBackTheTasksOfWorkersThatRunOutOfMemory) {
  struct Case {
    const char* name;
    std::function<bool(std::size_t participant, std::size_t runs)> runs_out;
  };
  const Case cases[] = {
      {"every worker at its first task", [](std::size_t, std::size_t runs) { return runs == 0; }},
      {"one worker at its third task",
       [](std::size_t participant, std::size_t runs) { return participant == 2 && runs == 2; }},
  };
  for (const Case& test : cases) {
    for (const bool as_bad_alloc : {false, true}) {
      std::vector<std::atomic<int>> finished(500);
      std::vector<std::size_t> runs(8);
      run_tasks(finished.size(), runs.size(), [&](Task task) {
        std::this_thread::yield();
        if (!task.on_calling_thread() &&
            test.runs_out(task.participant, runs[task.participant]++)) {
          if (as_bad_alloc) throw std::bad_alloc();
          throw OutOfMemory(64, "a worker's buffers");
        }
        ++finished[task.index];
      });
      EXPECT_TRUE(std::ranges::all_of(finished, [](const auto& once) { return once == 1; }))
          << test.name << (as_bad_alloc ? ", as std::bad_alloc" : "");
    }
  }
}

// The calling thread has found no task left to claim, and waits for the worker, when the worker
// hands its task back.
TEST(RunTasks, RunsWhatIsHandedBackAfterTheCallerRanOutOfTasks) {
  std::atomic<int> finished{0};
  run_tasks(2, 2, [&](Task task) {
    if (task.on_calling_thread()) {
      ++finished;
      return;
    }
    while (finished == 0) std::this_thread::yield();
    if (finished == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      throw OutOfMemory(64, "a worker's buffers");
    }
  });
  EXPECT_EQ(finished, 2);
}

TEST(RunTasks, FailsWithTheCallingThreadsShortage) {
  const auto work = [](Task task) {
    if (task.on_calling_thread()) throw OutOfMemory(64, "the caller's buffers");
    wait_until_abandoned(task);
  };
  EXPECT_EQ(error_of([&] { run_tasks(100, 4, work); }),
            "could not allocate 64 bytes for the caller's buffers");
}

// Leaves this process `room` bytes of address space beyond what it has mapped; by default too
// little for the stack of another thread.
void limit_address_space(std::size_t room = 4 << 20) {
  std::size_t mapped_pages = 0;
  std::ifstream("/proc/self/statm") >> mapped_pages;
  const rlim_t limit = mapped_pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + room;
  const rlimit tight{limit, limit};
  if (setrlimit(RLIMIT_AS, &tight) != 0) std::_Exit(2);
}

TEST(RunTasks, RunsOnTheCallingThreadAloneWhereNoOtherCanStart) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs all the address space";
#endif
  // A child of its own: this process keeps the stacks of finished threads to hand to new ones.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run_under_limit = [] {
    limit_address_space();
    std::vector<int> runs(64);
    bool elsewhere = false;
    run_tasks(runs.size(), 4, [&](Task task) {
      ++runs[task.index];
      elsewhere = elsewhere || !task.on_calling_thread();
    });
    std::_Exit(runs == std::vector<int>(64, 1) && !elsewhere ? 0 : 1);
  };
  EXPECT_EXIT(run_under_limit(), ::testing::ExitedWithCode(0), "");
}

// Room for the stacks of eight threads, but not for what eight would take once they allocate.
TEST(RunTasks, StartsOnlyTheWorkersThatTheAddressSpaceHasRoomFor) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs all the address space";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run_under_limit = [] {
    if (workers_with_room() != std::numeric_limits<std::size_t>::max()) std::_Exit(2);
    limit_address_space(std::size_t{300} << 20);
    const std::size_t room = workers_with_room();
    std::vector<std::atomic<bool>> took_part(8);
    run_tasks(64, took_part.size(), [&](Task task) {
      took_part[task.participant] = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const auto threads = static_cast<std::size_t>(std::ranges::count_if(
        took_part, [](const std::atomic<bool>& took) { return took.load(); }));
    std::_Exit(room >= 1 && room < 7 && threads <= 1 + room ? 0 : 1);
  };
  EXPECT_EXIT(run_under_limit(), ::testing::ExitedWithCode(0), "");
}

// What the calling thread will allocate once the workers are done is no room for them.
TEST(RunTasks, AdmitsNoWorkerIntoTheRoomThatTheCallingThreadKeeps) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs all the address space";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run_under_limit = [] {
    limit_address_space(std::size_t{600} << 20);
    const std::size_t room = workers_with_room();
    std::size_t kept_room = 0;
    std::size_t all_kept = 0;
    {
      const KeptRoom kept(std::size_t{300} << 20);
      kept_room = workers_with_room();
      const KeptRoom all(std::size_t{400} << 20);
      all_kept = workers_with_room();
    }
    const bool restored = workers_with_room() == room;
    std::_Exit(room >= 2 && kept_room >= 1 && kept_room < room && all_kept == 0 && restored ? 0
                                                                                            : 1);
  };
  EXPECT_EXIT(run_under_limit(), ::testing::ExitedWithCode(0), "");
}

// The counts that each road chose before their rules shared one home: the bench figures depend on
// them, so a change here must be a deliberate one.
TEST(WorkerCount, KeepsEachRoadsCounts) {
  constexpr std::size_t WIDE = 9 << 20;
  struct Case {
    const WorkerRule& rule;
    std::size_t requested;
    Workload work;
    std::size_t expected;  // before the processors cap it
  };
  const Case cases[] = {
      // rows of 8 bytes: 131,072 to a MiB, a thread for each whole one
      {DTA_READ_WORKERS, 0, {.pieces = 262'143, .piece_size = 8}, 1},
      {DTA_READ_WORKERS, 0, {.pieces = 262'144, .piece_size = 8}, 2},
      {DTA_READ_WORKERS, 0, {.pieces = 5 * 131'072 + 7, .piece_size = 8}, 5},
      // rows of 3 bytes: a MiB of them is 349,526 whole rows
      {DTA_READ_WORKERS, 0, {.pieces = 699'051, .piece_size = 3}, 1},
      {DTA_READ_WORKERS, 0, {.pieces = 699'052, .piece_size = 3}, 2},
      {DTA_READ_WORKERS, 3, {.pieces = 10, .piece_size = 8}, 3},
      {DTA_READ_WORKERS, 4, {.tasks = 1, .pieces = 10, .piece_size = WIDE}, 1},
      {DTA_WRITE_WORKERS, 0, {}, 1'000},
      // a cache read: large by cells or by bytes, then a thread for each MiB begun
      {CACHE_DECODE_WORKERS, 0, {.tasks = 99, .cells = 999'999, .pieces = (16 << 20) - 1}, 1},
      {CACHE_DECODE_WORKERS, 0, {.tasks = 99, .cells = 1'000'000, .pieces = 1'000'000}, 1},
      {CACHE_DECODE_WORKERS, 0, {.tasks = 99, .cells = 1'000'000, .pieces = (1 << 20) + 1}, 2},
      {CACHE_DECODE_WORKERS, 0, {.tasks = 3, .cells = 10, .pieces = 16 << 20}, 3},
      {CACHE_DECODE_WORKERS, 5, {.tasks = 2, .cells = 10, .pieces = 10}, 2},
      {CACHE_FILL_WORKERS, 0, {.tasks = 20, .cells = 999'999}, 1},
      {CACHE_FILL_WORKERS, 0, {.tasks = 20, .cells = 1'000'000}, 20},
      {CACHE_SAVE_WORKERS, 0, {.tasks = 20, .cells = 1'000'000}, 8},
      {CACHE_SAVE_WORKERS, 12, {.tasks = 20, .cells = 10}, 12},
      {CACHE_SAVE_WORKERS, 0, {.tasks = 0, .cells = 1'000'000}, 1},
      // gathering: one thread, and another for each 64 Ki cells
      {GATHER_WORKERS, 0, {.tasks = 99, .pieces = 65'535}, 1},
      {GATHER_WORKERS, 0, {.tasks = 99, .pieces = 65'536}, 2},
      {GATHER_WORKERS, 0, {.tasks = 99, .pieces = 3 * 65'536}, 4},
      {ROW_RANGE_WORKERS, 0, {.tasks = 3}, 3},
      {ROW_RANGE_WORKERS, 2, {.tasks = 3}, 2},
      {ROW_RANGE_WORKERS, 2, {.tasks = 1}, 1},
      // scattering, in rows: one thread below a range of rows, else four
      {SCATTER_WORKERS, 0, {.cells = ROWS_PER_WORKER - 1}, 1},
      {SCATTER_WORKERS, 0, {.cells = ROWS_PER_WORKER}, 4},
      {SCATTER_WORKERS, 6, {.cells = 10}, 6},
      // strL lookups, in rows: a thread for each whole task
      {STRL_LOOKUP_WORKERS, 0, {.tasks = 99, .pieces = STRL_LOOKUP_ROWS - 1}, 1},
      {STRL_LOOKUP_WORKERS, 0, {.tasks = 99, .pieces = 3 * STRL_LOOKUP_ROWS}, 3},
      {STRL_LOOKUP_WORKERS, 0, {.tasks = 2, .pieces = 3 * STRL_LOOKUP_ROWS}, 2},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(worker_count(test.rule, test.requested, test.work),
              std::min(test.expected, processor_count()))
        << "case " << &test - cases;
  }
}

}  // namespace
}  // namespace quarvel::support
