#include "core/support/workers.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/fixtures.h"

namespace quarvel {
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
    if (++polls == 5) throw Interruption("caller");
  };
  EXPECT_EQ(error_of([&] { run_tasks(2, 2, work, poll); }), "caller");
}

}  // namespace
}  // namespace quarvel
