// What a shortage says when the heap has nothing left for its words either.
#include "core/support/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/fixtures.h"
#include "core/heap_refused.h"
#include "core/support/workers.h"

namespace quarvel::support {
namespace {

using testing::error_of;
using testing::HeapRefused;

// A guarded block of `bytes` from the heap, or a shortage of unknown size, of a named thing or not.
void run_short(std::optional<std::size_t> bytes, const std::string& what, const std::string& name) {
  const HeapRefused refused;
  if (!bytes) throw OutOfMemory(what);
  if (!name.empty()) throw OutOfMemory(*bytes, what, name);
  allocating(*bytes, what, [&] { return std::vector<std::byte>(*bytes); });
}

std::string repeated(std::string_view text, std::size_t times) {
  std::string joined;
  for (std::size_t time = 0; time < times; ++time) joined += text;
  return joined;
}

TEST(OutOfMemory, SaysWhatRanShortOnAnyThreadWithNoHeapLeft) {
  const std::string long_what = "a block for " + repeated("\u00e9", 200);
  const struct {
    std::optional<std::size_t> bytes;
    std::string what;
    std::string name;
    std::string words;
  } cases[] = {
      {4096, "a test block", "", "could not allocate 4096 bytes for a test block"},
      {std::nullopt, "a codec state", "", "could not allocate memory for a codec state"},
      {4096, "the strLs of variable", "\"notes\"",
       "could not allocate 4096 bytes for the strLs of variable \"notes\""},
      // Cut short of the buffer's last byte, which would split a character.
      {4096, long_what, "",
       "could not allocate 4096 bytes for a block for " + repeated("\u00e9", 104)},
      {4096, "the strLs of variable", long_what,
       "could not allocate 4096 bytes for the strLs of variable a block for " +
           repeated("\u00e9", 93)},
  };
  for (const auto& [bytes, what, name, words] : cases) {
    EXPECT_EQ(error_of([&] { run_short(bytes, what, name); }), words) << "on the calling thread";
    EXPECT_EQ(error_of([&] {
                WorkerGroup group;
                ASSERT_TRUE(group.spawn([&] { run_short(bytes, what, name); }));
                group.join();
              }),
              words)
        << "on a worker";
  }
}

std::atomic<int> reliefs_seen{0};
void count_relief() noexcept { ++reliefs_seen; }

// While one lives, the calling thread's relief counts its runs in reliefs_seen.
class CountedRelief {
 public:
  CountedRelief() { relieve_shortages_with(count_relief); }
  CountedRelief(const CountedRelief&) = delete;
  CountedRelief& operator=(const CountedRelief&) = delete;
  ~CountedRelief() { relieve_shortages_with(nullptr); }
};

// More than any address space holds, so that the C library refuses it every time.
constexpr std::size_t NO_ROOM = std::size_t{1} << 62;

// An allocation refused before it is tried again is tried once more after one relief, on the
// thread whose relief that is, whichever of its calls was refused, and never on another thread.
TEST(ShortageRelief, RunsOnceOnItsOwnThreadBeforeAnAllocationIsTriedAgain) {
  const CountedRelief relief;
  const struct {
    const char* name;
    std::function<void(int call)> allocate;  // given 1 for the first call, 2 for the next
    std::string outcome;
    int calls;
  } cases[] = {
      {"refused once",
       [](int call) {
         if (call == 1) throw std::bad_alloc();
       },
       "(no error)", 2},
      {"refused twice", [](int) { throw std::bad_alloc(); }, "could not allocate 8 bytes for x", 2},
      {"a block refused each time", [](int) { (void)RawArray<std::byte>(NO_ROOM); },
       "could not allocate 8 bytes for x", 1},
      {"refused, then a block refused",
       [](int call) {
         if (call == 1) throw std::bad_alloc();
         (void)RawArray<std::byte>(NO_ROOM);
       },
       "could not allocate 8 bytes for x", 2},
  };
  for (const auto& c : cases) {
    for (const bool on_worker : {false, true}) {
      reliefs_seen = 0;
      int calls = 0;
      const auto run = [&] { allocating(8, "x", [&] { c.allocate(++calls); }); };
      const std::string outcome = error_of([&] {
        if (!on_worker) return run();
        WorkerGroup group;
        ASSERT_TRUE(group.spawn(run));
        group.join();
      });
      const bool relieved = !on_worker;
      EXPECT_EQ(outcome, relieved ? c.outcome : "could not allocate 8 bytes for x")
          << c.name << (on_worker ? " on a worker" : "");
      EXPECT_EQ(reliefs_seen, relieved ? 1 : 0) << c.name << (on_worker ? " on a worker" : "");
      EXPECT_EQ(calls, relieved ? c.calls : 1) << c.name << (on_worker ? " on a worker" : "");
    }
  }
  reliefs_seen = 0;
  EXPECT_EQ(allocate_block(NO_ROOM, 1), nullptr);
  EXPECT_EQ(reliefs_seen, 1);
}

}  // namespace
}  // namespace quarvel::support
