// What a shortage says when the heap has nothing left for its words either.
#include "core/support/memory.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quarvel::support
