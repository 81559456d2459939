#include "core/dta/read/shared_strings.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/fixtures.h"

namespace quarvel::dta {
namespace {

using testing::INTERRUPTED;

constexpr std::size_t BLOCK_ROWS = 2;
constexpr std::size_t BACKLOG = 1;
// Each block brings new texts, so that every block but the turn's must wait.
const std::array<std::array<std::string_view, BLOCK_ROWS>, 3> BLOCKS{{
    {"a", "b"},
    {"c", "a"},
    {"d", "c"},
}};
// The codes that one thread gives, in the order of first sight.
const std::vector<std::string> ENTRIES{"a", "b", "c", "d"};

// A generous bound on what takes microseconds, so that a thread that never returns fails the test.
constexpr std::chrono::seconds HANG = std::chrono::seconds(30);

struct Column {
  columns::StringColumnBuilder builder{BLOCKS.size() * BLOCK_ROWS};
  SharedStringColumn shared{builder, BLOCKS.size() * BLOCK_ROWS, BLOCKS.size(), BACKLOG};

  void put(std::size_t block) { shared.put(block, block * BLOCK_ROWS, BLOCKS[block]); }

  bool knows(std::string_view text) const {
    std::uint32_t code = 0;
    return builder.find(std::span(&text, 1), &code) == 1;
  }

  // Runs wait() on a thread of its own. A wait that does not end is abandoned, so that the thread
  // can be joined, and fails the test.
  template <class Wait>
  std::future<void> start(Wait wait) {
    return std::async(std::launch::async, wait);
  }
  void expect_ends(std::future<void>& waiting, std::string_view what) {
    const bool ended = waiting.wait_for(HANG) == std::future_status::ready;
    if (!ended) shared.abandon();
    waiting.get();
    EXPECT_TRUE(ended) << what << " never ended";
  }

  void expect_as_one_thread_gives() {
    const columns::DictStringStorage storage = std::move(builder).finish();
    ASSERT_EQ(storage.entries->size(), ENTRIES.size());
    for (std::size_t code = 0; code < ENTRIES.size(); ++code) {
      EXPECT_EQ((*storage.entries)[code], ENTRIES[code]);
    }
    for (std::size_t row = 0; row < storage.rows(); ++row) {
      EXPECT_EQ(storage.text_at(row), BLOCKS[row / BLOCK_ROWS][row % BLOCK_ROWS]) << "row " << row;
    }
  }
};

// Blocks 1 and 2 wait on a backlog of 1 while block 0, whose turn it is, is handed back before it
// was put. Threads that were already waiting, and those that come to wait only after it was
// handed back, must all go on, or nobody would be free to run block 0 again.
TEST(SharedStringColumn, AHandedBackTurnHoldsNobodyBack) {
  for (const bool waiting_first : {true, false}) {
    SCOPED_TRACE(waiting_first ? "waiting before it was handed back" : "waiting after");
    Column column;
    column.put(1);
    column.put(2);
    std::atomic<int> polls{0};
    const auto wait = [&] {
      column.shared.catch_up([] {});
      column.shared.await_room([&] { ++polls; });
    };
    std::future<void> first;
    if (waiting_first) {
      first = column.start(wait);
      // It polls only while it waits.
      while (polls.load() == 0) std::this_thread::yield();
    }
    column.shared.release_waiting(0);
    if (!waiting_first) first = column.start(wait);
    std::future<void> second = column.start(wait);
    column.expect_ends(first, "a wait");
    column.expect_ends(second, "a wait");

    column.put(0);
    column.shared.catch_up([] {});
    column.expect_as_one_thread_gives();
  }
}

TEST(SharedStringColumn, AnInterruptEndsAWaitForRoom) {
  Column column;
  column.put(1);
  column.put(2);
  int polls = 0;
  std::string outcome;
  std::future<void> waiting = column.start([&] {
    outcome =
        testing::error_of([&] { column.shared.await_room(testing::interrupt_at_poll(3, polls)); });
  });
  column.expect_ends(waiting, "a wait");
  EXPECT_EQ(outcome, INTERRUPTED);
  EXPECT_EQ(polls, 3);
}

// Block 1 was left to wait, and its thread handed it back. While another thread catches it up,
// the thread that runs block 1 again must find it put and add nothing: two threads would otherwise
// add at once.
TEST(SharedStringColumn, ABlockBeingCaughtUpIsNotAddedAgain) {
  Column column;
  column.put(1);
  column.shared.release_waiting(1);
  column.put(0);
  bool rerun = false;
  column.shared.catch_up([&] {
    if (std::exchange(rerun, true)) return;
    std::future<void> again = column.start([&] {
      column.put(1);
      column.shared.catch_up([] {});
    });
    column.expect_ends(again, "running block 1 again");
    EXPECT_FALSE(column.knows("c")) << "block 1 was added by its second run";
  });
  EXPECT_TRUE(rerun);
  column.put(2);
  column.shared.catch_up([] {});
  column.expect_as_one_thread_gives();
}

}  // namespace
}  // namespace quarvel::dta
